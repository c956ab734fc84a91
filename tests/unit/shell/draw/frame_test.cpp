/*
 * Draws a whole shell into an in-memory buffer and compares its rows as text, or single cells
 * where colour and weight matter. Tests that need cells build the buffer and frame themselves,
 * because render returns only the text. set_clock fills in fixed clocks and a frame rate so that
 * rows can be compared exactly. The header is at the top, the body below it, the status bar on the
 * last row but one, and the prompt or key hints on the last.
 */
#include "shell/draw/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../fake_view.hpp"
#include "platform/text.hpp"
#include "shell/draw/overlays.hpp"
#include "shell/draw/palette.hpp"

namespace kavro::shell::draw {
namespace {

namespace tui = platform::tui;
using testing::FakeShell;

std::vector<std::string> render(Shell& shell, std::uint16_t w, std::uint16_t h) {
  tui::Buffer buf(tui::Rect{0, 0, w, h});
  tui::Frame frame(buf, buf.area());
  draw_shell(frame, shell);
  return tui::to_lines(buf);
}

// The long clock appears in the header and the short one on the status bar, where frame_count is
// shown as the FPS value.
void set_clock(Shell& shell) {
  shell.long_clock = "12:34:56";
  shell.short_clock = "12:34";
  shell.frame_count = 60;
}

// Rendered rows are padded with blanks to the full width; this strips them where the padding is
// not what is being tested.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(ShellFrame, WindowHeaderBodyStatusAndFooter) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots).body = "plot list";
  auto& g = f.open(ViewKind::Grids);
  g.body = "grid list";
  g.status = "3 rows";
  g.badges = "ann";
  // Grids was opened last and has the focus, so its body, status and badges are the ones drawn;
  // "plot list" must not appear.
  const auto lines = render(f.shell, 60, 6);
  EXPECT_EQ(lines[0], " ⠅⠅ kavro v1.0.1 | ann          ann @ example.io | 12:34:56 ");
  EXPECT_EQ(trimmed(lines[1]), "grid list");
  EXPECT_EQ(lines[4], " [12:34] 1:plots [2:grids]                 3 rows │ FPS: 60 ");
  EXPECT_EQ(trimmed(lines[5]), "hints");
}

TEST(ShellFrame, ErrorLineIsShownUnlessBlank) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots);
  // The header without an error, kept for comparison: an error line of blanks alone must give
  // exactly the same row.
  const std::string plain = render(f.shell, 60, 5)[0];
  f.shell.error_line = "   ";
  EXPECT_EQ(render(f.shell, 60, 5)[0], plain);
  f.shell.error_line = "Unknown command: x";
  tui::Buffer buf(tui::Rect{0, 0, 70, 5});
  tui::Frame frame(buf, buf.area());
  draw_shell(frame, f.shell);
  EXPECT_THAT(tui::to_lines(buf)[0], ::testing::StartsWith(" ⠅⠅ kavro v1.0.1 | Unknown command: x"));
  // The title and separator fill columns 0 to 18 and the error begins at 19, so column 20 lies
  // inside "Unknown".
  const tui::Cell* err = buf.cell(20, 0);
  EXPECT_EQ(err->fg, kErrorText);
  EXPECT_TRUE(err->modifier.contains(tui::Modifier::BOLD));
  EXPECT_EQ(err->bg, kBarBackground);
}

// An error longer than the header's first row is wrapped on rows of its own
// below it, whole; the body moves down to make room.
TEST(ShellFrame, LongErrorIsWrappedBelowTheHeader) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots).body = "plot list";
  f.shell.error_line = "Failed to launch editor 'no-such-editor': No such file or directory (os error 2)";
  // At 40 columns the error breaks between words into three rows, each indented by one blank.
  // Together with the first header row they push the body down to row 4.
  const auto lines = render(f.shell, 40, 10);
  EXPECT_EQ(trimmed(lines[0]), " ⠅⠅ kavro v1.0.1 ann @ exam… | 12:34:56");  // the error is off the first row
  EXPECT_EQ(trimmed(lines[1]), " Failed to launch editor");
  EXPECT_EQ(trimmed(lines[2]), " 'no-such-editor': No such file or");
  EXPECT_EQ(trimmed(lines[3]), " directory (os error 2)");
  EXPECT_EQ(trimmed(lines[4]), "plot list");

  // Once the error is gone, the header shrinks to one row and the body moves back up to row 1.
  f.shell.error_line.reset();
  EXPECT_EQ(trimmed(render(f.shell, 40, 10)[1]), "plot list");
}

// The title and the window's badges keep their place; the profile segment on the right
// shortens first (the identity cut, then the clock alone, then nothing) and is never
// run into the left text.
TEST(ShellFrame, NarrowHeaderShortensTheProfileSegmentFirst) {
  struct Case {
    std::uint16_t width;
    const char* badges;
    const char* row;
  };
  // The title with these badges takes 46 columns and the full profile segment 28, so 80 holds
  // both. At 64 the 18 columns left fit only a cut identity, at 60 the 14 left fit the clock, and
  // at 50 the 4 left fit nothing. At 40 the left text itself is cut.
  for (auto [width, badges, row] : std::vector<Case>{
           {80, "SPACES  MY  2 spaces  a:all", " ⠅⠅ kavro v1.0.1 | SPACES  MY  2 spaces  a:all      ann @ example.io | 12:34:56 "},
           {64, "SPACES  MY  2 spaces  a:all", " ⠅⠅ kavro v1.0.1 | SPACES  MY  2 spaces  a:all ann … | 12:34:56 "},
           {60, "SPACES  MY  2 spaces  a:all", " ⠅⠅ kavro v1.0.1 | SPACES  MY  2 spaces  a:all     12:34:56 "},
           {50, "SPACES  MY  2 spaces  a:all", " ⠅⠅ kavro v1.0.1 | SPACES  MY  2 spaces  a:all    "},
           {40, "SPACES  MY  2 spaces  a:all", " ⠅⠅ kavro v1.0.1 | SPACES  MY  2 spaces "},
           {80, "", " ⠅⠅ kavro v1.0.1                                    ann @ example.io | 12:34:56 "},
           {12, "", " ⠅⠅ kavro v1"},
       }) {
    FakeShell f;
    set_clock(f.shell);
    // Rows with empty badges open no window, so they also cover the header of a shell without
    // windows.
    if (*badges) f.open(ViewKind::Plots).badges = badges;
    EXPECT_EQ(render(f.shell, width, 14)[0], row) << width << " " << badges;
  }
}

TEST(ShellFrame, WelcomeScreenWithoutWindows) {
  FakeShell f;
  set_clock(f.shell);
  f.shell.command.open_line();
  f.shell.command.text = "quit";
  const auto lines = render(f.shell, 80, 30);
  // The rows are joined so that a text is found wherever it is placed on the screen.
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_THAT(all, ::testing::HasSubstr("— Message of the Day —"));
  EXPECT_THAT(all, ::testing::HasSubstr("Ctrl+O → Launch application"));
  EXPECT_THAT(all, ::testing::HasSubstr("Ctrl+C → Close window / Quit"));
  EXPECT_THAT(all, ::testing::HasSubstr("? → Help: all keys and commands"));
  EXPECT_THAT(all, ::testing::HasSubstr("Press Ctrl+O to launch an application"));
  EXPECT_THAT(all, ::testing::HasSubstr(banner_lines()[0]));
  // The clock and the frame rate take 8 columns each, which leaves 64 blanks of the 80.
  EXPECT_EQ(lines[28], " [12:34]" + std::string(64, ' ') + "FPS: 60 ");
  EXPECT_EQ(trimmed(lines[29]), "");  // the command line is not drawn without a window
}

TEST(ShellFrame, BannerIsSixLinesOf49Characters) {
  for (const auto& line : banner_lines()) EXPECT_EQ(platform::text::char_count(line), 49u) << line;
}

TEST(ShellFrame, PromptShowsLabelTextAndCursorCell) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots);
  f.shell.command.open_line();
  f.shell.command.text = "help";
  f.shell.command.cursor = 4;
  tui::Buffer buf(tui::Rect{0, 0, 30, 5});
  tui::Frame frame(buf, buf.area());
  draw_shell(frame, f.shell);
  EXPECT_EQ(trimmed(tui::to_lines(buf)[4]), " : help");
  // Column 0 is blank, the label stands at 1 and the text starts at 3, so a cursor after the four
  // letters of "help" falls on column 7.
  EXPECT_EQ(buf.cell(1, 4)->fg, kAccent);
  EXPECT_EQ(buf.cell(7, 4)->bg, tui::Color::White);  // the blank after the text
  EXPECT_EQ(buf.cell(7, 4)->fg, tui::Color::Black);

  // The command line has to be closed first, so that the last row is free for the view's own
  // prompt.
  f.shell.command.close();
  auto& view = *f.views.back();
  view.prompt = view_contract::SearchPrompt{"abc", "search:", 1};
  // A new buffer, so that no cell of the first drawing can satisfy the checks below.
  buf = tui::Buffer(tui::Rect{0, 0, 30, 5});
  tui::Frame frame2(buf, buf.area());
  draw_shell(frame2, f.shell);
  EXPECT_EQ(trimmed(tui::to_lines(buf)[4]), " search: abc");
  // "search:" fills columns 1 to 7 and the text starts at 9, so cursor 1 is column 10.
  EXPECT_EQ(buf.cell(10, 4)->bg, tui::Color::White);  // "b" under the cursor
}

TEST(ShellFrame, LauncherOverlay) {
  FakeShell f;
  set_clock(f.shell);
  f.shell.launcher.open_launcher();
  const auto lines = render(f.shell, 72, 24);
  const std::vector<std::string> expected = {
      "    ┌ Launch ──────────────────────────────────────────────────────┐",
      "    │Launch Application                                            │",
      "    │> _                                                           │",
      "    │                                                              │",
      "    │ Explorer — Browse the Kavro API                              │",
      "    │ Plots — Visualisations, activity and sharing                 │",
  };
  // The box is 16 rows high and centred in 24, so its top border is on row 4 and its bottom border
  // on row 19.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(trimmed(lines[4 + i]), expected[i]) << i;
  EXPECT_EQ(trimmed(lines[18]), "    │Tab/C-j down S-Tab/C-k up Enter select Esc cancel             │");
  EXPECT_EQ(trimmed(lines[19]), "    └──────────────────────────────────────────────────────────────┘");
}

TEST(ShellFrame, LauncherSelectedRowAndDimmedBackdrop) {
  FakeShell f;
  set_clock(f.shell);
  f.shell.launcher.open_launcher();
  tui::Buffer buf(tui::Rect{0, 0, 72, 24});
  tui::Frame frame(buf, buf.area());
  draw_shell(frame, f.shell);
  // Row 8 is the fifth row of the box, the first entry, which is selected when the launcher opens.
  const tui::Cell* selected = buf.cell(10, 8);
  EXPECT_EQ(selected->bg, kBarBackground);
  EXPECT_TRUE(selected->modifier.contains(tui::Modifier::BOLD));
  EXPECT_NE(buf.cell(0, 0)->bg, kBarBackground);  // the header lies dimmed behind
  // The dimmed background is an RGB colour; checking its kind avoids tying the test to one shade.
  EXPECT_EQ(buf.cell(0, 0)->bg.kind, tui::ColorKind::Rgb);
}

TEST(ShellFrame, LauncherNeedsEightRows) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots);
  f.shell.launcher.open_launcher();
  // One row too few: the launcher stays open in the shell's state, but no part of it is drawn.
  for (const auto& line : render(f.shell, 72, 7)) EXPECT_EQ(line.find("Launch"), std::string::npos);
}

TEST(ShellFrame, RenamePrompt) {
  FakeShell f;
  set_clock(f.shell);
  f.open(ViewKind::Plots);
  f.shell.rename.open_with("ab");
  const auto lines = render(f.shell, 50, 11);
  // The box measures 40 by 5 and is centred in 50 by 11, hence column 5 and row 3.
  EXPECT_EQ(trimmed(lines[3]), "     ┌ Rename Window ───────────────────────┐");
  EXPECT_EQ(trimmed(lines[4]), "     │ab                                    │");
  EXPECT_EQ(trimmed(lines[6]), "     │a-z 0-9 - /  Enter confirm  Esc cancel│");
  EXPECT_EQ(trimmed(lines[7]), "     └──────────────────────────────────────┘");
}

}  // namespace
}  // namespace kavro::shell::draw
