#include "shell/draw/status_bar.hpp"

#include <gtest/gtest.h>

#include "shell/draw/palette.hpp"

namespace kavro::shell::draw {
namespace {

namespace tui = platform::tui;

struct Drawn {
  tui::Buffer buf;
  std::string line;
};

Drawn draw(std::uint16_t width, WindowId focused, std::vector<WindowEntry> windows,
           std::optional<std::string> status) {
  Shell shell;
  shell.short_clock = "09:05";
  shell.focused = focused;
  shell.frame_count = 42;
  tui::Buffer buf(tui::Rect{0, 0, width, 1});
  tui::Frame frame(buf, buf.area());
  render_status_bar(frame, buf.area(), shell, windows, status);
  auto line = tui::to_lines(buf)[0];
  return {std::move(buf), std::move(line)};
}

TEST(StatusBar, WithoutWindows) {
  auto d = draw(40, 0, {}, std::nullopt);
  EXPECT_EQ(d.line, " [09:05]                        FPS: 42 ");
  EXPECT_EQ(d.buf.cell(20, 0)->bg, kBarBackground);
}

TEST(StatusBar, FocusedEntryIsBracketedAndHighlighted) {
  auto d = draw(60, 2, {{1, "plots"}, {2, "jobs"}, {3, "users"}}, "12 rows");
  EXPECT_EQ(d.line, " [09:05] 1:plots [2:jobs] 3:users         12 rows │ FPS: 42 ");
  // The clock column is the clock's length plus 3 cells.
  EXPECT_EQ(d.line.substr(0, 9), " [09:05] ");
  const tui::Cell* focused = d.buf.cell(17, 0);  // "[" of the focused entry
  EXPECT_EQ(focused->fg, kBarBackground);
  EXPECT_EQ(focused->bg, kFocusedEntry);
  const tui::Cell* other = d.buf.cell(10, 0);
  EXPECT_EQ(other->fg, kBarText);
}

TEST(StatusBar, NoBracketWhenNoWindowHasTheFocusedId) {
  auto d = draw(50, 9, {{1, "a"}, {2, "b"}}, std::nullopt);
  EXPECT_EQ(d.line, " [09:05] 1:a 2:b" + std::string(26, ' ') + "FPS: 42 ");
}

TEST(StatusBar, LongListIsCutAtTheMiddleColumn) {
  std::vector<WindowEntry> many;
  for (WindowId i = 1; i <= 12; ++i) many.emplace_back(i, "win");
  auto d = draw(50, 0, many, std::nullopt);
  EXPECT_EQ(d.line, " [09:05] 1:win 2:win 3:win 4:win 5:win 6:wFPS: 42 ");
}

}  // namespace
}  // namespace kavro::shell::draw
