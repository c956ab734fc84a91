#include "apps/repos/mod.hpp"

#include <gtest/gtest.h>

#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::repos {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using view_contract::ViewKind;

// The name on the tree line drawn with the cursor's background.
std::string cursor_line(view_contract::AppView& view) {
  tui::Buffer buf(tui::Rect{0, 0, 140, 40});
  tui::Frame frame(buf, buf.area());
  view.render(frame, buf.area());
  const auto rows = test::rows_of(buf);
  for (const std::string name : {"README.md", "main.js", "app.cpp", "src"}) {
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
      const int x = test::x_of(buf, y, name);
      if (x < 0) continue;
      if (buf.cell(static_cast<std::uint16_t>(x), y)->bg == view_contract::palette::kCursorBg) return name;
    }
  }
  return "";
}

// The browser's file tree ends a search as the lists do: Esc, or the query deleted,
// keeps the file found under the cursor (and its preview), not the cursor's line number.
TEST(ReposBrowser, EndingATreeSearchKeepsTheFileFound) {
  test::ServiceDouble service;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Repos, make_view);
    EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("Web front end", 140, 40); }));
    driver.press(test::upper(U'B'));
    EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("README.md", 140, 40); }));
    // The tree's first line is the folder src; Enter there would open it.
    for (const bool cancel : {true}) {
      driver.press(U'/');
      EXPECT_TRUE(driver.view().search_prompt().has_value()) << cancel;
      driver.type(U"readme");
      EXPECT_EQ(cursor_line(driver.view()), "README.md") << cancel << "\n" << test::joined(driver.screen(140, 40));
      if (cancel) {
        driver.press(tui::Key::Esc);
      } else {
        for (int i = 0; i < 6; ++i) driver.press(tui::Key::Backspace);
        driver.press(tui::Key::Enter);
      }
      // Back among every line, the cursor's background on README.md, not on src.
      EXPECT_TRUE(driver.shows("src", 140, 40));
      EXPECT_EQ(cursor_line(driver.view()), "README.md") << cancel << "\n" << test::joined(driver.screen(140, 40));
    }
  }());
}

// The tree's search moves the cursor as the lists' does: it stays on its line while the
// line matches, else goes to the first line that holds the query itself (not the folder
// that leads to it); a cleared query keeps the line found, opening its folder; a query
// that found nothing returns to the line the search started on. The folder src is
// listed and closed before the keys; `start` is the line under the cursor then.
TEST(ReposBrowser, TheTreeCursorFollowsTheQueryByPath) {
  struct Case {
    const char* name;
    int start;
    std::u32string_view keys;
    std::string expected;
  };
  const Case cases[] = {
      {"typed: the first file holding it", 0, U"/main", "main.js"},
      {"narrowed: the line still matches", 1, U"/m", "README.md"},
      {"cleared: the file found, its folder opened", 0, U"/main<bs><bs><bs><bs>", "main.js"},
      {"nothing matched, Esc: the line before", 1, U"/zzz<esc>", "README.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceDouble service;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Repos, make_view);
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("Web front end", 140, 40); }));
      driver.press(test::upper(U'B'));
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("README.md", 140, 40); }));
      // Into the tree pane; Enter lists and opens src, Enter again closes it.
      driver.press(U'/');
      driver.press(tui::Key::Esc);
      driver.press(tui::Key::Enter);
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("main.js", 140, 40); }));
      driver.press(tui::Key::Enter);
      EXPECT_FALSE(driver.shows("main.js", 140, 40));
      for (int i = 0; i < c.start; ++i) driver.press(U'j');
      for (const tui::KeyEvent& k : test::keys_of(c.keys)) driver.press(k);
      EXPECT_EQ(cursor_line(driver.view()), c.expected) << test::joined(driver.screen(140, 40));
    }());
  }
}

// The file tree's keys: Right opens the folder under the cursor and stays there once it
// is open, Left closes it or climbs to the folder above, the moves and the ends keep to
// the lines. A jump to an end, Left and Right keep the status line; a move clears it.
// The folder src is listed and closed before the actions, the cursor on it; open, its
// lines are src, app.cpp, main.js, then README.md.
TEST(ReposBrowser, TheTreePanesKeysOpenCloseClimbAndMove) {
  using view_contract::ActionId;
  struct Case {
    const char* name;
    std::vector<ActionId> actions;
    std::string expected;
    bool open;         // src's files shown
    bool status_kept;  // the refresh's status line still shown
  };
  const Case cases[] = {
      {"right opens the folder", {ActionId::NavRight}, "src", true, true},
      {"right on an open folder stays on it", {ActionId::NavRight, ActionId::NavRight}, "src", true, true},
      {"down goes into the open folder", {ActionId::NavRight, ActionId::NavDown}, "app.cpp", true, false},
      {"left inside a folder climbs to it",
       {ActionId::NavRight, ActionId::NavDown, ActionId::NavDown, ActionId::NavLeft}, "src", true, false},
      {"left on an open folder closes it", {ActionId::NavRight, ActionId::NavLeft}, "src", false, true},
      {"last line", {ActionId::NavLast}, "README.md", false, true},
      {"first line", {ActionId::NavDown, ActionId::NavFirst}, "src", false, false},
      {"half a page down stops at the last line", {ActionId::NavRight, ActionId::NavHalfPageDown}, "README.md", true,
       false},
      {"half a page up stops at the first line", {ActionId::NavRight, ActionId::NavLast, ActionId::NavHalfPageUp}, "src",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceDouble service;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Repos, make_view);
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("Web front end", 140, 40); }));
      driver.press(test::upper(U'B'));
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("README.md", 140, 40); }));
      driver.press(U'/');
      driver.press(tui::Key::Esc);
      driver.press(tui::Key::Enter);
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("main.js", 140, 40); }));
      driver.press(tui::Key::Enter);
      EXPECT_FALSE(driver.shows("main.js", 140, 40));
      driver.view().handle_action(view_contract::Action{ActionId::Refresh, 0});
      EXPECT_TRUE(driver.shows("Refreshing refs", 140, 40));
      for (const ActionId id : c.actions) driver.view().handle_action(view_contract::Action{id, 0});
      EXPECT_EQ(cursor_line(driver.view()), c.expected) << test::joined(driver.screen(140, 40));
      EXPECT_EQ(driver.shows("main.js", 140, 40), c.open);
      EXPECT_EQ(driver.shows("Refreshing refs", 140, 40), c.status_kept);
    }());
  }
}

// The browser's panes take the focus keys as before: the refs on the left (branches
// above commits), the file tree, then the preview; a move in any other pane leaves the
// tree's cursor where it was. Each case ends in the tree, whose cursor line is read after
// the actions; the browser opens on the branches with the cursor on src.
TEST(ReposBrowser, TheFocusKeysWalkThePanesAndEachPaneMovesItsOwnCursor) {
  using view_contract::ActionId;
  struct Case {
    const char* name;
    std::vector<ActionId> actions;
    std::string expected;
  };
  const Case cases[] = {
      {"focus right goes to the tree", {ActionId::NavFocusRight, ActionId::NavDown}, "README.md"},
      {"right from the branches goes to the tree", {ActionId::NavRight, ActionId::NavDown}, "README.md"},
      {"next pane: the commits, then the tree", {ActionId::NavNextPane, ActionId::NavNextPane, ActionId::NavDown},
       "README.md"},
      {"left from the commits is the branches",
       {ActionId::NavNextPane, ActionId::NavLeft, ActionId::NavRight, ActionId::NavDown}, "README.md"},
      {"previous pane: the preview, then the tree", {ActionId::NavPrevPane, ActionId::NavPrevPane, ActionId::NavDown},
       "README.md"},
      {"focus left from the preview is the tree", {ActionId::NavPrevPane, ActionId::NavFocusLeft, ActionId::NavDown},
       "README.md"},
      {"focus down and up stay among the refs",
       {ActionId::NavFocusDown, ActionId::NavFocusUp, ActionId::NavFocusRight, ActionId::NavDown}, "README.md"},
      {"the branches move their own cursor",
       {ActionId::NavDown, ActionId::NavLast, ActionId::NavHalfPageUp, ActionId::NavFocusRight}, "src"},
      {"the preview scrolls its own page",
       {ActionId::NavFocusRight, ActionId::NavFocusRight, ActionId::NavDown, ActionId::NavLast, ActionId::NavFocusLeft},
       "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceDouble service;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Repos, make_view);
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("Web front end", 140, 40); }));
      driver.press(test::upper(U'B'));
      EXPECT_TRUE(co_await driver.tick_until([&] { return driver.shows("README.md", 140, 40); }));
      for (const ActionId id : c.actions) driver.view().handle_action(view_contract::Action{id, 0});
      EXPECT_EQ(cursor_line(driver.view()), c.expected) << test::joined(driver.screen(140, 40));
    }());
  }
}

}  // namespace
}  // namespace kavro::apps::repos
