#pragma once
// What every listing of the group commands shares: the table it builds, how it is shown
// (colours, width, clock, where it goes), the identifier output of -l and the wording of
// a failed write.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The lines of a -l listing kept end to end in one text, each named by its number in the
// order added: a hundred thousand identifiers without a string object and a heap block
// each, ordered through a list of numbers rather than moved.
class IdLines {
 public:
  void add(std::string_view line);
  std::size_t size() const { return order_.size(); }
  // The line at `position` of the current order.
  std::string_view operator[](std::size_t position) const { return stored(order_[position]); }
  // The line added as number `index`, for orders that read their own keys by it.
  std::string_view stored(std::uint32_t index) const;
  // A stable sort of the order by `less`, which compares the lines' numbers.
  template <typename Less>
  void sort(Less less) {
    std::stable_sort(order_.begin(), order_.end(), less);
  }
  // Orders the lines by their bytes and keeps one of each text: the first in the order before.
  void keep_distinct();
  std::vector<std::string> texts() const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> order_;
};

// The rows a long listing of one answer makes room for at once, as cli::listing does. The
// room is reserved, not written: what a short listing never fills costs nothing.
inline constexpr std::size_t kLongListingRows = std::size_t{1} << 17;

// Whether `a` goes before `b` with ASCII capitals read as small letters (bytes unsigned).
bool folded_less(std::string_view a, std::string_view b);

std::expected<void, std::string> write_lines(const IdLines& lines, int fd, std::string_view failure);

}  // namespace kavro::cli::groups
