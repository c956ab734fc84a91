#pragma once
// What every listing of the group commands shares: the table it builds, how it is shown
// (colours, width, clock, where it goes), the identifier output of -l and the wording of
// a failed write.
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/output.hpp"
#include "common/timestamps.hpp"

namespace kavro::cli::groups {

using Json = nlohmann::ordered_json;

struct Table {
  std::vector<output::TableRow> rows;
  std::vector<output::TableColumn> columns;
};

// Colours, width and clock of one listing; tests fix them, a run takes them from the
// process.
struct Look {
  output::Palette palette;
  std::size_t width = 118;
  common::time_format::Instant now;
  int fd = 1;
};

// The look of a run: the palette of --color, the terminal's width, the system clock.
Look process_look(bool color);

// A column with the settings most columns share (left-aligned, ruled, fixed width).
output::TableColumn column(std::string title, std::string_view key, std::string_view colour = {},
                           std::uint8_t shrink = 0);

// Prints the table; a failed write other than a broken pipe gives `failure` with the
// error's text.
std::expected<void, std::string> print(const Table& table, const Look& look, bool striped,
                                       std::string_view failure);

// The same for a long table held as cells.
std::expected<void, std::string> print_cells(const output::TableCells& cells, std::vector<output::TableColumn> columns,
                                             const Look& look, bool striped, std::string_view failure);

// The `field` text of each row on a line of its own (an empty line for a row without one).
std::expected<void, std::string> write_ids(std::span<const Json> rows, std::string_view field, int fd,
                                           std::string_view failure);

// Lines already made, written the same way.
std::expected<void, std::string> write_lines(std::span<const std::string> lines, int fd, std::string_view failure);

}  // namespace kavro::cli::groups
