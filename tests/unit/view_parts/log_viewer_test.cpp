/*
 * Tests of a terminal log viewer: how it counts lines and cells, where it scrolls, what it draws
 * and how it asks for a log. Tests give the text with set_text, then press keys or draw into an
 * in-memory buffer and search its rows for expected strings. Scroll limits depend on the page
 * size, so a test sets that by hand or renders before it presses a key that needs it. In an 80x24
 * buffer the body is 70 cells wide, the figure behind the sideways offsets of the drawn tests.
 */
#include "view_parts/log_viewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/tui/terminal.hpp"
#include "support/keys.hpp"
#include "support/screen.hpp"

namespace kavro::view_parts {
namespace {

namespace tui = platform::tui;

using kavro::test::key;

// Joins "line N" with line breaks, so lines(1, 500, false) makes exactly 500 lines. With
// final_newline set, the viewer would count one more, the empty piece after the last break.
std::string lines(int from, int to, bool final_newline) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    text += "line " + std::to_string(i);
    if (i < to || final_newline) text += '\n';
  }
  return text;
}

// A final break opens one more, empty line, so "a\nb\n" counts 3, while the empty text has no
// lines at all. Carriage returns before a break add no width: "abc\r\r\n" is 3 cells wide. The two
// characters of 日本 take two cells each, giving 4.
TEST(LogViewer, RecountsLinesAndWidths) {
  struct Case {
    const char* text;
    std::uint64_t lines;
    std::uint64_t width;
  };
  for (const Case& c : std::vector<Case>{{"", 0, 0}, {"a\nb\n", 3, 1}, {"abc\r\r\nxy", 2, 3}, {"日本\n", 2, 4}}) {
    LogViewer v;
    v.text = c.text;
    v.recount();
    EXPECT_EQ(v.line_count, c.lines) << c.text;
    EXPECT_EQ(v.max_width, c.width) << c.text;
  }
}

// Nothing is drawn here, so page_height is set by hand. The greatest scroll is the line count less
// that height: 500 - 20 = 480, then 600 - 20 = 580.
TEST(LogViewer, OpensAtTheEndFollowsTheTailAndKeepsAPlaceReadAbove) {
  LogViewer v;
  v.page.page_height = 20;
  v.set_text(lines(1, 500, false));
  EXPECT_EQ(v.page.scroll, 480u) << "lines 481 to 500 show";
  v.set_text(lines(1, 600, false));
  EXPECT_EQ(v.page.scroll, 580u) << "at the end, the end is followed";
  // One line up from 580 leaves the end, which is what stops the next set_text from following it.
  v.handle_scroll_key(key(tui::Key::Up));
  v.set_text(lines(1, 700, false));
  EXPECT_EQ(v.page.scroll, 579u) << "scrolled up, the place is kept";
  // The kept place, 579, lies past the end of 100 lines, so it falls back to the greatest scroll,
  // 100 - 20.
  v.set_text(lines(1, 100, false));
  EXPECT_EQ(v.page.scroll, 80u) << "clamped to a shorter text";
  EXPECT_FALSE(v.loading);
  EXPECT_TRUE(v.fetched_at.has_value());
}

// The viewer asks for its own log, on opening and on R, through the owner's sender; a
// backend that takes no more requests shows the owner's words at once.
// A log opens at its last line and a reload at the end follows the new last line,
// whatever the lines' widths: a line wider than the body takes a row for the sideways
// scrollbar, and a wide character two cells of the width.
TEST(LogViewer, OpensAtItsLastLineAndFollowsNewLinesWhateverTheirWidth) {
  struct Case {
    const char* name;
    std::string fifth_line;  // the rest are "line N"
    std::size_t rows;        // lines the 80x24 dialog's body shows
    std::size_t widest;      // cells
  };
  // Forty characters of two cells each: 40 would fit the 70-cell body, 80 do not. Comparing
  // characters with columns would leave out the scrollbar and show 13 rows, not 12.
  const std::string cjk_within_chars = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "日";
    return s;
  }();
  const std::vector<Case> cases{
      {"narrow", "line 5", 13, 8},
      {"wider than the body", std::string(100, 'x'), 12, 100},
      {"CJK, fewer characters than the body has columns but more cells", cjk_within_chars, 12, 80},
  };
  // The odd line is the fifth, far above the rows shown at the end. It still sets the width of the
  // whole text, and so can cost a row without being in view.
  const auto text = [](const Case& c, int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i == 5 ? c.fifth_line : "line " + std::to_string(i)) + (i < count ? "\n" : "");
    return out;
  };
  for (const Case& c : cases) {
    LogViewer v;
    v.target = {"job", "me", "nightly", "running", "", std::nullopt};
    v.loading = true;
    tui::Buffer buf(tui::Rect{0, 0, 80, 24});
    tui::Frame frame(buf, buf.area());
    v.render(frame, buf.area());  // loading: drawn before the text arrives
    for (const int count : {301, 310}) {
      v.set_text(text(c, count));
      v.render(frame, buf.area());
      const std::string all = test::joined(test::rows_of(buf));
      // For 310 narrow lines and 13 rows this is "298–310 / 310  ·  col 1 / 8", since 310 - 13 + 1
      // = 298. With one row given to the scrollbar the range starts at 299.
      const std::string position = fmt::format("{}–{} / {}  ·  col 1 / {}", count - c.rows + 1, count, count, c.widest);
      EXPECT_NE(all.find(position), std::string::npos) << c.name << "\n" << all;
      // Checked apart from the position, which could be right while the scrollbar covered the last
      // line.
      EXPECT_NE(all.find(fmt::format("│line {}", count)), std::string::npos) << c.name << ": the last line shows\n" << all;
    }
  }
}

// The sideways offset and the drawing count the same cells: a line of wide characters
// scrolls to its end.
TEST(LogViewer, ALineOfWideCharactersScrollsToItsEnd) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "日";
  line += "end";
  LogViewer v;
  v.target = {"job", "me", "nightly", "running", "", std::nullopt};
  tui::Buffer buf(tui::Rect{0, 0, 80, 24});
  tui::Frame frame(buf, buf.area());
  v.render(frame, buf.area());
  v.set_text(line);
  EXPECT_EQ(v.max_width, 123u);
  v.render(frame, buf.area());
  // $ goes to the last offset that still fills the 70-cell body. The line has 60 * 2 + 3 = 123
  // cells, so that is 123 - 70 = 53, shown as column 54 because columns count from 1.
  v.handle_scroll_key(key(U'$'));
  EXPECT_EQ(v.page.scroll_x, 53u);
  v.render(frame, buf.area());
  const std::string all = test::joined(test::rows_of(buf));
  // Offset 53 cuts the 27th wide character, which holds cells 52 and 53. The row is then one
  // blank, 33 whole characters and "end": 1 + 66 + 3 = 70, so "end" touches the right border.
  EXPECT_NE(all.find("日日end│"), std::string::npos) << all;
  EXPECT_NE(all.find("col 54 / 123"), std::string::npos) << all;
  // Column 54 is the right half of a wide character: it shows blank, the rest in place.
  EXPECT_NE(all.find("│ 日日"), std::string::npos) << all;
}

TEST(LogViewer, AsksForItsOwnLogAndSaysWhenItCannot) {
  // The viewer lives in an optional because closing means emptying it: overlay is given the
  // optional itself, and q resets it. Nothing may go through viewer-> after that.
  std::optional<LogViewer> viewer{LogViewer{}};
  viewer->target.owner = "ada";
  viewer->target.name = "nightly";
  viewer->unavailable = "Job log service is unavailable";
  std::vector<std::string> asked;
  bool backend_up = true;
  // Notes the label asked for and returns whether the request was taken. backend_up is captured by
  // reference, so changing it below changes the answer of the sender already installed.
  viewer->send = [&](const LogTarget& target) {
    asked.push_back(target.label());
    return backend_up;
  };

  viewer->request();
  EXPECT_EQ(asked, std::vector<std::string>{"@ada/nightly"});
  EXPECT_TRUE(viewer->loading);
  // Leaves an error for the refresh to clear; without it the later check that error is empty would
  // prove nothing.
  viewer->set_error("HTTP 500");

  view_contract::Overlay layer = overlay(viewer);
  layer.keys(tui::Event{key(U'R')});
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(viewer->loading);
  EXPECT_FALSE(viewer->error) << "a new request clears the last error";

  // The sender is still called, so asked grows to 3, but its false leaves loading off and puts the
  // unavailable text in error.
  backend_up = false;
  layer.keys(tui::Event{key(U'R')});
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_FALSE(viewer->loading);
  EXPECT_EQ(viewer->error, "Job log service is unavailable");

  layer.keys(tui::Event{key(U'q')});
  EXPECT_FALSE(viewer.has_value());
}

// 30 lines on a page of 10 allow scroll up to 20, and 50 cells on a page of 20 allow scroll_x up
// to 30.
TEST(LogViewer, ScrollKeysStayWithinBounds) {
  LogViewer v;
  v.page.page_height = 10;
  v.page.page_width = 20;
  v.set_text(std::string(50, 'x') + "\n" + lines(1, 29, false));
  ASSERT_EQ(v.line_count, 30u);
  // set_text opened the log at its end, 20. Starting from 0 makes the first step, G, really move.
  v.page.scroll = 0;
  struct Step {
    tui::Event event;
    std::uint64_t y, x;
  };
  // Each step starts where the one before it ended. PageUp and PageDown move 9, one less than the
  // page, so a line stays in view; Ctrl-D and Ctrl-U move half a page, 5. Sideways, h and Ctrl-L
  // move 4, and H and L half the width, 10. Down at 20, Right at 30 and Left at 0 test the limits:
  // they change nothing and still count as Handled.
  const std::vector<Step> steps{
      {key(U'G'), 20, 0},           {key(tui::Key::Down), 20, 0}, {key(tui::Key::PageUp), 11, 0},
      {key(U'g'), 0, 0},            {key(tui::Key::PageDown), 9, 0}, {key(U'd', tui::key_mod::CONTROL), 14, 0},
      {key(U'u', tui::key_mod::CONTROL), 9, 0}, {key(U'$'), 9, 30},  {key(tui::Key::Right), 9, 30},
      {key(U'h'), 9, 26},           {key(U'H'), 9, 16},            {key(U'b', tui::key_mod::CONTROL), 9, 6},
      {key(U'0'), 9, 0},            {key(tui::Key::Left), 9, 0},  {key(U'L'), 9, 10},
      {key(U'l', tui::key_mod::CONTROL), 9, 14}, {key(tui::Key::Up), 8, 14},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(v.handle_scroll_key(steps[i].event), LogViewer::KeyOutcome::Handled) << i;
    EXPECT_EQ(v.page.scroll, steps[i].y) << i;
    EXPECT_EQ(v.page.scroll_x, steps[i].x) << i;
  }
  EXPECT_EQ(v.handle_scroll_key(key(U'R')), LogViewer::KeyOutcome::Reload);
  EXPECT_EQ(v.handle_scroll_key(key(U'q')), LogViewer::KeyOutcome::Close);
  EXPECT_EQ(v.handle_scroll_key(key(tui::Key::Esc)), LogViewer::KeyOutcome::Close);
}

TEST(LogViewer, DrawsHeaderPositionAndOnlyWhenThereIsRoom) {
  LogViewer v;
  v.target = {"run", "me", "job", "failed", "2024-01-01", std::string("r1")};
  v.set_text("a\r\r\nb\n");
  {
    // When there is too little width the viewer draws nothing, not even a cut border, so each cell
    // must still hold a blank. 60 columns are enough in the footer test below.
    tui::Buffer small(tui::Rect{0, 0, 55, 30});
    tui::Frame frame(small, small.area());
    v.render(frame, small.area());
    bool any = false;
    for (const auto& cell : small.content()) any = any || cell.symbol != " ";
    EXPECT_FALSE(any) << "55 columns are too few";
  }
  tui::Buffer buf(tui::Rect{0, 0, 80, 24});
  tui::Frame frame(buf, buf.area());
  v.render(frame, buf.area());
  std::vector<std::string> rows;
  for (std::uint16_t y = 0; y < 24; ++y) {
    std::string line;
    for (std::uint16_t x = 0; x < 80; ++x) line += buf.cell(x, y)->symbol;
    rows.push_back(line);
  }
  std::string all;
  for (const auto& r : rows) all += r + "\n";
  EXPECT_NE(all.find(" RUN LOG @me/job · r1  ● LOADED"), std::string::npos) << all;
  // For a run, this row names the job it belongs to, so JOB stands beside SCOPE RUN.
  EXPECT_NE(all.find(" JOB @me/job   SCOPE RUN   STATUS failed"), std::string::npos) << all;
  EXPECT_NE(all.find("/v1/users/me/code/jobs/job/runs/r1/log"), std::string::npos);
  EXPECT_NE(all.find(" STARTED 2024-01-01"), std::string::npos);
  EXPECT_NE(all.find("1–3 / 3  ·  col 1 / 1"), std::string::npos) << all;
}

TEST(LogViewer, AVisualResourceLogKeepsItsColours) {
  LogViewer v;
  v.target = {"plot", "me", "chart", "public", "", std::nullopt};
  // Turns escape sequences into cell styles. The last viewer in this test leaves it unset and
  // shows plain text.
  v.colour = true;
  v.page.page_height = 20;
  v.set_text("plain \x1b[31mred\x1b[0m end\n\x1b[1;32mgreen\nstill green\x1b[0m\n");
  EXPECT_EQ(v.line_count, 4u) << "the piece after the final line break counts";
  EXPECT_EQ(v.max_width, 13u) << "escape sequences take no columns";
  tui::Buffer buf(tui::Rect{0, 0, 80, 24});
  tui::Frame frame(buf, buf.area());
  v.render(frame, buf.area());
  std::vector<std::string> rows;
  for (std::uint16_t y = 0; y < 24; ++y) {
    std::string line;
    for (std::uint16_t x = 0; x < 80; ++x) line += buf.cell(x, y)->symbol;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  // The body starts below the header and the rule.
  std::size_t body = 0;
  while (body < rows.size() && rows[body].find("plain red end") == std::string::npos) ++body;
  ASSERT_LT(body, rows.size());
  // The dialog is 72 wide at x 4; its body starts inside the border.
  const std::size_t x = 5;
  EXPECT_NE(rows[body].find("│plain red end "), std::string::npos) << rows[body];
  const auto* red = buf.cell(static_cast<std::uint16_t>(x + 6), static_cast<std::uint16_t>(body));
  EXPECT_EQ(red->symbol, "r");
  EXPECT_EQ(red->fg, tui::Color::Red);
  const auto* plain = buf.cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(body));
  EXPECT_EQ(plain->symbol, "p");
  EXPECT_NE(plain->fg, tui::Color::Red);
  // Two rows below the first is "still green". That line has no opening sequence of its own, so
  // green and bold must come from the line before.
  const auto* green = buf.cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(body + 2));
  EXPECT_EQ(green->symbol, "s") << "the colour carries over the line break";
  EXPECT_EQ(green->fg, tui::Color::Green);
  EXPECT_TRUE(green->modifier.contains(tui::Modifier::BOLD));

  // Scrolled sideways, the styles stay with their characters.
  LogViewer wide;
  wide.target = v.target;
  wide.colour = true;
  // 100 green cells and "tail" make 104, and $ scrolls to 104 - 70 = 34. Of the green cells 100 -
  // 34 = 66 remain, from x to x + 65, and the t of "tail" follows at x + 66.
  wide.set_text("\x1b[32m" + std::string(100, 'g') + "\x1b[0mtail");
  EXPECT_EQ(wide.max_width, 104u);
  tui::Buffer wide_buf(tui::Rect{0, 0, 80, 24});
  tui::Frame wide_frame(wide_buf, wide_buf.area());
  wide.render(wide_frame, wide_buf.area());
  wide.handle_scroll_key(key(U'$'));
  EXPECT_EQ(wide.page.scroll_x, 34u);
  wide.render(wide_frame, wide_buf.area());
  // The row found in the first buffer serves here too, because target and screen size are the same
  // and the header is as tall.
  const auto row = static_cast<std::uint16_t>(body);
  EXPECT_EQ(wide_buf.cell(static_cast<std::uint16_t>(x), row)->fg, tui::Color::Green);
  EXPECT_EQ(wide_buf.cell(static_cast<std::uint16_t>(x + 66), row)->symbol, "t");
  EXPECT_NE(wide_buf.cell(static_cast<std::uint16_t>(x + 66), row)->fg, tui::Color::Green);

  // A job's log shows the same text as it is, its escape sequences never reaching the
  // screen, nor counted in its width.
  LogViewer plain_viewer;
  plain_viewer.target = v.target;
  plain_viewer.set_text("a\x1b[31mb");
  EXPECT_EQ(plain_viewer.max_width, 2u);
  tui::Buffer plain_buf(tui::Rect{0, 0, 80, 24});
  tui::Frame plain_frame(plain_buf, plain_buf.area());
  plain_viewer.render(plain_frame, plain_buf.area());
  EXPECT_NE(test::joined(test::rows_of(plain_buf)).find("│ab "), std::string::npos) << test::joined(test::rows_of(plain_buf));
}

// The key hints beside the position keep whole hints at every width, a blank before the
// position.
TEST(LogViewer, TheFooterDropsWholeHints) {
  LogViewer v;
  v.target = {"run", "me", "job", "failed", "2024-01-01", std::string("r1")};
  v.set_text("a\nb\n");
  const std::vector<std::string> hints{"Esc close", "R refresh", "↑↓/jk lines", "←→/hl columns", "H/L half-screen",
                                       "PgUp/PgDn page"};
  for (const std::uint16_t width : {60, 80, 120}) {
    tui::Buffer buf(tui::Rect{0, 0, width, 24});
    tui::Frame frame(buf, buf.area());
    v.render(frame, buf.area());
    std::string footer;
    for (std::uint16_t y = 0; y < 24 && footer.empty(); ++y) {
      std::string line;
      for (std::uint16_t x = 0; x < width; ++x) line += buf.cell(x, y)->symbol;
      if (line.find("col 1 / 1") != std::string::npos) footer = line;
    }
    ASSERT_FALSE(footer.empty()) << width;
    std::string before = footer.substr(0, footer.find("1–3 / 3"));
    ASSERT_TRUE(before.ends_with(" ")) << width << ": " << footer;
    while (before.ends_with(" ")) before.pop_back();
    // With the blanks gone, the text has to end in a complete hint. Had the last one been cut to
    // "R refr", no hint would match.
    EXPECT_TRUE(std::ranges::any_of(hints, [&](const std::string& h) { return before.ends_with(h); }))
        << width << ": " << footer;
    EXPECT_NE(before.find("Esc close"), std::string::npos) << width << ": " << footer;
  }
}

// The title's word and the log's address follow the target's kind: a resource kind's row
// names its word and its place in the resource tree, a job's run is a run of its job, and an
// owner that brings its own address keeps it.
TEST(LogViewer, EachKindsWordAndAddressComeFromItsKind) {
  struct Case {
    const char* kind;
    std::optional<std::string> run;
    std::optional<std::string> endpoint;
    const char* word;
    const char* address;
  };
  const Case cases[] = {
      {"plot", std::nullopt, std::nullopt, "PLOT", "/v1/users/me/vis/plots/x/log"},
      {"grid", std::nullopt, std::nullopt, "GRID", "/v1/users/me/vis/grids/x/log"},
      {"mail", std::nullopt, std::nullopt, "MAIL", "/v1/users/me/vis/mails/x/log"},
      {"doc", std::nullopt, std::nullopt, "DOC", "/v1/users/me/vis/docs/x/log"},
      {"job", std::nullopt, std::nullopt, "JOB", "/v1/users/me/code/jobs/x/log"},
      {"run", std::string("r1"), std::nullopt, "RUN", "/v1/users/me/code/jobs/x/runs/r1/log"},
      {"computer", std::nullopt, std::string("/v1/users/me/code/computers/x/files/log"), "COMPUTER",
       "/v1/users/me/code/computers/x/files/log"},
  };
  for (const Case& c : cases) {
    LogViewer v;
    v.target = {c.kind, "me", "x", "public", "", c.run};
    // Where the endpoint has a value, that is the address shown. Without one, the address is built
    // from kind, owner and name, and a run id adds runs/r1 before /log.
    v.target.endpoint = c.endpoint;
    EXPECT_EQ(v.target.kind_word(), c.word) << c.kind;
    tui::Buffer buf(tui::Rect{0, 0, 100, 24});
    tui::Frame frame(buf, buf.area());
    v.render(frame, buf.area());
    std::string all;
    for (const std::string& row : kavro::test::rows_of(buf)) all += row + "\n";
    EXPECT_NE(all.find(std::string(" ") + c.word + " LOG @me/x"), std::string::npos) << c.kind << "\n" << all;
    EXPECT_NE(all.find(std::string(" ENDPOINT ") + c.address), std::string::npos) << c.kind << "\n" << all;
  }
}

}  // namespace
}  // namespace kavro::view_parts
