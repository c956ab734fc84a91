#include "apps/jobs/mod.hpp"

#include <gtest/gtest.h>

#include "apps/view_contract/action.hpp"
#include "apps/view_contract/external_request.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::jobs {
namespace {

namespace runtime = platform::runtime;
namespace tui = platform::tui;
using view_contract::ActionId;
using view_contract::ViewKind;

tui::KeyEvent shift_e() {
  tui::KeyEvent e{tui::KeyCode::character(U'E')};
  e.modifiers = tui::key_mod::SHIFT;
  return e;
}

// The job dialog's fields go to the shell's editor one at a time and come back into the
// field they left, shaped by its rules; a failed edit or a closed dialog writes nothing.
TEST(JobsView, ExternalEditsComeBackIntoTheirField) {
  kavro::test::ServiceDouble service;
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

// The pause dialog's direction is the one it showed when it opened: the list may reload
// under it with the job paused or resumed elsewhere, and APPLY must not then do the
// opposite of what the user confirmed.
TEST(JobsView, PauseSendsTheDirectionTheDialogShowed) {
  kavro::test::ServiceDouble service;
  auto set_enabled = [&](const char* enabled) {
    const nlohmann::json jobs = {
        {"catalog", {{{"id", "report"}, {"shortname", "report"}, {"author", {{"username", "demo"}}}, {"enabled", enabled}}}},
        {"records", {{"demo/report", {{"files", nlohmann::json::object()}}}}}};
    kavro::test::loopback_http(service.port, "PUT", "/__double/state/jobs", jobs.dump());
  };
  auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (const auto& e : service.log()) {
      const std::string line = e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                               (e.contains("operation") && e["operation"].is_string() ? e["operation"].get<std::string>() : "");
      n += line.find(what) != std::string::npos;
    }
    return n;
  };
  set_enabled("true");
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(service, ViewKind::Jobs, make_view);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("report"); }));
    d.view().handle_action(view_contract::Action{ActionId::JobTogglePause, 0});
    EXPECT_TRUE(d.shows("PAUSE JOBS"));
    EXPECT_TRUE(d.shows("@demo/report") && d.shows("pause"));

    set_enabled("paused");  // paused elsewhere; the list reloads under the dialog
    d.view().handle_action(view_contract::Action{ActionId::Refresh, 0});
    EXPECT_TRUE(co_await d.tick_until([&] { return count("AccessibleJobs") == 2; }));
    co_await d.take_one();

    d.press(tui::Key::Enter);  // APPLY
    EXPECT_TRUE(co_await d.tick_until([&] { return count("POST /v1/users/demo/code/jobs/report/config/enabled") == 1; }));
    co_await d.tick_until([&] { return d.shows("1 succeeded"); });
    for (const auto& e : service.log()) {
      if (e["method"] == "POST" && e["path"] == "/v1/users/demo/code/jobs/report/config/enabled") {
        EXPECT_EQ(e["body"], "paused") << "the dialog showed pause";
      }
    }
  }());
}

}  // namespace
}  // namespace kavro::apps::jobs
