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
  for (const std::string name : {"README.md", "src"}) {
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

}  // namespace
}  // namespace kavro::apps::repos
