#include "shell/draw/status_bar.hpp"

#include <gtest/gtest.h>

#include "shell/draw/palette.hpp"

#include <fmt/format.h>

#include <set>
#include <sstream>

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

// A name ending in the introducer of a control sequence (U+009B, CSI) loses that
// character alone: the blank and the separator after it stay.
TEST(StatusBar, ANameEndingInAnIntroducerKeepsTheTextAfterIt) {
  auto d = draw(60, 2, {{1, "plots\u009b"}, {2, "jobs"}}, "@me/x\u009b │ 3 rows");
  EXPECT_EQ(d.line, " [09:05] 1:plots [2:jobs]          @me/x │ 3 rows │ FPS: 42 ");
}

TEST(StatusBar, NoBracketWhenNoWindowHasTheFocusedId) {
  auto d = draw(50, 9, {{1, "a"}, {2, "b"}}, std::nullopt);
  EXPECT_EQ(d.line, " [09:05] 1:a 2:b" + std::string(26, ' ') + "FPS: 42 ");
}

TEST(StatusBar, LongListDropsWholeEntries) {
  std::vector<WindowEntry> many;
  for (WindowId i = 1; i <= 12; ++i) many.emplace_back(i, "win");
  auto d = draw(50, 0, many, std::nullopt);
  EXPECT_EQ(d.line, " [09:05] 1:win 2:win 3:win 4:win 5:win …  FPS: 42 ");
  // Around the focused window, whichever it is.
  d = draw(50, 9, many, std::nullopt);
  EXPECT_EQ(d.line, " [09:05] … 8:win [9:win] 10:win 11:win …  FPS: 42 ");
}

// Every word on the bar is whole: a window entry, "…", the clock, or a word of the
// view's status and the frame rate. A number cut and joined to the next one ("2:users
// 35 computers" for 5 computers, "12:expl4 computers") fails here.
TEST(StatusBar, NothingIsCutIntoAnotherWord) {
  struct Case {
    std::uint16_t width;
    std::size_t windows;
    WindowId focused;
    std::string status;
  };
  const std::string computers = "5 computers │ 1 online │ 1 executable";
  const std::vector<Case> cases = {
      {80, 2, 2, computers},  {80, 6, 2, computers},   {60, 3, 3, computers}, {40, 4, 1, computers},
      {160, 12, 12, computers}, {160, 12, 4, "@alice/notes │ /docs/a-long-path/readme.md │ 2 loaded │ read/write"},
      {120, 12, 7, computers}, {30, 12, 7, computers}, {20, 2, 1, computers},
  };
  const std::vector<std::string> names = {"users", "computers", "explore", "jobs", "plots", "spaces"};
  for (const Case& c : cases) {
    std::vector<WindowEntry> windows;
    std::set<std::string> allowed = {"[09:05]", "…", "│", "FPS:", "42"};
    for (std::size_t i = 1; i <= c.windows; ++i) {
      const std::string name = names[i % names.size()];
      windows.emplace_back(i, name);
      allowed.insert(fmt::format("{}:{}", i, name));
      allowed.insert(fmt::format("[{}:{}]", i, name));
    }
    std::istringstream status_words(c.status);
    for (std::string word; status_words >> word;) allowed.insert(word);
    const auto d = draw(c.width, c.focused, windows, c.status);
    EXPECT_EQ(tui::to_lines(d.buf)[0].size(), d.line.size());
    std::istringstream words(d.line);
    for (std::string word; words >> word;) {
      // Only a lone item that cannot fit is shortened, and then it ends in "…".
      const bool cut = word.size() > 3 && word.ends_with("…");
      EXPECT_TRUE(allowed.contains(word) || cut) << c.width << " cols: \"" << word << "\" in \"" << d.line << "\"";
    }
    if (c.width >= 40) {
      EXPECT_NE(d.line.find(fmt::format("[{}:", c.focused)), std::string::npos) << d.line;
      EXPECT_NE(d.line.find("FPS: 42"), std::string::npos) << d.line;
    }
  }
}

}  // namespace
}  // namespace kavro::shell::draw
