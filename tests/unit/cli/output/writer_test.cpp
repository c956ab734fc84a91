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
