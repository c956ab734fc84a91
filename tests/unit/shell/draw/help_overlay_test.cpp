/*
 * Checks the help text at three stages: help_lines builds it from the shell's bindings and the
 * focused view, filter_help_lines narrows it to a search, and render_help_overlay draws it in a
 * box. The first two are compared as plain strings through texts. Headings start in the first
 * column, while a key row has two blanks, the key padded to 15 characters and then the action's
 * name. Drawing also writes to the help state: it corrects the scroll position and stores the
 * number of rows on a page.
 */
#include "shell/draw/help_overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../fake_view.hpp"
#include "services/config/ini.hpp"
#include "shell/draw/action_names.hpp"
#include "shell/wiring.hpp"

namespace kavro::shell::draw {
namespace {

namespace tui = platform::tui;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::FakeShell;

// Drops the styling and keeps one string per line in the same order, so that tests can index the
// result or search it.
std::vector<std::string> texts(const std::vector<tui::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_text(l));
  return out;
}

TEST(HelpLines, ShellSectionFromGlobalBindings) {
  FakeShell f;
  const auto lines = texts(help_lines(f.shell));
  // Stops the test here if there are too few lines, since the checks below index up to 5.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "kavro Help");
  EXPECT_EQ(lines[1], "Press / to search, q or Esc to close");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Shell");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "  <C-c>          Close window");
  // "(pl)" is part of the heading of the plots view, which must be missing while no window is
  // open.
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("(pl)"))));
}

TEST(HelpLines, FocusedViewSectionAndExplorerGroups) {
  FakeShell f;
  f.open(ViewKind::Plots);
  auto lines = texts(help_lines(f.shell));
  EXPECT_THAT(lines, Contains("plots (pl)"));

  // The shell asks this callback for the explorer's keys. A group without a title is listed under
  // "Explorer Global", and one titled "Browse" under "Explorer Browse".
  f.shell.explorer_help = [] {
    return std::optional<std::vector<HelpGroup>>(
        {HelpGroup{std::nullopt, {{"q", "quit"}}}, HelpGroup{"Browse", {{"<Enter>", "navigate::in"}}}});
  };
  f.open(ViewKind::Explorer);
  lines = texts(help_lines(f.shell));
  EXPECT_THAT(lines, Contains("Explorer Global"));
  EXPECT_THAT(lines, Contains("Explorer Browse"));
  EXPECT_THAT(lines, Contains("  <Enter>        navigate::in"));

  // A source that returns no groups takes the explorer's headings out of the help, even with the
  // explorer focused.
  f.shell.explorer_help = [] { return std::optional<std::vector<HelpGroup>>(); };
  lines = texts(help_lines(f.shell));
  EXPECT_THAT(lines, ::testing::Not(Contains("Explorer Global")));
}

// The rule every view keeps: its help lists its own keys, each by a name. Keys are read
// from the focused view's sections only (after the shell's, before the log panel's).
TEST(HelpLines, EachViewListsItsOwnKeysByName) {
  struct Case {
    ViewKind kind;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {ViewKind::Assistant,
       {"<C-b>", "<C-f>", "<C-l>", "<C-s>", "<C-t>", "<C-z>", "i", "a", "A", "I", "<Tab>", "<F1>", "<Esc>",
        "<Enter>", "<S-Enter>", "<C-u>", "<C-d>", "<BackTab>", "<C-j>"}},
      {ViewKind::Computers, {"<Space>", "o", "O", "C", "E", "D", "L", "R", "t", "s", "/"}},
      {ViewKind::Jobs, {"<Space>", "a", "L", "R", "P", "C", "E", "<S-Enter>"}},
      {ViewKind::Plots, {"<Space>", "a", "x", "L"}},
      {ViewKind::Docs, {"<Space>", "a", "x"}},
      {ViewKind::Spaces, {"<Space>", "a", "C", "E", "D", "m", "M", "<Tab>"}},
      {ViewKind::Repos, {"<Space>", "a", "B", "C", "E", "D", "<Tab>", "<S-BackTab>"}},
      {ViewKind::Users, {"<Space>", "i", "<S-Enter>"}},
      {ViewKind::Organisations, {"<Enter>", "<C-i>", "h", "l"}},
      {ViewKind::Explorer, {"<C-h>", "<Tab>", "<F1>"}},
  };
  for (const Case& c : cases) {
    FakeShell f({"f_jobs", "f_veltrin", "f_images", "f_spaces", "f_repos"});
    // Uses the real source of the explorer's keys, not a stub, so the explorer case checks the
    // keys it actually offers.
    f.shell.explorer_help = explorer_help_source();
    f.open(c.kind);
    const auto lines = texts(help_lines(f.shell));
    std::vector<std::string> listed;
    bool after_shell = false, in_view = false;
    for (const std::string& line : lines) {
      // The log panel's keys come after the view's and must not be counted as the view's own.
      if (line == "Log Panel") break;
      const bool heading = !line.empty() && line[0] != ' ';
      // This test has to come before the one for "Shell": otherwise the shell's own heading would
      // count as the heading after it, and the shell's keys would be credited to the view.
      if (heading && after_shell) in_view = true;
      if (line == "Shell") after_shell = true;
      if (!in_view || line.rfind("  ", 0) != 0) continue;
      // The key runs from column 2 to the next blank. In "  <C-c>          Close window" that
      // blank is at 7, so 5 characters are taken. A row with a third leading blank would give an
      // empty key, which the next check reports.
      const std::string key = line.substr(2, line.find(' ', 2) - 2);
      EXPECT_FALSE(key.empty()) << short_code(c.kind) << ": a blank key in \"" << line << "\"";
      listed.push_back(key);
    }
    // Only the keys named in the case are required; a view may list more without failing.
    for (const std::string& key : c.keys) EXPECT_THAT(listed, Contains(key)) << short_code(c.kind);
  }
}

// The shell's table once, whatever the focused view: a view that reads the shell's keys
// (the assistant's scope is the global one) heads its own help with its window's name.
// The explorer's actions read as words.
TEST(HelpLines, ShellTableOnceAndReadableNames) {
  for (const ViewKind kind : {ViewKind::Assistant, ViewKind::Jobs, ViewKind::Explorer}) {
    FakeShell f({"f_jobs", "f_veltrin", "f_images", "f_spaces", "f_repos"});
    f.shell.explorer_help = explorer_help_source();
    f.open(kind);
    const auto lines = texts(help_lines(f.shell));
    // Exactly one such row: a second would mean that the shell's table was repeated in the view's
    // section.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  <C-c>          Close window"), 1) << short_code(kind);
    EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("global (")))) << short_code(kind);
    for (const std::string& line : lines) {
      // "::" and "F(" belong to the raw notation of actions, so finding either means that a name
      // was shown without being made readable.
      EXPECT_EQ(line.find("::"), std::string::npos) << short_code(kind) << ": " << line;
      EXPECT_EQ(line.find("F("), std::string::npos) << short_code(kind) << ": " << line;
    }
    if (kind == ViewKind::Explorer) {
      EXPECT_THAT(lines, Contains(HasSubstr("Selection: toggle")));
      EXPECT_THAT(lines, Contains(HasSubstr("<F1>           Help: show")));
    }
  }
  // The first part is capitalised and followed by a colon. Later "::", underscores and inner
  // capitals become spaces between lower-case words, and a name without "::" is just capitalised.
  EXPECT_EQ(readable_action_name("navigate::halfPageDown"), "Navigate: half page down");
  EXPECT_EQ(readable_action_name("selection::mail::send"), "Selection: mail send");
  EXPECT_EQ(readable_action_name("input::cursor_word_left"), "Input: cursor word left");
  EXPECT_EQ(readable_action_name("quit"), "Quit");
}

TEST(HelpLines, KeyColumnIsFifteenCharactersWhateverTheirWidth) {
  FakeShell f;
  // Binds two unusual keys to help: one containing a double-width character, and one made of a
  // letter and a combining accent. The column counts characters, so they get 10 and 13 blanks to
  // reach 15.
  auto user = services::config::parse_ini_text(
      "[app:shell.bindings.global]\n<C-\u4e2d> = \"shell::help\"\ne\u0301 = \"shell::help\"\n", "kavro.conf");
  // Must hold before *user is read below; on failure the parser's message is printed.
  ASSERT_TRUE(user.has_value()) << user.error();
  view_contract::bindings::load(f.shell.bindings, *user);
  const auto lines = texts(help_lines(f.shell));
  // Five and two characters, although one is two cells wide and one is a
  // combining mark.
  EXPECT_THAT(lines, Contains("  <C-\u4e2d>" + std::string(10, ' ') + "Help"));
  EXPECT_THAT(lines, Contains("  e\u0301" + std::string(13, ' ') + "Help"));
}

TEST(HelpLines, SearchKeepsMatchingLinesInAnyCase) {
  FakeShell f;
  const auto kept = texts(filter_help_lines(help_lines(f.shell), "CLOSE"));
  ASSERT_FALSE(kept.empty());
  // "lose" matches both "Close" and "close", so the check does not depend on the case of the first
  // letter.
  for (const auto& line : kept) EXPECT_THAT(line, HasSubstr("lose")) << line;
  EXPECT_THAT(kept, Contains("  <C-c>          Close window"));
  EXPECT_THAT(kept, Contains("Press / to search, q or Esc to close"));
}

TEST(HelpOverlayBox, SizeScrollAndPageRows) {
  FakeShell f;
  f.shell.help.open_overlay();
  // Far past the end on purpose: drawing must pull it back to the last full page, which is the
  // total number of lines less the 10 visible.
  f.shell.help.scroll = 1000;
  tui::Buffer buf(tui::Rect{0, 0, 60, 20});
  tui::Frame frame(buf, buf.area());
  render_help_overlay(frame, f.shell);
  const auto lines = tui::to_lines(buf);
  // The length is in bytes: 10 blanks, then 9 for the title, because the corner character takes 3
  // bytes in UTF-8.
  EXPECT_EQ(lines[4].substr(0, 10 + 9), std::string(10, ' ') + "┌ Help ");
  // The box covers rows 4 to 15, and its two borders leave 10 rows for text.
  EXPECT_EQ(f.shell.help.page_rows, 10u);
  const std::size_t total = help_lines(f.shell).size();
  EXPECT_EQ(f.shell.help.scroll, total - 10);
  // The thumb sits at the bottom of the right border.
  EXPECT_EQ(buf.cell(49, 14)->symbol, "█");
}

TEST(HelpOverlayBox, SearchTitleAndTooSmallFrames) {
  FakeShell f;
  f.shell.help.open_overlay();
  f.shell.help.search = "gg";
  tui::Buffer buf(tui::Rect{0, 0, 60, 20});
  tui::Frame frame(buf, buf.area());
  render_help_overlay(frame, f.shell);
  EXPECT_THAT(tui::to_lines(buf)[4], HasSubstr("┌ Help ─┤ /gg ├"));

  // Each size is too small in one direction only, 19 columns or 7 rows, so both limits are tested
  // separately. Nothing of the box may be drawn.
  for (tui::Rect r : {tui::Rect{0, 0, 19, 20}, tui::Rect{0, 0, 60, 7}}) {
    tui::Buffer small(r);
    tui::Frame sf(small, r);
    render_help_overlay(sf, f.shell);
    for (const auto& line : tui::to_lines(small)) EXPECT_EQ(line.find("Help"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro::shell::draw
