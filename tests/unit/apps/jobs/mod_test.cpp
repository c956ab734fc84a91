#include "apps/jobs/mod.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "view_contract/action.hpp"
#include "view_contract/external_request.hpp"
#include "support/live_services.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::jobs {
namespace {

namespace runtime = platform::runtime;
namespace tui = platform::tui;
using view_contract::ActionId;
using view_contract::ViewKind;

// One double for the file; each test starts from its fixtures.
class JobsView : public kavro::testing::DoubleSuite {};

tui::KeyEvent shift_e() { return kavro::test::upper(U'E'); }

// The job dialog's fields go to the shell's editor one at a time and come back into the
// field they left, shaped by its rules; a failed edit or a closed dialog writes nothing.
TEST_F(JobsView, ExternalEditsComeBackIntoTheirField) {
  test::ServiceDouble& service = *double_;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(service, ViewKind::Jobs, make_view);
    d.view().handle_action(view_contract::Action{ActionId::JobCreate, 0});
    EXPECT_TRUE(d.shows(" CREATE JOB "));
    d.press(tui::Key::Tab);  // NAME
    d.press(shift_e());
    auto request = d.view().take_external_request();
    auto* edit = request ? std::get_if<view_contract::EditText>(&*request) : nullptr;
    EXPECT_TRUE(edit);
    if (!edit) co_return;
    EXPECT_EQ(edit->text, "");
    d.press(shift_e());
    EXPECT_FALSE(d.view().take_external_request()) << "one edit at a time";
    edit->reply.send("Nightly\r\n  build \n\n");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("Nightly build"); }));

    // An editor that failed answers nothing: the field stays, and the next edit may start.
    d.press(shift_e());
    request = d.view().take_external_request();
    EXPECT_TRUE(request.has_value());
    request.reset();
    co_await d.take_one();
    EXPECT_TRUE(d.shows("Nightly build"));
    d.press(shift_e());
    request = d.view().take_external_request();
    EXPECT_TRUE(request.has_value()) << "the failed edit no longer waits";

    // The dialog closed before the answer: the text is dropped.
    d.press(tui::Key::Esc);
    EXPECT_FALSE(d.shows(" CREATE JOB "));
    edit = request ? std::get_if<view_contract::EditText>(&*request) : nullptr;
    if (!edit) co_return;
    edit->reply.send("Other");
    co_await d.take_one();
    d.view().handle_action(view_contract::Action{ActionId::JobCreate, 0});
    EXPECT_TRUE(d.shows(" CREATE JOB "));
    EXPECT_FALSE(d.shows("Other"));
  }());
}

// Every target of the pause dialog is sent the direction the dialog showed when it opened,
// even when the list reloads under it with the jobs' states changed elsewhere. The reload
// is asked for before the dialog opens, so that its answer arrives under it. The change is
// made in the catalogue the list reads, with a last run the list shows: the list draws no
// pause state, and a wait for one would wait for a wake that never comes.
TEST_F(JobsView, PauseSendsTheDirectionTheDialogShowed) {
  test::ServiceDouble& service = *double_;
  auto jobs_state = [&](std::string_view nightly, std::string_view weekly, std::string_view nightly_run) {
    nlohmann::json state = {
        {"catalog", nlohmann::json::array({
                        {{"id", "nightly"}, {"shortname", "nightly"}, {"author", {{"username", "demo"}}}, {"enabled", nightly}, {"last_run_status", nightly_run}},
                        {{"id", "weekly"}, {"shortname", "weekly"}, {"author", {{"username", "demo"}}}, {"enabled", weekly}},
                    })},
        {"records", {{"demo/nightly", {{"files", nlohmann::json::object()}}},
                     {"demo/weekly", {{"files", nlohmann::json::object()}}}}},
    };
    kavro::test::loopback_http(service.port, "PUT", "/__double/state/jobs", state.dump());
  };
  auto sent = [&](std::string_view key) {
    const std::string answer = kavro::test::loopback_http(service.port, "GET", "/__double/state");
    const auto state = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    const auto& files = state["jobs"]["records"][std::string(key)]["files"];
    return files.contains("config/enabled") ? files["config/enabled"].get<std::string>() : std::string("(nothing)");
  };
  auto line_of = [](const std::vector<std::string>& screen, std::string_view text) {
    for (const std::string& line : screen) {
      if (line.find(text) != std::string::npos) return line;
    }
    return std::string();
  };
  jobs_state("true", "paused", "success");
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(service, ViewKind::Jobs, make_view);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("weekly") && d.shows("nightly"); }));
    jobs_state("paused", "true", "failed");
    d.view().handle_action(view_contract::Action{ActionId::Refresh, 0});
    d.view().handle_action(view_contract::Action{ActionId::NavToggleMark, 0});
    d.view().handle_action(view_contract::Action{ActionId::NavDown, 0});
    d.view().handle_action(view_contract::Action{ActionId::NavToggleMark, 0});
    d.view().handle_action(view_contract::Action{ActionId::JobTogglePause, 0});
    auto screen = d.screen(120, 40);
    EXPECT_NE(line_of(screen, "@demo/nightly").find("pause"), std::string::npos) << kavro::test::joined(screen);
    EXPECT_NE(line_of(screen, "@demo/weekly").find("resume"), std::string::npos) << kavro::test::joined(screen);

    // The reload's rows under the dialog.
    EXPECT_TRUE(co_await d.tick_until([&] {
      return line_of(d.screen(120, 40), "   nightly ").find("failed") != std::string::npos;
    })) << kavro::test::joined(d.screen(120, 40));
    d.press(tui::Key::Enter);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("2 succeeded", 120, 40); })) << kavro::test::joined(d.screen(120, 40));
    EXPECT_EQ(sent("demo/nightly"), "paused");
    EXPECT_EQ(sent("demo/weekly"), "true");
  }());
}

// A job's page is a list of runs: the moves and cards are its own (Select and Right open
// a run's card), search and marks are not, and Back closes the cursor's card, else the
// card opened last, else the page.
TEST_F(JobsView, AJobPageBacksOutOfItsCardsLatestFirst) {
  test::ServiceDouble& service = *double_;
  const nlohmann::json state = {
      {"catalog", nlohmann::json::array({{{"id", "nightly"}, {"shortname", "nightly"}, {"author", {{"username", "demo"}}}}})},
      {"records", {{"demo/nightly", {{"files", nlohmann::json::object()}}}}},
      {"runs", {{"nightly", {{"count", 3}, {"everySeconds", 3600}}}}},
  };
  kavro::test::loopback_http(service.port, "PUT", "/__double/state/jobs", state.dump());
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(service, ViewKind::Jobs, make_view);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("nightly", 120, 40); }));
    const auto act = [&](ActionId id) { d.view().handle_action(view_contract::Action{id, 0}); };
    act(ActionId::JobOpen);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("run-2", 120, 40); })) << kavro::test::joined(d.screen(120, 40));
    const auto cards = [&] {
      std::string open;
      for (std::string_view run : {"run-0", "run-1", "run-2"}) {
        if (d.shows(fmt::format("RUN · {}", run), 120, 40)) open += std::string(run) + " ";
      }
      return open;
    };
    struct Step {
      ActionId id;
      const char* cards;  // the runs whose card shows after it
      bool page;
    };
    const Step steps[] = {
        {ActionId::NavSelect, "run-0 ", true},
        {ActionId::NavDown, "run-0 ", true},
        {ActionId::NavRight, "run-0 run-1 ", true},
        {ActionId::NavDown, "run-0 run-1 ", true},
        {ActionId::NavSearch, "run-0 run-1 ", true},  // the page has no search
        {ActionId::NavToggleMark, "run-0 run-1 ", true},
        {ActionId::NavBack, "run-0 ", true},  // run-2's is closed: run-1's, the latest, closes
        {ActionId::NavUp, "run-0 ", true},
        {ActionId::NavSelect, "run-0 run-1 ", true},
        {ActionId::NavBack, "run-0 ", true},  // the cursor's own card first
        {ActionId::NavBack, "", true},
        {ActionId::NavBack, "", false},
    };
    for (const Step& step : steps) {
      act(step.id);
      const std::string what = fmt::format("after action {}", static_cast<int>(step.id));
      EXPECT_EQ(cards(), step.cards) << what << "\n" << kavro::test::joined(d.screen(120, 40));
      EXPECT_EQ(d.shows("LATEST FIRST", 120, 40), step.page) << what;
      EXPECT_FALSE(d.view().search_prompt()) << what;
    }
  }());
}

}  // namespace
}  // namespace kavro::apps::jobs
