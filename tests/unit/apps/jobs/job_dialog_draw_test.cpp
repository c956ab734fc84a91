/*
 * Draws the job dialog into in-memory cell buffers and checks what lands there: its size, text and
 * colours. A test builds a JobDialog with open_create or open_edit, sets its fields directly
 * instead of sending keys, and calls draw or draw_chains_pane on a Buffer of a chosen size. The
 * result is read back through frame_of, rows_in and find, which turn cells into a rectangle,
 * strings or a position. Colour checks start from a position given by find, or from fixed cells
 * when the pane fills the buffer. The tests share no state, so each sets up the loading flags and
 * focus it depends on.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/jobs/job_dialog.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::jobs::job_dialog {
namespace {

namespace tui = platform::tui;
namespace palette = view_contract::palette;
using tui::Buffer;
using tui::Rect;

// The outer frame drawn into the buffer: its first "┌" and the corners it closes with.
std::optional<Rect> frame_of(const Buffer& buf) {
  // The scan goes row by row from the top left, so the dialog's own corner is met before that of
  // the grammar pane nested inside it.
  const Rect a = buf.area();
  for (std::uint16_t y = a.y; y < a.y + a.height; ++y) {
    for (std::uint16_t x = a.x; x < a.x + a.width; ++x) {
      if (buf.cell(x, y)->symbol != "┌") continue;
      // Both searches stop at the last column or row of the buffer. A frame whose closing corner
      // is missing therefore comes back reaching the edge, not as nullopt.
      std::uint16_t right = x;
      while (right + 1 < a.x + a.width && buf.cell(right, y)->symbol != "┐") ++right;
      std::uint16_t bottom = y;
      while (bottom + 1 < a.y + a.height && buf.cell(x, bottom)->symbol != "└") ++bottom;
      // Both ends belong to the frame, hence the + 1: corners at columns 55 and 144 make a width
      // of 90.
      return Rect{x, y, static_cast<std::uint16_t>(right - x + 1), static_cast<std::uint16_t>(bottom - y + 1)};
    }
  }
  // Reached when the buffer holds no "┌" at all, which is how the size test sees that nothing was
  // drawn.
  return std::nullopt;
}

// The rows of the buffer's part inside `r`, blanks at their ends dropped.
std::vector<std::string> rows_in(const Buffer& buf, Rect r) {
  std::vector<std::string> out;
  for (std::uint16_t y = r.y; y < r.y + r.height; ++y) {
    std::string line;
    // A symbol can take several bytes, as the border glyphs do, so a line's byte length is not its
    // width in cells.
    for (std::uint16_t x = r.x; x < r.x + r.width; ++x) line += buf.cell(x, y)->symbol;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Where `text` starts on the screen (first match, row by row).
std::optional<tui::Position> find(const Buffer& buf, std::string_view text) {
  // The match is made within one row at a time, so a text that wraps over two rows is not found.
  const auto rows = test::rows_of(buf);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::size_t at = rows[y].find(text);
    if (at == std::string::npos) continue;
    // Columns: count the characters before the byte offset.
    std::size_t column = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted. In "│A" the bar takes three
    // bytes, so "A" at byte 3 gives column 1. The sum equals the cell column as long as each
    // character fills one cell.
    for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(rows[y][i]) & 0xC0) != 0x80;
    return tui::Position{static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(y)};
  }
  return std::nullopt;
}

// A create dialog past its repository loading. Runtime 0 shows the grammar pane, 1 an extract
// repository, and 2 both an extract and a render repository.
JobDialog created(std::uint8_t runtime) {
  JobDialog d = open_create("me");
  d.repos_loading = false;
  d.runtime = runtime;
  return d;
}

// The width is the area's less 2, at most 90: 22 gives 20, 80 gives 78 and 200 gives 90, while 21
// would leave 19 and nothing is drawn. With room to spare the height depends on the runtime: 32,
// 27 or 28 rows. A three-line message adds two rows to the 27, so its first line fits into the
// rows already there.
TEST(JobDialogDraw, SizeFollowsTheAreaTheRuntimeAndTheMessage) {
  struct Case {
    std::uint16_t width, height;
    std::uint8_t runtime;
    std::optional<std::string> message;
    std::optional<std::pair<int, int>> size;
  };
  const std::string three_lines = "first\nsecond\nthird";
  for (const Case& c : std::vector<Case>{
           {21, 60, 0, std::nullopt, std::nullopt},
           {22, 60, 0, std::nullopt, std::pair{20, 32}},
           {200, 60, 0, std::nullopt, std::pair{90, 32}},
           {200, 60, 1, std::nullopt, std::pair{90, 27}},
           {200, 60, 2, std::nullopt, std::pair{90, 28}},
           {120, 29, 1, std::nullopt, std::pair{90, 27}},
           {200, 60, 1, three_lines, std::pair{90, 29}},  // two rows more
           {200, 13, 1, std::nullopt, std::nullopt},       // 11 rows: too low
           {200, 14, 1, std::nullopt, std::pair{90, 12}},
           // 80x24 leaves the view 21 rows: the margin goes where the rows need it.
           {80, 21, 0, std::nullopt, std::pair{78, 21}},
           {80, 21, 1, std::nullopt, std::pair{78, 19}},
       }) {
    JobDialog d = created(c.runtime);
    d.error = c.message;
    Buffer buf(Rect{0, 0, c.width, c.height});
    draw(buf, buf.area(), d);
    const auto frame = frame_of(buf);
    // Names the case in a failure, since the loop runs them all under one test.
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " runtime " +
                             std::to_string(c.runtime);
    // No expected size means the area is too small, and then not even a border may appear.
    if (!c.size) {
      EXPECT_FALSE(frame) << what;
      continue;
    }
    ASSERT_TRUE(frame) << what;
    EXPECT_EQ(std::pair(int(frame->width), int(frame->height)), *c.size) << what;
    // The dialog is centred: 90 columns in 200 start at (200 - 90) / 2 = 55.
    EXPECT_EQ(frame->x, (c.width - frame->width) / 2) << what;
  }
}

// At the classic 80x24 (21 rows for the view) every runtime's dialog, created or edited,
// is drawn whole: its buttons and keys too.
TEST(JobDialogDraw, AClassicTerminalHoldsEveryRow) {
  // Editing swaps the heading line and the first button, so both states are tried for each
  // runtime.
  for (std::uint8_t runtime = 0; runtime < 3; ++runtime) {
    for (const bool editing : {false, true}) {
      JobDialog d = created(runtime);
      d.editing = editing;
      const std::string what = fmt::format("runtime {}{}", runtime, editing ? ", edited" : "");
      Buffer buf(Rect{0, 0, 80, 21});
      // fits must agree with what draw then shows: a yes here promises the buttons and the key
      // line on the screen.
      EXPECT_TRUE(fits(buf.area(), d)) << what;
      draw(buf, buf.area(), d);
      const std::string screen = test::joined(test::rows_of(buf));
      for (const char* shown : {editing ? "[SAVE]" : "[CREATE]", "[CANCEL]", "SCHEDULE", "VISIBILITY", "Esc cancel"}) {
        EXPECT_NE(screen.find(shown), std::string::npos) << what << ": " << shown << "\n" << screen;
      }
      // A row less than the compact layout needs.
      constexpr std::uint16_t kShort[] = {19, 16, 17};
      // The compact layout thus needs 20, 17 and 18 rows for runtimes 0, 1 and 2. fits is stricter
      // than draw, which still puts a 12-row frame into a 14-row area for runtime 1.
      EXPECT_FALSE(fits(Rect{0, 0, 80, kShort[runtime]}, d)) << what;
    }
  }
}

// With 60 rows available the fields are separated by rules. The grammar is left empty, so the pane
// shows its example instead of a text.
TEST(JobDialogDraw, RoomyChainsDialogSnapshot) {
  JobDialog d = created(0);
  d.id.replace("nightly");
  // The field is one row high: the tab is drawn as a blank and the line break as " ↵ ", while the
  // stored text keeps both.
  d.description.replace("two\tlines\nhere");
  d.schedule.replace("0 3 * * *");
  d.focus = Name;
  Buffer buf(Rect{0, 0, 200, 60});
  draw(buf, buf.area(), d);
  const auto frame = frame_of(buf);
  ASSERT_TRUE(frame);
  // The raw string ends in a line break after the bottom border because joined ends the last row
  // with one too. Any change to spacing, labels or hints in the dialog has to be made here as
  // well.
  EXPECT_EQ(test::joined(rows_in(buf, *frame)), R"(┌ CREATE JOB ────────────────────────────────────────────────────────────────────────────┐
│                                                                                        │
│  Create a job, define its work, then schedule or trigger it                            │
│   ID  nightly                                                                          │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│   NAME                                                                                 │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│   SUMMARY                                                                              │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│   DESCRIPTION  two lines ↵ here                                                        │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│   TYPE   ◀ CHAINS ▶  Compose jobs with the Chains grammar                              │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│  ┌ CHAINS GRAMMAR ──────────────────────────────────────────────────────────────────┐  │
│  │A <- @kavro/extract                                                               │  │
│  │B <- @kavro/render                                                                │  │
│  │                                                                                  │  │
│  │A -> B                                                                            │  │
│  │                                                                                  │  │
│  └ Enter edit · Shift-E editor ─────────────────────────────────────────────────────┘  │
│   SCHEDULE  0 3 * * *                                                                  │
│  ────────────────────────────────────────────────────────────────────────────────────  │
│   ENABLED     ● ENABLED  Space / Enter toggle                                          │
│   VISIBILITY  ○ PRIVATE  Space / Enter toggle                                          │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                [CREATE]        [CANCEL]                                │
│   Tab / Ctrl-j,k fields  ·  Enter open / activate  ·  Shift-E editor  ·  Esc cancel    │
│                                                                                        │
└────────────────────────────────────────────────────────────────────────────────────────┘
)");
}

// In 30 rows the rules between the fields go, the labels share one column, and the open list sits
// directly below the field it belongs to.
TEST(JobDialogDraw, CompactPdfDialogWithThePickerOpen) {
  JobDialog d = open_edit([] {
    domain::jobs::records::JobRow r;
    r.owner = "me";
    r.id = "report";
    r.name = "Report";
    r.job_type = "pdf";
    r.mine = true;
    return r;
  }());
  // open_edit starts with the configuration still loading. Clearing the flag gives the picture of
  // a dialog ready for use.
  d.config_loading = false;
  d.repos_loading = false;
  // Seven options against a list of five: "zeta" and "eta" must not show in the snapshot.
  for (const char* r : {"alpha", "beta", "Gamma", "delta", "epsilon", "zeta", "eta"}) {
    d.repo_options.push_back({r, std::string("@me/") + r + " · Shown · repo"});
  }
  d.focus = Render;
  d.mode = Mode::RepoPicker;
  // The index counts from 0, so the "›" mark belongs on the second row, @me/beta.
  d.pick = 1;
  Buffer buf(Rect{0, 0, 100, 30});
  draw(buf, buf.area(), d);
  const auto frame = frame_of(buf);
  ASSERT_TRUE(frame);
  EXPECT_EQ(test::joined(rows_in(buf, *frame)), R"(┌ EDIT JOB ──────────────────────────────────────────────────────────────────────────────┐
│                                                                                        │
│  @me/report  ·  ID and run history are preserved                                       │
│   ID             report                                                                │
│   NAME           Report                                                                │
│   SUMMARY                                                                              │
│   DESCRIPTION                                                                          │
│   TYPE            ◀ PDF ▶  Legacy PDF runtime · requires f_jobs                        │
│   EXTRACT REPO                                                                    ▾    │
│   RENDER REPO                                                                     ▲    │
│  │   @me/alpha · Shown · repo                                                       │  │
│  │ › @me/beta · Shown · repo                                                        │  │
│  │   @me/Gamma · Shown · repo                                                       │  │
│  │   @me/delta · Shown · repo                                                       │  │
│  │   @me/epsilon · Shown · repo                                                     │  │
│  │                                                                                  │  │
│  └──────────────────────────────────────────────────────────────────────────────────┘  │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                                                                        │
│                                 [SAVE]        [CANCEL]                                 │
│        ↑↓ / Ctrl-j,k select  ·  type to filter  ·  Enter confirm  ·  Esc close         │
│                                                                                        │
└────────────────────────────────────────────────────────────────────────────────────────┘
)");
  // The match starts at the "›" itself, so these colours are those of the row's marker cell.
  const auto picked = find(buf, "› @me/beta");
  ASSERT_TRUE(picked);
  EXPECT_EQ(buf.cell(picked->x, picked->y)->bg, palette::kPicked);
  EXPECT_EQ(buf.cell(picked->x, picked->y)->fg, tui::Color::White);
}

// The text in the repository field doubles as the search query, so the test filters by replacing
// that text. The pick stays on 0, which is why the first remaining row carries the mark.
TEST(JobDialogDraw, PickerRowsFollowTheQuery) {
  JobDialog d = created(1);
  d.repo_options = {{"build", "@me/build · Build · repo"}, {"@ann/docs", "@ann/docs · Docs · repo"}};
  d.focus = Extract;
  d.mode = Mode::RepoPicker;
  struct Case {
    const char* typed;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  for (const Case& c : std::vector<Case>{
           {"", {"› @me/build · Build · repo", "@ann/docs · Docs · repo"}, {}},
           {"DOCS", {"› @ann/docs · Docs · repo"}, {"@me/build"}},  // capitals match lower case
           {"ANN/", {"› @ann/docs"}, {"@me/build"}},
           {"nothing", {"No matching repositories · custom refs are accepted"}, {"@me/build"}},
       }) {
    // A fresh buffer per query below keeps rows of the previous drawing from satisfying a search.
    d.extract_repo.replace(c.typed);
    Buffer buf(Rect{0, 0, 120, 40});
    draw(buf, buf.area(), d);
    for (const auto& s : c.shown) EXPECT_TRUE(find(buf, s)) << c.typed << ": " << s;
    for (const auto& s : c.hidden) EXPECT_FALSE(find(buf, s)) << c.typed << ": " << s;
  }
  // The query is still "nothing" here, so the loading line is checked with no candidate to show.
  d.repos_loading = true;
  Buffer buf(Rect{0, 0, 120, 40});
  draw(buf, buf.area(), d);
  EXPECT_TRUE(find(buf, "Loading repositories…"));
}

// Walks one edited dialog through loading and saving, then a new dialog through a focused field.
// The buffer is replaced before each drawing so that old cells cannot match.
TEST(JobDialogDraw, FieldsStatesAndColours) {
  // An edited job: the ID is muted and has no cursor even when focused.
  JobDialog d = open_edit([] {
    domain::jobs::records::JobRow r;
    r.owner = "me";
    r.id = "nightly";
    r.mine = true;
    return r;
  }());
  d.focus = Id;
  Buffer buf(Rect{0, 0, 120, 40});
  draw(buf, buf.area(), d);
  EXPECT_TRUE(find(buf, "@me/nightly  ·  ID and run history are preserved"));
  auto at = find(buf, "ID  nightly");
  ASSERT_TRUE(at) << test::joined(test::rows_of(buf));
  // "ID" and two blanks take four cells, so + 4 is the "n" of nightly.
  EXPECT_EQ(buf.cell(at->x + 4, at->y)->fg, palette::kMuted);
  // The seven letters end at + 10, so + 11 is the cell just behind the text, where a cursor at its
  // end would be.
  EXPECT_EQ(buf.cell(at->x + 11, at->y)->bg, palette::kField) << "no cursor cell";
  EXPECT_TRUE(find(buf, "Loading job configuration…"));

  // Saving: the button is dark grey and the spinner line wins over the message.
  d.config_loading = false;
  // The error is set together with saving to show which of the two gets the line.
  d.saving = true;
  d.error = "Job ID is required";
  d.focus = Save;
  buf = Buffer(Rect{0, 0, 120, 40});
  draw(buf, buf.area(), d);
  EXPECT_TRUE(find(buf, "Saving job…"));
  EXPECT_FALSE(find(buf, "Job ID is required"));
  at = find(buf, "[SAVE]");
  ASSERT_TRUE(at);
  // The button has the focus, yet saving decides its colour.
  EXPECT_EQ(buf.cell(at->x, at->y)->fg, tui::Color::DarkGray);

  // A focused new field: the cursor cell on the accent, the text before it white.
  JobDialog e = created(0);
  e.description.replace("a\nb\tc");
  // Offset 1 is the line break itself. It is drawn as three cells, " ↵ ", and the cursor covers
  // the first of them, the blank at + 1.
  e.description.cursor = 1;
  e.focus = Description;
  buf = Buffer(Rect{0, 0, 120, 40});
  draw(buf, buf.area(), e);
  at = find(buf, "a ↵ b c");
  ASSERT_TRUE(at) << "one line, breaks and tabs shown";
  EXPECT_EQ(buf.cell(at->x, at->y)->fg, tui::Color::White);
  EXPECT_EQ(buf.cell(at->x + 1, at->y)->bg, palette::kAccent);
  EXPECT_EQ(buf.cell(at->x + 1, at->y)->fg, palette::kPanel);
  // A new dialog starts private and enabled, as nothing above touched the switches.
  EXPECT_TRUE(find(buf, "○ PRIVATE  Space / Enter toggle"));
  EXPECT_TRUE(find(buf, "● ENABLED  Space / Enter toggle"));
}

// Calls the pane's drawing directly on a 30 by 12 buffer. The border takes one cell on each side,
// which leaves 28 columns and 10 rows for text, so the cell coordinates below are fixed.
TEST(JobDialogDraw, ChainsPaneShowsTheExampleTheTextOrTheEditor) {
  // Line breaks must be kept in this field, since the scrolling checks below rely on a text of 40
  // lines.
  TextField field{.options = {.limit = 8192, .breaks = view_contract::widgets::LineBreaks::Keep}};
  Buffer buf(Rect{0, 0, 30, 12});
  draw_chains_pane(buf, buf.area(), field, false, false);
  auto rows = test::rows_of(buf);
  EXPECT_EQ(rows[0], "┌ CHAINS GRAMMAR ────────────┐");
  EXPECT_EQ(rows[1], "│A <- @kavro/extract         │");
  // Row 3 is the blank line of the example, between the two definitions and the chain.
  EXPECT_EQ(rows[4], "│A -> B                      │");
  EXPECT_EQ(rows[11], "└ Enter edit · Shift-E editor┘");
  EXPECT_TRUE(buf.cell(1, 1)->modifier.contains(tui::Modifier::ITALIC));
  EXPECT_TRUE(buf.cell(1, 1)->modifier.contains(tui::Modifier::DIM)) << "a hint, not text";
  EXPECT_EQ(buf.cell(1, 1)->fg, palette::kMuted);

  buf = Buffer(Rect{0, 0, 30, 12});
  draw_chains_pane(buf, buf.area(), field, true, true);
  rows = test::rows_of(buf);
  // The example must vanish while editing, or it would look like text already entered.
  EXPECT_EQ(rows[1], "│                            │") << "editing an empty grammar: the cursor alone";
  EXPECT_EQ(buf.cell(1, 1)->bg, palette::kAccent);
  EXPECT_EQ(buf.cell(0, 0)->fg, palette::kAccent);

  // The cursor on line 30 of an area 10 rows high: lines 21 to 30, the cursor last.
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + (i < 40 ? "\n" : "");
  field.replace(text);
  field.cursor = text.find("line 30") + 7;
  buf = Buffer(Rect{0, 0, 30, 12});
  draw_chains_pane(buf, buf.area(), field, true, true);
  rows = test::rows_of(buf);
  EXPECT_EQ(rows[1], "│line 21                     │");
  EXPECT_EQ(rows[10], "│line 30                     │");
  // Column 8 is the left border plus seven letters, and row 10 is the last one inside the border.
  EXPECT_EQ(buf.cell(8, 10)->bg, palette::kAccent);
  EXPECT_EQ(rows[11], "└ Enter newline · Esc close ·┘");

  // A long line scrolls sideways to keep the cursor on the last column.
  field.replace(std::string(40, 'a') + "b");
  buf = Buffer(Rect{0, 0, 30, 12});
  draw_chains_pane(buf, buf.area(), field, true, true);
  // The text has 41 characters and the cursor stands behind the last. One of the 28 columns goes
  // to the cursor, so the last 27 characters show, 26 times "a" and the "b", and 14 are scrolled
  // out on the left.
  EXPECT_EQ(test::rows_of(buf)[1], "│" + std::string(26, 'a') + "b │");
}

}  // namespace
}  // namespace kavro::apps::jobs::job_dialog
