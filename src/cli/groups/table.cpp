#include "cli/groups/table.hpp"

#include <fmt/format.h>

#include "cli/groups/checks.hpp"
#include "cli/listing/print_support.hpp"

namespace kavro::cli::groups {

Look process_look(bool color) {
  Look look;
  look.palette = output::palette(color);
  look.width = output::terminal_width();
  look.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return look;
}

output::TableColumn column(std::string title, std::string_view key, std::string_view colour, std::uint8_t shrink) {
  output::TableColumn c;
  c.title = std::move(title);
  c.key = key;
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

std::expected<void, std::string> write_ids(std::span<const Json> rows, std::string_view field, int fd,
                                           std::string_view failure) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Json& row : rows) lines.emplace_back(text_field(row, field));
  return write_lines(lines, fd, failure);
}

}  // namespace kavro::cli::groups
