// The rule every view keeps for its dialogs: one that cannot be drawn whole in the space
// it has shows "Window too small" in its place and takes no keys until it fits, so
// that Enter, `y` or typed text never confirm what the user could not see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "apps/computers/mod.hpp"
#include "apps/jobs/mod.hpp"
#include "apps/repos/mod.hpp"
#include "apps/spaces/mod.hpp"
#include "view_contract/overlays.hpp"
#include "support/live_services.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"
#include "support/keys.hpp"

namespace kavro::view_contract {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
namespace rt = platform::runtime;

// One double for the file; each case starts from its fixtures.
class TooSmallRule : public kavro::testing::DoubleSuite {};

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

std::vector<TooSmallCase> too_small_cases() {
  return {
      {"spaces delete at 40x12", ViewKind::Spaces, apps::spaces::make_view, "alice", "notes", U"", ActionId::SpaceDelete,
       " DELETE SPACE ", U"notes", 40, 12, "/spaces/notes"},
      {"spaces delete at 100x13", ViewKind::Spaces, apps::spaces::make_view, "alice", "notes", U"", ActionId::SpaceDelete,
       " DELETE SPACE ", U"notes", 100, 13, "/spaces/notes"},
      // ann/scratch, whose listing grants "rwdx".
      {"computers delete at 40x12", ViewKind::Computers, apps::computers::make_view, "demo", "[rwdx]", U"j",
       ActionId::ComputerDelete, " DELETE COMPUTER ", U"scratch", 40, 12, "/scratch"},
      {"repos delete at 60x14", ViewKind::Repos, apps::repos::make_view, "demo", "web", U"", ActionId::RepoDelete,
       " DELETE REPOSITORY ", U"web", 60, 14, "/repos/web"},
  };
}

TEST_F(TooSmallRule, ADialogNotDrawnTakesNoKeys) {
  for (const TooSmallCase& c : too_small_cases()) {
    SCOPED_TRACE(c.name);
    double_->reset();  // each case from the fixtures
    test::ServiceDouble& service = *double_;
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

// Esc is the one key a dialog drawn too small still takes: it closes it, with nothing
// sent, so that no dialog is ever left open that cannot be left.
TEST_F(TooSmallRule, EscClosesADialogNotDrawn) {
  for (const TooSmallCase& c : too_small_cases()) {
    SCOPED_TRACE(c.name);
    double_->reset();  // each case from the fixtures
    test::ServiceDouble& service = *double_;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver d(service, c.kind, c.factory, std::nullopt, c.user);
      const bool listed = co_await d.tick_until([&] { return d.shows(c.listed); });
      CO_ASSERT(listed);
      d.type(c.before);
      d.view().handle_action(Action{c.open, 0});
      CO_ASSERT(d.shows(c.shown));
      std::string small = test::joined(d.screen(c.width, c.height));
      EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
      d.press(U'q');
      d.press(tui::Key::Enter);
      small = test::joined(d.screen(c.width, c.height));
      EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << "still open:\n" << small;
      d.press(tui::Key::Esc);
      small = test::joined(d.screen(c.width, c.height));
      EXPECT_EQ(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
      EXPECT_FALSE(d.shows(c.shown)) << test::joined(d.screen());
      EXPECT_FALSE(d.view().is_text_input_active());
      EXPECT_FALSE(logged(service, c.deleted));
    }());
  }
}

// A page that only shows (a log, a file's preview) keeps the dialogs' rule: drawn too
// small it says so in its place, takes no key but Esc, and Esc closes it.
TEST_F(TooSmallRule, ReadOnlyPagesSayWhenTheyCannotBeDrawn) {
  struct Page {
    const char* name;
    ViewKind kind;
    test::ViewDriver::Factory factory;
    const char* user;
    const char* listed;
    std::vector<ActionId> open;  // the last one opens the page, after `ready` shows
    const char* ready;
    const char* cursor_on;  // moved down to where the view's status text names this, when set
    const char* shown;      // the page's title
    std::vector<std::pair<std::uint16_t, std::uint16_t>> too_small;  // the view's areas
  };
  // 60x20 and 40x12 terminals leave a view 17 and 9 rows; a log needs 56x18, a space
  // file's preview 28x14.
  const Page pages[] = {
      {"computer log", ViewKind::Computers, apps::computers::make_view, "demo", "[rwdx]",
       {ActionId::NavDown, ActionId::ComputerLogs}, "[rwdx]", nullptr, " COMPUTER LOG ", {{60, 17}, {40, 9}}},
      {"space file preview", ViewKind::Spaces, apps::spaces::make_view, "alice", "notes", {ActionId::NavDrill, ActionId::NavSelect},
       "readme.md", "/readme.md", "SPACE PREVIEW", {{40, 9}, {27, 30}}},
  };
  for (const Page& p : pages) {
    for (const auto& [width, height] : p.too_small) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", p.name, width, height));
      double_->reset();  // each case from the fixtures
      test::ServiceDouble& service = *double_;
      testing::run_task([&]() -> rt::Task<void> {
        test::ViewDriver d(service, p.kind, p.factory, std::nullopt, p.user);
        const bool listed = co_await d.tick_until([&] { return d.shows(p.listed); });
        CO_ASSERT(listed);
        for (std::size_t i = 0; i + 1 < p.open.size(); ++i) d.view().handle_action(Action{p.open[i], 0});
        const bool ready = co_await d.tick_until([&] { return d.shows(p.ready); });
        CO_ASSERT(ready);
        for (int i = 0; p.cursor_on && i < 10 && !d.view().status_text().value_or("").contains(p.cursor_on); ++i) {
          d.view().handle_action(Action{ActionId::NavDown, 0});
        }
        d.view().handle_action(Action{p.open.back(), 0});
        // It opens at once, loading.
        const bool opened = d.shows(p.shown);
        EXPECT_TRUE(opened) << test::joined(d.screen());
        CO_ASSERT(opened);

        std::string small = test::joined(d.screen(width, height));
        EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
        EXPECT_EQ(small.find(p.shown), std::string::npos) << small;
        d.press(U'q');
        d.press(U'j');
        small = test::joined(d.screen(width, height));
        EXPECT_NE(small.find(std::string(kWindowTooSmall)), std::string::npos) << "q did not close it:\n" << small;
        d.press(tui::Key::Esc);
        small = test::joined(d.screen(width, height));
        EXPECT_EQ(small.find(std::string(kWindowTooSmall)), std::string::npos) << small;
        EXPECT_FALSE(d.shows(p.shown)) << test::joined(d.screen());
      }());
    }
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
TEST_F(TooSmallRule, ConfirmingDialogsSendNothingWhileNotDrawn) {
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
  const tui::KeyEvent enter = key(tui::Key::Enter);
  const tui::KeyEvent shift_enter = key(tui::Key::Enter, tui::key_mod::SHIFT);
  const tui::KeyEvent space = key(U' ');
  const std::vector<ActionId> mark_both{ActionId::NavToggleMark, ActionId::NavDown, ActionId::NavToggleMark};
  const Confirming cases[] = {
      // Two targets: 2 + 4 + 2 + (2 + 1) + 3 + 1 = 15 rows, 32 columns.
      {"jobs pause batch, a row short", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::JobTogglePause}, " PAUSE JOBS ", "enter apply · esc back", {enter}, 80, 14},
      {"jobs pause batch, a column short", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::JobTogglePause}, " PAUSE JOBS ", "enter apply · esc back", {enter}, 31, 40},
      // One target, three actions to choose from: 2 + 4 + 2 + (1 + 1) + 3 + 1 = 14 rows.
      {"computers power batch, a row short", ViewKind::Computers, apps::computers::make_view, nullptr, "demo", "[rwdx]",
       {ActionId::NavDown, ActionId::ComputerManage}, " COMPUTER POWER ", "enter review · esc cancel", {enter, enter}, 80, 13},
      // The bulk dialog with two targets needs 16 rows (4 + 2 + 3 + 2 + 1 inside the frame
      // and padding), inside a margin of one; its key line 64 columns.
      {"jobs bulk tags, a row short", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::ResourceTag}, "2 targets", "Shift+Enter review", {space, shift_enter, enter}, 80, 17},
      {"jobs bulk tags, a column short", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly",
       {ActionId::ResourceTag}, "2 targets", "Shift+Enter review", {space, shift_enter, enter}, 71, 40},
  };
  for (const Confirming& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();  // each case from the fixtures
    test::ServiceDouble& service = *double_;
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

// A dialog is drawn whole or not at all: at each size it shows every text it needs (its
// key line, the states of its choices, what it cannot undo), or "Window too small" and
// none of them. None is drawn with a part cut away.
TEST_F(TooSmallRule, DialogsAreDrawnWholeOrNotAtAll) {
  struct Dialog {
    const char* name;
    ViewKind kind;
    test::ViewDriver::Factory factory;
    void (*setup)(test::ServiceDouble&);
    const char* user;
    const char* listed;
    std::vector<ActionId> open;  // the last one opens the dialog, after `ready` shows
    const char* ready;
    const char* cursor_on;       // moved down to where the status names this, when set
    std::vector<const char*> whole;  // all shown when it is drawn
  };
  const std::vector<ActionId> mark_both{ActionId::NavToggleMark, ActionId::NavDown, ActionId::NavToggleMark};
  std::vector<ActionId> tag = mark_both;
  tag.push_back(ActionId::ResourceTag);
  const Dialog dialogs[] = {
      {"jobs tags", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly", tag, "weekly", nullptr,
       {"TAG:", "Shift+Enter review", "NONE"}},
      {"jobs run", ViewKind::Jobs, apps::jobs::make_view, two_jobs, "demo", "weekly", {ActionId::JobRun}, "weekly", nullptr,
       {" RUN JOB ", "[RUN]", "esc cancel", "the returned artifact", "[IGNORE]"}},
      {"space file delete", ViewKind::Spaces, apps::spaces::make_view, nullptr, "alice", "notes",
       {ActionId::NavDrill, ActionId::SpaceDelete}, "readme.md", "/readme.md",
       {" DELETE SPACE CONTENT ", "/readme.md", "CANNOT BE UNDONE", "Esc cancel"}},
  };
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {{40, 8}, {60, 20}, {80, 24}, {100, 30}};
  for (const Dialog& dialog : dialogs) {
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", dialog.name, width, height));
      double_->reset();
      test::ServiceDouble& service = *double_;
      if (dialog.setup) dialog.setup(service);
      testing::run_task([&]() -> rt::Task<void> {
        test::ViewDriver d(service, dialog.kind, dialog.factory, std::nullopt, dialog.user);
        const bool listed = co_await d.tick_until([&] { return d.shows(dialog.listed); });
        CO_ASSERT(listed);
        for (std::size_t i = 0; i + 1 < dialog.open.size(); ++i) d.view().handle_action(Action{dialog.open[i], 0});
        const bool ready = co_await d.tick_until([&] { return d.shows(dialog.ready); });
        CO_ASSERT(ready);
        for (int i = 0; dialog.cursor_on && i < 10 && !d.view().status_text().value_or("").contains(dialog.cursor_on); ++i) {
          d.view().handle_action(Action{ActionId::NavDown, 0});
        }
        d.view().handle_action(Action{dialog.open.back(), 0});
        const bool opened = co_await d.tick_until([&] { return d.shows(dialog.whole.front()) && !d.shows("Loading users"); });
        EXPECT_TRUE(opened) << test::joined(d.screen());
        CO_ASSERT(opened);
        const std::string screen = test::joined(d.screen(width, height));
        const bool too_small = screen.find(std::string(kWindowTooSmall)) != std::string::npos;
        for (const char* text : dialog.whole) {
          EXPECT_EQ(screen.find(text) != std::string::npos, !too_small) << text << "\n" << screen;
        }
        // The classic terminal and a larger one draw all three.
        if (width >= 80) EXPECT_FALSE(too_small) << screen;
      }());
    }
  }
}

// The kit's side of it: an overlay that does not fit the last frame swallows keys and is
// not drawn; before the first frame keys go through, as nothing is known of the screen.
TEST_F(TooSmallRule, OverlaysWithholdKeysFromWhatDidNotFit) {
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
    EXPECT_TRUE(overlays.route_key(key(tui::Key::Enter)));
    EXPECT_EQ(log.find("key") != std::string::npos, s.reaches) << s.w << "x" << s.h << " " << log;
    EXPECT_EQ(log.find("draw") != std::string::npos, s.drawn) << s.w << "x" << s.h;
    if (s.w > 0) EXPECT_EQ(notice.find(std::string(kWindowTooSmall)) != std::string::npos, !s.drawn) << notice;
    // Esc reaches it whatever its size: it is how a dialog is left.
    log.clear();
    EXPECT_TRUE(overlays.route_key(key(tui::Key::Esc)));
    EXPECT_EQ(log, "key ") << s.w << "x" << s.h;
    log.clear();
    EXPECT_TRUE(overlays.route_key(key(tui::Key::Esc, tui::key_mod::ALT)));
    EXPECT_EQ(log.find("key") != std::string::npos, s.reaches) << "Alt+Esc acts as any other key";
  }
}

// The shell's "first" and "last" (gg, G) while an overlay is open: a page that scrolls
// takes them as Home and End, under the same size rule as keys; any other overlay, and
// any other action, holds them back from the rows below.
TEST(Overlays, FirstAndLastReachAScrollingPage) {
  struct Case {
    bool scrolls;
    ActionId action;
    std::uint16_t height;  // of the last frame; the page needs 10
    const char* log;
  };
  const Case cases[] = {
      {true, ActionId::NavFirst, 10, "key:Home "}, {true, ActionId::NavLast, 10, "key:End "},
      {true, ActionId::NavLast, 9, ""},            {true, ActionId::NavDown, 10, ""},
      {false, ActionId::NavLast, 10, ""},
  };
  for (const Case& c : cases) {
    std::string log;
    Overlays overlays;
    overlays.add({.open = [] { return true; },
                  .keys = [&](const tui::Event& e) {
                    const auto& key = std::get<tui::KeyEvent>(e);
                    log += key.code.key == tui::Key::Home ? "key:Home " : key.code.key == tui::Key::End ? "key:End " : "key:? ";
                  },
                  .draw = [](tui::Frame&, tui::Rect) {},
                  .fits = at_least(30, 10),
                  .scrolls = c.scrolls});
    tui::Buffer buf(tui::Rect{0, 0, 40, c.height});
    tui::Frame frame(buf, buf.area());
    overlays.draw(frame, buf.area());
    EXPECT_TRUE(overlays.route_action(c.action));
    EXPECT_EQ(log, c.log) << c.scrolls << " " << static_cast<int>(c.action) << " " << c.height;
  }
  Overlays none;
  EXPECT_FALSE(none.route_action(ActionId::NavFirst));
}

}  // namespace
}  // namespace kavro::view_contract
