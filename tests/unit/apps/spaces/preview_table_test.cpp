/*
 * Checks how a file's content becomes a preview and how transfers are presented before and after
 * they run. Delimited text goes from a guessed separator to records and then to a boxed table. The
 * dialog tests draw into an off-screen buffer, change state through keys or recorded outcomes,
 * draw again and search the joined rows for text. Drawing also updates the preview: it stores the
 * page size and clamps the scroll, so the tests draw before they press a key that moves by pages.
 */
#include "apps/spaces/preview_table.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/dialogs.hpp"
#include "support/keys.hpp"
#include "support/screen.hpp"

namespace kavro::apps::spaces::preview_table {
namespace {

using kavro::test::key;

using Records = std::vector<std::vector<std::string>>;

// Joins the spans and drops their styles, so a table line can be compared as plain text however it
// is split into colours.
std::string text_of(const platform::tui::Line& line) {
  std::string out;
  for (const auto& s : line.spans) out += s.content;
  return out;
}

// The separator seen most often outside quotes on the first line wins. A tie goes against the
// comma, as in "a,b;c", and a line without a separator falls back to it. In the last case the
// first line has two commas against one semicolon outside the quotes; the semicolons of the second
// line do not count.
TEST(PreviewTable, DelimiterSniffing) {
  struct Case {
    const char* first_line;
    char want;
  } cases[] = {
      {"a;b;c,d", ';'}, {"a,b;c", ';'}, {"a|b,c", '|'}, {"abc", ','}, {"a\tb,c", '\t'},
      {"\"x,y\",z", ','},  // one comma outside quotes
      {"\"a;\"\"b\";c,d,e\nx;y;z;w", ','},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_delimiter(c.first_line), c.want) << c.first_line;
  // The extension beats the content: the text holds a comma, but a TSV name still gives a tab.
  EXPECT_EQ(delimiter_for("a,b", "x.TSV"), '\t');
  EXPECT_EQ(delimiter_for("a,b", "x.psv"), '|');
  EXPECT_EQ(delimited_kind("x.tab"), "TSV");
  EXPECT_EQ(delimited_kind("x.csv"), "CSV");
  EXPECT_TRUE(is_delimited_path("dir/Data.CSV"));
  // An extension needs a name before it, so neither a bare ".csv" nor a plain "csv" counts as a
  // delimited file.
  EXPECT_FALSE(is_delimited_path(".csv"));
  EXPECT_FALSE(is_delimited_path("csv"));
}

TEST(PreviewTable, Records) {
  // Both line ending styles close a record, and the final one does not start another, empty
  // record.
  EXPECT_EQ(read_records("a,b\r\nc,d\r\n", ','), (Records{{"a", "b"}, {"c", "d"}}));
  // A blank line is kept as a record with one empty field, so rows below it keep their numbers.
  EXPECT_EQ(read_records("a\n\nb", ','), (Records{{"a"}, {""}, {"b"}}));
  // Inside quotes the separator and the line feed are data, and a doubled quote stands for one
  // quote.
  EXPECT_EQ(read_records("\"x,\"\"y\"\"\nz\",w", ','), (Records{{"x,\"y\"\nz", "w"}}));
  // A quote opens a quoted field only at the field's start; later on it is an ordinary character.
  EXPECT_EQ(read_records("ab\"c,d", ','), (Records{{"ab\"c", "d"}}));
  EXPECT_TRUE(read_records("", ',').empty());
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "x,";
  // Width and height are both capped, so a huge file yields a bounded table instead of an error.
  EXPECT_EQ(read_records(wide, ',')[0].size(), kMaxFields);
  std::string tall;
  for (int i = 0; i < 2100; ++i) tall += "r\n";
  EXPECT_EQ(read_records(tall, ',').size(), kMaxRecords);
}

// A digit is needed on at least one side of the point and after an exponent mark. The words for
// infinity and not-a-number count in mixed case too.
TEST(PreviewTable, Numbers) {
  for (const char* yes : {"1e3", "NaN", ".5", "5.", "-2", "+1.5E-3", "Infinity", "inf"}) EXPECT_TRUE(is_number(yes)) << yes;
  for (const char* no : {"-", "", "1e", "e3", "1.2.3", "0x10", "."}) EXPECT_FALSE(is_number(no)) << no;
}

TEST(PreviewTable, Layout) {
  std::string csv = "a,b,c,d,e\n";
  for (int i = 1; i <= 12; ++i) csv += "1,2,3,4,5\n";
  const auto lines = table_lines(csv, "t.csv");
  // One header and twelve rows make 13 records; the top, middle and bottom rules add 3. That puts
  // data row n at index n + 2, so row 12 is lines[14].
  ASSERT_EQ(lines.size(), 13u + 3u);
  EXPECT_TRUE(text_of(lines[0]).starts_with("┌────┬")) << text_of(lines[0]);
  EXPECT_TRUE(text_of(lines.back()).starts_with("└"));
  EXPECT_TRUE(text_of(lines[14]).starts_with("│ 12 ")) << text_of(lines[14]);
  // Row numbers take two columns because the last one is 12. Numeric cells are aligned right in a
  // column at least four wide.
  EXPECT_EQ(text_of(lines[3]), "│  1 │    1 │    2 │    3 │    4 │    5 │");
  EXPECT_EQ(text_of(table_lines("", "x.csv")[0]), " Empty delimited file ");
  const auto one = table_lines("only", "x.csv");
  EXPECT_EQ(text_of(one[1]), "│ # │ only │");
  const auto cut = table_lines("h\n" + std::string(40, 'x'), "x.csv");
  // A cell is cut to 32 columns: 31 characters of the text and the ellipsis.
  EXPECT_EQ(text_of(cut[3]), "│ 1 │ " + std::string(31, 'x') + "… │");
}

TEST(PreviewWindow, Geometry) {
  using platform::tui::Rect;
  // One column and one row below the smallest screen there is no window at all, so callers have to
  // handle the empty result.
  EXPECT_FALSE(preview_window(Rect{0, 0, 87, 13}).has_value());
  // The window leaves four columns and three rows free on each side: 88 - 8 = 80 and 14 - 6 = 8.
  // On a large screen it stops at 110 by 34 and is centred, so x is (200 - 110) / 2 = 45 and y is
  // (60 - 34) / 2 = 13.
  EXPECT_EQ(*preview_window(Rect{0, 0, 88, 14}), (Rect{4, 3, 80, 8}));
  EXPECT_EQ(*preview_window(Rect{0, 0, 200, 60}), (Rect{45, 13, 110, 34}));
}

TEST(PreviewDialog, ScrollsClampAndPositionText) {
  PreviewDialog d;
  d.path = "notes.txt";
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(50, 'x') + "\n";
  d.set_text(text, false);
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, 118, 38});
  // Beyond the end on purpose: the draw clamps it. A 118x38 screen gives a 110x32 window, and its
  // border leaves 108x30 for text, so 100 lines allow a scroll of at most 100 - 30 = 70.
  d.page.scroll = 95;
  draw_preview(buf, buf.area(), d);
  EXPECT_EQ(d.page.page_width, 108u);
  EXPECT_EQ(d.page.page_height, 30u);
  EXPECT_EQ(d.page.scroll, 70u);
  EXPECT_NE(test::joined(test::rows_of(buf)).find("71–100/100 · col 1–50/50"), std::string::npos);
  EXPECT_EQ(preview_key(d, key(U'$')), PreviewKey::Handled);
  EXPECT_EQ(d.page.scroll_x, 0u) << "content narrower than the viewport";

  // "t" only switches a delimited file.
  const platform::tui::KeyEvent t = key(U't');
  // The key is consumed even where it has no effect, so it does not fall through to the view
  // behind.
  EXPECT_EQ(preview_key(d, t), PreviewKey::Handled);
  EXPECT_FALSE(d.raw);
  d.path = "x.csv";
  preview_key(d, t);
  EXPECT_TRUE(d.raw);
  EXPECT_EQ(preview_key(d, key(U'q')), PreviewKey::Close);
}

// A large file's preview moves at once, whatever the key, and settles to the colours of
// the whole file highlighted in one go.
TEST(PreviewDialog, LargeFilesMoveAtOnceAndSettleToTheWholeHighlighting) {
  using platform::tui::KeyCode;
  using platform::tui::KeyEvent;
  struct Case {
    const char* name;
    int lines;
    KeyEvent key;
    // Jumping to the end gives the line count minus 30, so 1500 becomes 1470. A page down moves
    // 29, keeping one line of the old page in view.
    int first;  // the first line number shown after the key
  };
  // The window at 118x38 shows 30 lines.
  const Case cases[] = {
      {"G in a short file", 50, key(U'G'), 20},
      {"G far past the first screen", 1500, key(U'G'), 1470},
      {"End", 1500, key(platform::tui::Key::End), 1470},
      {"a page down", 1500, key(platform::tui::Key::PageDown), 29},
  };
  for (const Case& c : cases) {
    std::string text;
    // Each line carries its own number, so finding its text on the screen shows exactly which
    // lines are visible.
    for (int i = 0; i < c.lines; ++i) text += "v" + std::to_string(i) + " = f(" + std::to_string(i) + ")  # n\n";
    PreviewDialog d;
    d.path = "big.py";
    d.set_text(text, false);
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 118, 38});
    // This first draw tells the dialog its page height, from which the key then works out how far
    // to move.
    draw_preview(buf, buf.area(), d);
    EXPECT_EQ(preview_key(d, c.key), PreviewKey::Handled) << c.name;
    // Without the reset, text left from the first draw could satisfy the searches below.
    buf.reset();
    draw_preview(buf, buf.area(), d);
    const std::string screen = test::joined(test::rows_of(buf));
    // Checks the first and the last line of the window; the check after the loop makes sure the
    // window ends there.
    for (int line : {c.first, c.first + 29}) {
      const std::string expected = "v" + std::to_string(line) + " = f(" + std::to_string(line) + ")";
      EXPECT_NE(screen.find(expected), std::string::npos) << c.name << ": " << expected << "\n" << screen;
    }
    EXPECT_EQ(screen.find("v" + std::to_string(c.first + 30) + " = "), std::string::npos) << c.name;

    ASSERT_TRUE(d.text_render && d.text_render->code);
    // Finishes the pending colouring now, so the comparison does not depend on timing.
    d.text_render->code->settle();
    EXPECT_FALSE(d.colouring());
    const common::ui::HighlightedText whole = common::ui::highlight_text(text, "big.py");
    // Compares every 97th line as a sample, 16 of the 1500, against highlighting done in one go.
    for (std::size_t i = 0; i < whole.lines.size(); i += 97) EXPECT_EQ(d.shown().line(i), whole.lines[i]) << c.name << i;
  }
}

TEST(OperationDialog, OutcomesByKey) {
  OperationDialog d(OperationKind::Download, {{"a", "/a", "/tmp/a", false}, {"b", "/b", "/tmp/b", true}}, "SPACE  @x/y",
                    "LOCAL  /tmp");
  d.started = true;
  EXPECT_TRUE(d.pending());
  d.record_outcome("a", std::nullopt);
  // An outcome for an unknown key is dropped. Two outcomes have arrived for two items by now, but
  // b still has none, so the dialog is not settled.
  d.record_outcome("zz", std::string("dropped"));
  EXPECT_FALSE(d.settled());
  // A failure settles its item just as a success does, and its message is drawn in the dialog.
  d.record_outcome("b", std::string("Could not write /tmp/b"));
  EXPECT_TRUE(d.settled());
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, 100, 30});
  draw_operation(buf, buf.area(), d);
  const std::string screen = test::joined(test::rows_of(buf));
  EXPECT_NE(screen.find("DOWNLOAD TO LOCAL"), std::string::npos) << screen;
  EXPECT_NE(screen.find("2 items"), std::string::npos) << screen;
  EXPECT_NE(screen.find("✓  FILE  /a  →  /tmp/a"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Could not write /tmp/b"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter/q close"), std::string::npos) << screen;
}

// Each item that takes the place of a local file says so before anything is sent; the
// others show their destination alone.
TEST(OperationDialog, ItemsThatReplaceAFileSaySo) {
  OperationDialog d(OperationKind::Download,
                    {{"a", "/a", "/tmp/a", false, true}, {"b", "/b", "/tmp/b", false, false}, {"c", "/c", "/tmp/c", true, false}},
                    "SPACE  @x/y", "LOCAL  /tmp");
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, 100, 30});
  draw_operation(buf, buf.area(), d);
  const std::string screen = test::joined(test::rows_of(buf));
  EXPECT_NE(screen.find("FILE  /a  →  replaces /tmp/a"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FILE  /b  →  /tmp/b"), std::string::npos) << screen;
  EXPECT_NE(screen.find("DIR   /c  →  /tmp/c"), std::string::npos) << screen;

  // A folder's local files are learnt from the space: until then the dialog says it is
  // checking and cannot start; then each file it replaces is named below the folder.
  d.checking = 4;
  buf = platform::tui::Buffer(platform::tui::Rect{0, 0, 100, 30});
  draw_operation(buf, buf.area(), d);
  EXPECT_NE(test::joined(test::rows_of(buf)).find("Checking which local files the download replaces"), std::string::npos);
  EXPECT_FALSE(d.ready());
  // The answer carries the same number as the check the dialog waits for. It is accepted, and the
  // dialog becomes ready to start.
  EXPECT_TRUE(d.take_check(4, {{"c", {"/tmp/c/sales.csv"}}, {"a", {"/tmp/a"}}}, std::nullopt));
  EXPECT_TRUE(d.ready());
  buf = platform::tui::Buffer(platform::tui::Rect{0, 0, 100, 30});
  draw_operation(buf, buf.area(), d);
  const std::string checked = test::joined(test::rows_of(buf));
  EXPECT_NE(checked.find("DIR   /c  →  /tmp/c"), std::string::npos) << checked;
  EXPECT_NE(checked.find("replaces /tmp/c/sales.csv"), std::string::npos) << checked;
  EXPECT_NE(checked.find("CONFIRM TRANSFER"), std::string::npos) << checked;
}

// At 60x20 the paths of a transfer do not fit: each loses its start behind "…", so the
// folder it goes into and the file's name stay in sight; none is cut silently.
TEST(OperationDialog, NarrowPathsKeepTheirEnds) {
  struct Case {
    OperationKind kind;
    std::vector<OperationItem> items;
    std::string source, destination;
    // Pieces of text that must all appear on the drawn screen, with the ellipsis where a start was
    // cut off.
    std::vector<std::string> shown;
  };
  const std::string local = "/home/someone/projects/kavro-demo/workspace";
  // An upload puts the destination first with the arrow pointing left, a download puts the source
  // first. Short paths such as /notes/report.md stay whole, and the cut can fall inside a folder
  // name, as in "…orkspace/sales.csv".
  const std::vector<Case> cases{
      {OperationKind::Upload,
       {{local + "/report.md", local + "/report.md", "/notes/report.md", false}},
       "LOCAL  " + local,
       "SPACE  @demo/notebooks:/notes",
       {"SPACE DESTINATION", "… @demo/notebooks:/notes", "…ts/kavro-demo/workspace",
        "·  FILE  /notes/report.md  ←  …o/workspace/report.md"}},
      {OperationKind::Download,
       {{"data/very/deep/folder/sales.csv", "/data/very/deep/folder/sales.csv", local + "/sales.csv", false}},
       "SPACE  @demo/notebooks",
       "LOCAL  " + local,
       {"SPACE SOURCE", "SPACE  @demo/notebooks", "…ts/kavro-demo/workspace",
        "·  FILE  …p/folder/sales.csv  →  …orkspace/sales.csv"}},
  };
  for (const Case& c : cases) {
    OperationDialog d(c.kind, c.items, c.source, c.destination);
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 60, 20});
    draw_operation(buf, buf.area(), d);
    const std::string screen = test::joined(test::rows_of(buf));
    for (const std::string& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
}

}  // namespace
}  // namespace kavro::apps::spaces::preview_table
