#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "cli/output.hpp"

namespace out = kavro::cli::output;

namespace {

// An in-memory file that the writers can be pointed at.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("kavro-output-test", MFD_CLOEXEC)) {}
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const {
    std::string content;
    char buffer[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(fd_, buffer, sizeof buffer, offset)) > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return content;
  }

 private:
  int fd_;
};

out::TableColumn column(std::string title, std::string_view key) {
  out::TableColumn c;
  c.title = std::move(title);
  c.key = key;
  return c;
}

std::string rule(std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width; ++i) text += "\xE2\x95\x8C";
  return text;
}

std::vector<out::TableRow> sample_rows(std::size_t count) {
  std::vector<out::TableRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i].set("id", "row-" + std::to_string(i));
    rows[i].set("status", i % 2 ? "ready" : "failed");
  }
  return rows;
}

}  // namespace

TEST(OutputLines, HeaderSeparatorAndRows) {
  auto status = column("Status", "status");
  status.color = out::kColourPalette.green;
  status.align = out::Align::Right;
  auto mark = column("", "mark");
  mark.no_gap = true;
  mark.blank_rule = true;
  std::vector<out::TableRow> rows(1);
  rows[0].set("id", "abc");
  rows[0].set("status", "ok");
  rows[0].set("mark", "*");
  auto layout = out::layout_columns(rows, {mark, column("Id", "id"), status}, 80);
  ASSERT_TRUE(layout.has_value());
  const auto& colour = out::kColourPalette;
  EXPECT_EQ(out::header_line(*layout, colour), "\x1b[1m Id   Status\x1b[0m\n");
  EXPECT_EQ(out::separator_line(*layout), " " + rule(3) + "  " + rule(6) + "\n");
  // Unshaded: the coloured cell is closed with the default foreground.
  EXPECT_EQ(out::row_line(rows[0], 1, *layout, true, colour), "*abc  \x1b[92m    ok\x1b[39m\n");
  // Shaded: the row starts with the stripe; a coloured cell ends with reset and the stripe again.
  EXPECT_EQ(out::row_line(rows[0], 0, *layout, true, colour),
            "\x1b[48;5;234m*abc  \x1b[92m    ok\x1b[0m\x1b[48;5;234m\x1b[0m\n");
  // Colours off: the callers' column colours come from the same empty palette.
  auto plain_layout = *layout;
  plain_layout.columns[2].color = out::kPlainPalette.green;
  EXPECT_EQ(out::row_line(rows[0], 0, plain_layout, true, out::kPlainPalette), "*abc      ok\n");
  EXPECT_EQ(out::header_line(*layout, out::kPlainPalette), " Id   Status\n");
}

TEST(OutputPrintTable, WritesTheSameLinesAsTheLineFunctions) {
  auto rows = sample_rows(5000);  // well past one 64 KiB buffer
  std::vector<out::TableColumn> columns{column("Id", "id"), column("Status", "status")};
  columns[1].color = out::kColourPalette.red;
  MemoryFile file;
  ASSERT_TRUE(out::print_table(rows, columns, 40, true, out::kColourPalette, file.fd()).has_value());

  auto layout = out::layout_columns(rows, columns, 40);
  ASSERT_TRUE(layout.has_value());
  std::string expected = out::header_line(*layout, out::kColourPalette) + out::separator_line(*layout);
  for (std::size_t i = 0; i < rows.size(); ++i) expected += out::row_line(rows[i], i, *layout, true, out::kColourPalette);
  EXPECT_EQ(file.text(), expected);
}

TEST(OutputPrintTable, StripedWithoutColoursHasNoEscapes) {
  auto rows = sample_rows(10);
  MemoryFile file;
  ASSERT_TRUE(out::print_table(rows, {column("Id", "id"), column("Status", "status")}, 80, true, out::kPlainPalette,
                               file.fd()).has_value());
  std::string text = file.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\n')), "Id     Status");
}

TEST(OutputPrintTable, NothingAtAllWhenEveryColumnIsDropped) {
  auto rows = sample_rows(3);
  auto id = column("Id", "id");
  id.drop_priority = 1;
  MemoryFile file;
  ASSERT_TRUE(out::print_table(rows, {id}, 0, false, out::kColourPalette, file.fd()).has_value());
  EXPECT_EQ(file.text(), "");
  ASSERT_TRUE(out::print_table({}, {column("Id", "id")}, 80, false, out::kPlainPalette, file.fd()).has_value());
  EXPECT_EQ(file.text(), "Id\n\xE2\x95\x8C\xE2\x95\x8C\n");
}

// The reader going away is success, whether or not SIGPIPE is ignored (here it is not:
// the test runs with the default disposition, which would kill it on a raw write).
TEST(OutputPrintTable, ClosedReaderIsQuietSuccess) {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  ASSERT_EQ(current.sa_handler, SIG_DFL);
  auto rows = sample_rows(20000);
  std::vector<out::TableColumn> columns{column("Id", "id"), column("Status", "status")};

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ::close(ends[0]);
  EXPECT_TRUE(out::print_table(rows, columns, 80, false, out::kPlainPalette, ends[1]).has_value());
  ::close(ends[1]);

  // Like `| head -1`: the reader takes the first line, then leaves.
  ASSERT_EQ(pipe(ends), 0);
  std::string first_line;
  std::thread reader([&] {
    char c;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') first_line += c;
    ::close(ends[0]);
  });
  auto result = out::print_table(rows, columns, 80, false, out::kPlainPalette, ends[1]);
  reader.join();
  ::close(ends[1]);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(first_line, "Id         Status");

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // no signal left behind
}

TEST(OutputPrintTable, OtherWriteFailuresAreReturned) {
  int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  auto result = out::print_table(sample_rows(2), {column("Id", "id")}, 80, false, out::kPlainPalette, read_only);
  ::close(read_only);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().value(), EBADF);

  auto names = out::print_lines(std::vector<std::string>{"a"}, -1);
  ASSERT_FALSE(names.has_value());
}

TEST(OutputNames, IdentifierLists) {
  std::vector<out::NamedRow> rows{{"alice", "plot-1"}, {"", "plot-2"}};
  MemoryFile plain;
  ASSERT_TRUE(out::print_names(rows, plain.fd()).has_value());
  EXPECT_EQ(plain.text(), "plot-1\nplot-2\n");
  MemoryFile owned;
  ASSERT_TRUE(out::print_owner_names(rows, owned.fd()).has_value());
  EXPECT_EQ(owned.text(), "@alice/plot-1\nplot-2\n");
  MemoryFile lines;
  ASSERT_TRUE(out::print_lines(std::vector<std::string>{"x", "", "y"}, lines.fd()).has_value());
  EXPECT_EQ(lines.text(), "x\n\ny\n");
  MemoryFile empty;
  ASSERT_TRUE(out::print_names({}, empty.fd()).has_value());
  EXPECT_EQ(empty.text(), "");
}

// A table kept in one text buffer writes exactly what the same rows write as TableRows:
// cell texts, widths measured over every row, cells of unknown keys left out, columns
// without cells, and a key shown by two columns.
TEST(OutputPrintTable, FlatCellsWriteWhatRowsWrite) {
  std::vector<out::TableRow> rows(4);
  rows[0].set("id", "plot-1");
  rows[0].set("name", "\x1b[92mgreen\x1b[39m name that is long");
  rows[0].set("status", "ok");
  rows[1].set("id", "表示-2");
  rows[1].set("name", "e\xCC\x81t\xC3\xA9");
  rows[1].set("extra", "not a column");
  rows[2].set("status", "failed");
  rows[3].set("id", "");
  rows[3].set("name", std::string(300, 'n'));

  auto status = column("Status", "status");
  status.color = out::kColourPalette.red;
  status.align = out::Align::Right;
  auto name = column("Name", "name");
  name.shrink = 1;
  auto again = column("Name again", "name");
  again.drop_priority = 1;
  again.align = out::Align::Centre;
  const std::vector<out::TableColumn> columns{column("Id", "id"), name, status, column("None", "missing"), again};

  struct Case {
    std::size_t width;
    bool striped;
    const out::Palette* palette;
  };
  const Case cases[] = {{400, false, &out::kPlainPalette}, {400, true, &out::kColourPalette},
                        {60, true, &out::kColourPalette},  {30, false, &out::kPlainPalette},
                        {12, true, &out::kColourPalette},  {0, false, &out::kPlainPalette}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::string_view> keys;
    for (const auto& col : columns) keys.push_back(col.key);
    keys.push_back("unused");
    out::TableCells flat(keys);
    for (const auto& row : rows) flat.add_row(row);
    ASSERT_EQ(flat.size(), rows.size());

    MemoryFile from_rows;
    MemoryFile from_flat;
    ASSERT_TRUE(out::print_table(rows, columns, c.width, c.striped, *c.palette, from_rows.fd()).has_value());
    ASSERT_TRUE(out::print_table(flat, columns, c.width, c.striped, *c.palette, from_flat.fd()).has_value());
    EXPECT_EQ(from_flat.text(), from_rows.text());
  }
}

TEST(OutputTableCells, CellsByRowAndKey) {
  out::TableCells flat({"a", "b"});
  flat.add_row();
  flat.set("b", "bee");
  flat.set("a", "ay");
  flat.set("b", "bee again");  // replaces
  flat.set("c", "dropped");
  flat.add_row();
  flat.set("a", "second");
  EXPECT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat.get(0, 0), "ay");
  EXPECT_EQ(flat.get(0, 1), "bee again");
  EXPECT_EQ(flat.get(1, 0), "second");
  EXPECT_EQ(flat.get(1, 1), "");
  EXPECT_EQ(flat.slot_of("b"), std::optional<std::size_t>(1));
  EXPECT_EQ(flat.slot_of("c"), std::nullopt);

  out::TableCells no_rows({"a"});
  no_rows.set("a", "before any row");  // nowhere to go
  EXPECT_EQ(no_rows.size(), 0u);
}

// Cells written in place: appended to the table's text and closed as a cell of the last
// row or of an earlier one; a cell of no key the table has leaves nothing behind.
TEST(OutputTableCells, CellsWrittenInPlace) {
  out::TableCells flat({"a", "b"});
  auto put = [&](std::size_t row, std::size_t slot, std::string_view text) {
    const std::size_t begin = flat.text_end();
    flat.open_cell() += text;
    flat.close_cell(row, slot, begin);
  };
  flat.add_row();
  put(0, 0, "first a");
  flat.add_row();
  put(1, 1, "second b");
  put(0, 1, "first b, later");  // an earlier row
  put(1, 1, "second b again");  // replaces
  const std::size_t before = flat.text_end();
  put(1, 2, "no such key");
  put(5, 0, "no such row");
  EXPECT_EQ(flat.text_end(), before);
  EXPECT_EQ(flat.get(0, 0), "first a");
  EXPECT_EQ(flat.get(0, 1), "first b, later");
  EXPECT_EQ(flat.get(1, 0), "");
  EXPECT_EQ(flat.get(1, 1), "second b again");
  const std::size_t begin = flat.text_end();
  flat.open_cell() += "last row";
  flat.close_cell(0, begin);
  EXPECT_EQ(flat.get(1, 0), "last row");
  for (std::size_t row : {0u, 1u, 2u}) {  // asking ahead changes nothing, even past the end
    flat.prefetch_cells(row);
    flat.prefetch_texts(row);
  }
  EXPECT_EQ(flat.get(0, 1), "first b, later");
}

// Rows added in one order and shown in another write what the rows in the shown order
// write: the stripes follow the written lines, not the order the rows were added in.
TEST(OutputPrintTable, FlatCellsShownInAnotherOrder) {
  const auto rows = sample_rows(7);
  const std::vector<std::size_t> order{3, 0, 6, 1, 5, 2, 4};
  std::vector<out::TableRow> shown;
  for (std::size_t i : order) shown.push_back(rows[i]);
  out::TableCells flat({"id", "status"});
  for (const auto& row : rows) flat.add_row(row);
  flat.show_in_order(order);

  std::vector<out::TableColumn> columns{column("Id", "id"), column("Status", "status")};
  columns[1].color = out::kColourPalette.red;
  MemoryFile expected;
  MemoryFile written;
  ASSERT_TRUE(out::print_table(shown, columns, 80, true, out::kColourPalette, expected.fd()).has_value());
  ASSERT_TRUE(out::print_table(flat, columns, 80, true, out::kColourPalette, written.fd()).has_value());
  EXPECT_EQ(written.text(), expected.text());
}
