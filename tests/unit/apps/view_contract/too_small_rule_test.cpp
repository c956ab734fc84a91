// The rule every view keeps for its dialogs: one that cannot be drawn whole in the space
// it has shows "Window too small" in its place and takes no keys until it fits, so
// that Enter, `y` or typed text never confirm what the user could not see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "apps/computers/mod.hpp"
#include "apps/jobs/mod.hpp"
#include "apps/repos/mod.hpp"
#include "apps/spaces/mod.hpp"
#include "apps/view_contract/overlays.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::view_contract {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;

struct TooSmallCase {
  const char* name;
  ViewKind kind;
  test::ViewDriver::Factory factory;
  const char* user;
  const char* listed;  // shown once the list arrived
  std::u32string before;  // keys that select the row
  ActionId open;       // opens the dialog on the selected row
  const char* shown;   // the dialog's own text, when it is drawn
  std::u32string id;   // what the dialog asks to be typed
  std::uint16_t width, height;  // too small for it
  const char* deleted;  // the end of the path its confirmation deletes
};

bool logged(test::ServiceDouble& service, std::string_view deleted) {
  for (const auto& e : service.log()) {
    const std::string path = e["path"].get<std::string>();
    if (e["method"] == "DELETE" && path.ends_with(deleted)) return true;
  }
  return false;
}

TEST(TooSmallRule, ADialogNotDrawnTakesNoKeys) {
  const TooSmallCase cases[] = {
      {"spaces delete at 40x12", ViewKind::Spaces, spaces::make_view, "alice", "notes", U"", ActionId::SpaceDelete,
       " DELETE SPACE ", U"notes", 40, 12, "/spaces/notes"},
      {"spaces delete at 100x13", ViewKind::Spaces, spaces::make_view, "alice", "notes", U"", ActionId::SpaceDelete,
       " DELETE SPACE ", U"notes", 100, 13, "/spaces/notes"},
      // ann/scratch, whose listing grants "rwdx".
      {"computers delete at 40x12", ViewKind::Computers, computers::make_view, "demo", "[rwdx]", U"j",
       ActionId::ComputerDelete, " DELETE COMPUTER ", U"scratch", 40, 12, "/scratch"},
      {"repos delete at 60x14", ViewKind::Repos, repos::make_view, "demo", "web", U"", ActionId::RepoDelete,
       " DELETE REPOSITORY ", U"web", 60, 14, "/repos/web"},
  };
  for (const TooSmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceDouble service;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver d(service, c.kind, c.factory, std::nullopt, c.user);
      const bool listed = co_await d.tick_until([&] { return d.shows(c.listed); });
      CO_ASSERT(listed);
      d.type(c.before);
      d.view().handle_action(Action{c.open, 0});
      const bool opened = d.shows(c.shown);
      EXPECT_TRUE(opened) << test::joined(d.screen());
      CO_ASSERT(opened);

      // Drawn too small: the notice in its place, and the keys that would confirm do nothing.
      const std::string small = test::joined(d.screen(c.width, c.height));
      EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
      EXPECT_EQ(small.find(c.shown), std::string::npos) << small;
      d.type(c.id);
      d.press(tui::Key::Enter);
      d.press(U'y');
      d.press(tui::Key::Enter);
      EXPECT_TRUE(d.view().is_text_input_active()) << "still open";

      // Room again: the dialog as it was, with nothing typed into it: Enter does not confirm.
      EXPECT_TRUE(d.shows(c.shown));
      d.press(tui::Key::Enter);
      EXPECT_TRUE(d.shows(c.shown)) << test::joined(d.screen());
      EXPECT_FALSE(logged(service, c.deleted));
      // The same keys now confirm, which shows the check above could see a deletion.
      d.type(c.id);
      d.press(tui::Key::Enter);
      const bool deleted = co_await d.tick_until([&] { return logged(service, c.deleted); });
      EXPECT_TRUE(deleted) << test::joined(d.screen()) << service.log().dump();
    }());
  }
}

// Anything but a read (a GET or a GraphQL query): what a confirmed dialog sends.
bool wrote(test::ServiceDouble& service) {
  for (const auto& e : service.log()) {
    const std::string path = e["path"].get<std::string>();
    if (e["method"] != "GET" && !path.starts_with("/__double") && !path.ends_with("/gql")) return true;
  }
  return false;
}

void two_jobs(test::ServiceDouble& service) {
  nlohmann::json state = {
      {"catalog", nlohmann::json::array({
                      {{"id", "nightly"}, {"shortname", "nightly"}, {"author", {{"username", "demo"}}}, {"enabled", "true"}},
                      {{"id", "weekly"}, {"shortname", "weekly"}, {"author", {{"username", "demo"}}}, {"enabled", "true"}},
                  })},
      {"records", {{"demo/nightly", {{"files", nlohmann::json::object()}}},
                   {"demo/weekly", {{"files", nlohmann::json::object()}}}}},
  };
  test::loopback_http(service.port, "PUT", "/__double/state/jobs", state.dump());
}

// The confirming dialogs that send at once: the batch dialogs of jobs and computers.
// Each opened, then drawn one row or column short of what it needs.
TEST(TooSmallRule, ConfirmingDialogsSendNothingWhileNotDrawn) {
  struct Confirming {
    const char* name;
    ViewKind kind;
    test::ViewDriver::Factory factory;
    void (*setup)(test::ServiceDouble&);
    const char* user;
    const char* listed;
    std::vector<ActionId> open;
    const char* shown;
    const char* ready;  // its keys' hint at the stage it opens in, until a key moves it on
    std::vector<tui::KeyEvent> confirm;  // the keys that send, when it is drawn
    std::uint16_t width, height;
  };
  const tui::KeyEvent enter{tui::KeyCode::of(tui::Key::Enter)};
  const tui::KeyEvent shift_enter{tui::KeyCode::of(tui::Key::Enter), tui::key_mod::SHIFT};
  const tui::KeyEvent space{tui::KeyCode::character(U' ')};
  const std::vector<ActionId> mark_both{ActionId::NavToggleMark, ActionId::NavDown, ActionId::NavToggleMark};
  const Confirming cases[] = {
      // Two targets: 2 + 4 + 2 + (2 + 1) + 3 + 1 = 15 rows, 32 columns.
      {"jobs pause batch, a row short", ViewKind::Jobs, jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::JobTogglePause}, " PAUSE JOBS ", "enter apply · esc back", {enter}, 80, 14},
      {"jobs pause batch, a column short", ViewKind::Jobs, jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::JobTogglePause}, " PAUSE JOBS ", "enter apply · esc back", {enter}, 31, 40},
      // One target, three actions to choose from: 2 + 4 + 2 + (1 + 1) + 3 + 1 = 14 rows.
      {"computers power batch, a row short", ViewKind::Computers, computers::make_view, nullptr, "demo", "[rwdx]",
       {ActionId::NavDown, ActionId::ComputerManage}, " COMPUTER POWER ", "enter review · esc cancel", {enter, enter}, 80, 13},
      // The bulk dialog's smallest frame is 48 x 15, inside a margin of one.
      {"jobs bulk tags, a row short", ViewKind::Jobs, jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::ResourceTag}, "2 targets", "Shift+Enter review", {space, shift_enter, enter}, 80, 16},
      {"jobs bulk tags, a column short", ViewKind::Jobs, jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::ResourceTag}, "2 targets", "Shift+Enter review", {space, shift_enter, enter}, 49, 40},
  };
  for (const Confirming& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceDouble service;
    if (c.setup) c.setup(service);
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver d(service, c.kind, c.factory, std::nullopt, c.user);
      const bool listed = co_await d.tick_until([&] { return d.shows(c.listed); });
      CO_ASSERT(listed);
      if (c.kind == ViewKind::Jobs) {
        for (ActionId id : mark_both) d.view().handle_action(Action{id, 0});
      }
      for (ActionId id : c.open) d.view().handle_action(Action{id, 0});
      // The bulk dialog's choices are in once its catalogue is.
      const bool opened = co_await d.tick_until([&] { return d.shows(c.ready) && !d.shows("Loading users"); });
      EXPECT_TRUE(opened) << test::joined(d.screen());
      CO_ASSERT(opened);

      const std::string small = test::joined(d.screen(c.width, c.height));
      EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
      EXPECT_EQ(small.find(c.shown), std::string::npos) << small;
      for (const tui::KeyEvent& key : c.confirm) d.press(key);
      d.press(U'y');
      d.type(U"reboot");
      for (const tui::KeyEvent& key : c.confirm) d.press(key);
      // Keys are taken at once: one that acted would have moved the dialog on.
      EXPECT_TRUE(d.shows(c.ready)) << test::joined(d.screen());
      EXPECT_FALSE(wrote(service)) << service.log().dump();

      // Drawn whole, the same keys send.
      for (const tui::KeyEvent& key : c.confirm) d.press(key);
      const bool sent = co_await d.tick_until([&] { return wrote(service); });
      EXPECT_TRUE(sent) << test::joined(d.screen()) << service.log().dump();
    }());
  }
}

// The kit's side of it: an overlay that does not fit the last frame swallows keys and is
// not drawn; before the first frame keys go through, as nothing is known of the screen.
TEST(TooSmallRule, OverlaysWithholdKeysFromWhatDidNotFit) {
  struct Step {
    std::uint16_t w, h;  // the frame drawn before the key; 0 x 0: none
    bool reaches;
    bool drawn;
  };
  const Step steps[] = {{0, 0, true, false}, {20, 5, false, false}, {30, 10, true, true}, {29, 10, false, false},
                        {30, 9, false, false}};
  bool open = true;
  std::string log;
  Overlays overlays;
  overlays.add({.open = [&] { return open; },
                .keys = [&](const tui::Event&) { log += "key "; },
                .draw = [&](tui::Frame&, tui::Rect) { log += "draw "; },
                .fits = at_least(30, 10)});
  for (const Step& s : steps) {
    log.clear();
    std::string notice;
    if (s.w > 0) {
      tui::Buffer buf(tui::Rect{0, 0, s.w, s.h});
      tui::Frame frame(buf, buf.area());
      overlays.draw(frame, buf.area());
      notice = test::joined(test::rows_of(buf));
    }
    EXPECT_TRUE(overlays.route_key(tui::KeyEvent{tui::KeyCode::of(tui::Key::Enter)}));
    EXPECT_EQ(log.find("key") != std::string::npos, s.reaches) << s.w << "x" << s.h << " " << log;
    EXPECT_EQ(log.find("draw") != std::string::npos, s.drawn) << s.w << "x" << s.h;
    if (s.w > 0) EXPECT_EQ(notice.find(std::string(kWindowTooSmall)) != std::string::npos, !s.drawn) << notice;
  }
}

}  // namespace
}  // namespace kavro::apps::view_contract
