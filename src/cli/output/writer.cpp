#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "cli/output/detail.hpp"
#include "cli/output/sink.hpp"
#include "platform/os.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::output {
namespace detail {
namespace {

// write(2) that cannot raise SIGPIPE: the signal is blocked for this thread during the
// call and one that the call itself raised is taken back, so a closed pipe shows as EPIPE
// whether or not the process ignores SIGPIPE.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  ssize_t written = ::write(fd, data, size);
  int saved = errno;
  // A reader that leaves while a write is under way raises SIGPIPE even when part of the
  // text got through and the call returns its count, so what is taken back is whatever
  // the call raised, not only with EPIPE.
  if (!was_pending) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return written;
}

}  // namespace

OutputSink::OutputSink(int fd) : fd_(fd) {
  buffer_.reserve(kCapacity);
  if (fd_ == STDOUT_FILENO) {
    flockfile(stdout);
    locked_stdio_ = true;
    std::fflush(stdout);
  }
}

OutputSink::~OutputSink() {
  flush();
  if (locked_stdio_) funlockfile(stdout);
}

void OutputSink::write(std::string_view text) {
  if (stopped_) return;
  if (text.size() > kCapacity - buffer_.size()) {
    flush();
    if (stopped_) return;
    if (text.size() >= kCapacity) {
      write_through(text);
      return;
    }
  }
  buffer_.append(text);
}

void OutputSink::flush() {
  if (!stopped_ && !buffer_.empty()) write_through(buffer_);
  buffer_.clear();
}

void OutputSink::write_through(std::string_view text) {
  // Descriptor 1 holds /dev/null in place of a standard output that was closed.
  if (fd_ == STDOUT_FILENO && !stopped_ && !text.empty() && platform::os::standard_output_closed()) {
    stopped_ = true;
    error_ = std::error_code(EBADF, std::generic_category());
    return;
  }
  while (!text.empty() && !stopped_) {
    ssize_t n = write_no_sigpipe(fd_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    stopped_ = true;
    // The reader of the output went away: there is nobody left to tell.
    if (n < 0 && errno == EPIPE) return;
    error_ = std::error_code(n < 0 ? errno : EIO, std::generic_category());
  }
}

IoResult OutputSink::result() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace detail

IoResult print_table(std::span<const TableRow> rows, std::vector<TableColumn> columns, std::size_t width,
                     bool striped, const Palette& palette, int fd) {
  detail::OutputSink sink(fd);
  auto layout = layout_columns(rows, std::move(columns), width);
  if (!layout) return sink.result();

  std::string line;
  detail::append_header_line(line, *layout, palette);
  detail::append_separator_line(line, *layout);
  sink.write(line);
  for (std::size_t i = 0; i < rows.size() && !sink.stopped(); ++i) {
    line.clear();
    detail::append_row_line(line, rows[i], i, *layout, striped, palette);
    sink.write(line);
    // The first row shows at once; the rest go out in full buffers.
    if (i == 0) sink.flush();
  }
  sink.flush();
  return sink.result();
}

IoResult print_table(const TableCells& rows, std::vector<TableColumn> columns, std::size_t width, bool striped,
                     const Palette& palette, int fd) {
  detail::OutputSink sink(fd);
  auto layout = layout_columns(rows, std::move(columns), width);
  if (!layout) return sink.result();
  std::vector<std::size_t> slots;
  slots.reserve(layout->columns.size());
  for (const auto& column : layout->columns) slots.push_back(rows.slot_of(column.key).value_or(rows.keys().size()));

  std::string line;
  detail::append_header_line(line, *layout, palette);
  detail::append_separator_line(line, *layout);
  sink.write(line);
  // Rows shown in another order than made are read from all over the table: their cells
  // are asked of memory 16 rows ahead, their texts 8 rows ahead (bench_filter_table, jobs,
  // 100,000 rows: 103 ms with, 109 ms without; medians of 5 alternating rounds, ranges
  // 102-108 and 108-117 ms; smaller tables, as bench/listing's, show no difference).
  constexpr std::size_t kCellsAhead = 16, kTextsAhead = 8;
  for (std::size_t i = 0; i < kCellsAhead && i < rows.size(); ++i) rows.prefetch_cells(rows.shown_row(i));
  for (std::size_t i = 0; i < rows.size() && !sink.stopped(); ++i) {
    if (i + kCellsAhead < rows.size()) rows.prefetch_cells(rows.shown_row(i + kCellsAhead));
    if (i + kTextsAhead < rows.size()) rows.prefetch_texts(rows.shown_row(i + kTextsAhead));
    line.clear();
    detail::append_row_line(line, rows, rows.shown_row(i), i, slots, *layout, striped, palette);
    sink.write(line);
    if (i == 0) sink.flush();
  }
  sink.flush();
  return sink.result();
}

namespace {

template <typename Fill>
IoResult write_lines(std::size_t count, int fd, Fill fill) {
  detail::OutputSink sink(fd);
  std::string line;
  for (std::size_t i = 0; i < count && !sink.stopped(); ++i) {
    line.clear();
    fill(i, line);
    line += '\n';
    sink.write(line);
    if (i == 0) sink.flush();
  }
  sink.flush();
  return sink.result();
}

}  // namespace

// Ids and owners come from the service: each is one line, made safe for the terminal.
IoResult print_names(std::span<const NamedRow> rows, int fd) {
  return write_lines(rows.size(), fd,
                     [&](std::size_t i, std::string& line) { platform::text::append_terminal_safe(line, rows[i].id); });
}

IoResult print_owner_names(std::span<const NamedRow> rows, int fd) {
  return write_lines(rows.size(), fd, [&](std::size_t i, std::string& line) {
    if (!rows[i].owner.empty()) {
      line += '@';
      platform::text::append_terminal_safe(line, rows[i].owner);
      line += '/';
    }
    platform::text::append_terminal_safe(line, rows[i].id);
  });
}

IoResult print_lines(std::span<const std::string> lines, int fd) {
  return write_lines(lines.size(), fd,
                     [&](std::size_t i, std::string& line) { platform::text::append_terminal_safe(line, lines[i]); });
}

}  // namespace kavro::cli::output
