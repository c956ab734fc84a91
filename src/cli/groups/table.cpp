/*
 * Shows the group commands' listings, either as tables or as plain lines, and turns a failed write
 * into the caller's wording followed by the error's text. IdLines holds the lines of a long
 * identifier listing: add appends to one text, sorting and removing duplicates touch the list of
 * numbers alone, and write_lines walks that list.
 */
#include "cli/groups/table.hpp"

#include <fmt/format.h>

#include "cli/groups/checks.hpp"
#include "cli/listing/print_support.hpp"
#include "cli/output/sink.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::groups {

Look process_look(bool color) {
  Look look;
  look.palette = output::palette(color);
  look.width = output::terminal_width();
  // The system clock's tick differs between standard libraries, so it is brought to nanoseconds
  // explicitly.
  look.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return look;
}

output::TableColumn column(std::string title, std::string_view key, std::string_view colour, std::uint8_t shrink) {
  output::TableColumn c;
  c.title = std::move(title);
  c.key = key;
  // An empty colour leaves the column's own default in place.
  if (!colour.empty()) c.color = colour;
  c.shrink = shrink;
  return c;
}

std::expected<void, std::string> print(const Table& table, const Look& look, bool striped,
                                       std::string_view failure) {
  auto written = output::print_table(table.rows, table.columns, look.width, striped, look.palette, look.fd);
  if (!written) return std::unexpected(fmt::format("{}: {}", failure, listing::detail::io_error_text(written.error())));
  return {};
}

std::expected<void, std::string> print_cells(const output::TableCells& cells, std::vector<output::TableColumn> columns,
                                             const Look& look, bool striped, std::string_view failure) {
  auto written = output::print_table(cells, std::move(columns), look.width, striped, look.palette, look.fd);
  if (!written) return std::unexpected(fmt::format("{}: {}", failure, listing::detail::io_error_text(written.error())));
  return {};
}

std::expected<void, std::string> write_lines(std::span<const std::string> lines, int fd, std::string_view failure) {
  auto written = output::print_lines(lines, fd);
  if (!written) return std::unexpected(fmt::format("{}: {}", failure, listing::detail::io_error_text(written.error())));
  return {};
}

void IdLines::add(std::string_view line) {
  // Numbered by ends_, not order_: after keep_distinct order_ is shorter, and its size could
  // repeat a number already given.
  order_.push_back(static_cast<std::uint32_t>(ends_.size()));
  text_.append(line);
  ends_.push_back(text_.size());
}

// A line runs from the end of the one before to its own end: "ab" and "cde" give ends 2 and 5, so
// number 1 is the 3 bytes from 2. The index must have been added, and a later add may invalidate
// the view.
std::string_view IdLines::stored(std::uint32_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

void IdLines::keep_distinct() {
  // Sorting brings equal lines together for unique, and being stable keeps the earliest in front.
  // Dropped lines lose their number in order_ alone; their text stays, so other numbers remain
  // valid.
  sort([&](std::uint32_t a, std::uint32_t b) { return stored(a) < stored(b); });
  order_.erase(std::unique(order_.begin(), order_.end(),
                           [&](std::uint32_t a, std::uint32_t b) { return stored(a) == stored(b); }),
               order_.end());
}

std::vector<std::string> IdLines::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

bool folded_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII where char is signed. Folding to small
    // letters also puts "_" before "B", the reverse of plain byte order.
    return static_cast<unsigned char>(platform::text::ascii_lower(x)) <
           static_cast<unsigned char>(platform::text::ascii_lower(y));
  });
}

std::expected<void, std::string> write_lines(const IdLines& lines, int fd, std::string_view failure) {
  // As output::print_lines writes them: each made safe for the terminal, the first at once.
  output::detail::OutputSink sink(fd);
  std::string line;
  for (std::size_t i = 0; i < lines.size() && !sink.stopped(); ++i) {
    line.clear();
    platform::text::append_terminal_safe(line, lines[i]);
    line += '\n';
    sink.write(line);
    // The first line goes out without waiting for the buffer to fill.
    if (i == 0) sink.flush();
  }
  sink.flush();
  // Asked after the last flush, so that an error in writing the remaining lines is reported too.
  if (auto written = sink.result(); !written) {
    return std::unexpected(fmt::format("{}: {}", failure, listing::detail::io_error_text(written.error())));
  }
  return {};
}

std::expected<void, std::string> write_ids(std::span<const Json> rows, std::string_view field, int fd,
                                           std::string_view failure) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Json& row : rows) lines.emplace_back(text_field(row, field));
  return write_lines(lines, fd, failure);
}

}  // namespace kavro::cli::groups
