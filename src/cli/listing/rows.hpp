#pragma once
// Table rows and columns of the non-visual listings (jobs, spaces, repositories,
// computers, images), built from their row documents with values shared by the table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/timestamps.hpp"
#include "cli/output.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using Json = nlohmann::ordered_json;

// What every row of one table shares; computed once before the first row.
struct RowContext {
  bool any_star = false;
  bool any_plus = false;
  output::Palette palette;
  const resource_catalog::ResourceKind* kind = nullptr;
  std::vector<std::string> activity_texts;                  // by document position
  std::uint64_t views_width = 5;
  std::optional<std::vector<std::string>> schedule_texts;   // jobs only
  Instant now{};
  // The cells the table shows (by their row-key number, see row_key_number); a row then
  // gets only those. Empty: every cell.
  std::uint32_t shown_keys = 0;
};

// The number of a row key in the order build_row writes them; none for other keys.
std::optional<std::size_t> row_key_number(std::string_view key);

// Marker flags, activity texts, views width and (for jobs) schedule texts of the
// documents, in their display order.
RowContext row_context(const std::vector<Json>& documents, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now);

// Comment count, gap, like count in bright blue, gap, dislike count, aligned over the list.
std::vector<std::string> activity_texts(const std::vector<Json>& documents, const output::Palette& palette);

output::TableRow build_row(const RowContext& context, std::size_t position, const Json& document);

// The text elements of "images", trimmed, empty ones left out.
std::vector<std::string> image_labels(const Json& document);

// "" for null, a string as it is, anything else as compact JSON.
std::string value_text(const Json& value);

// target[key] = source[key] when that is a string, else "".
void copy_string_field(const Json& source, Json& target, std::string_view key);

// The cell of a JSON number as a short decimal ("4", "2.5"); other values as value_text;
// "-" when empty.
std::string cpu_text(const Json& value);

// The marker column of a table whose rows have "*" or "+" markers.
std::optional<output::TableColumn> marker_column(bool any_star, bool any_plus);

// The columns of a non-visual kind, without the marker column.
std::vector<output::TableColumn> kind_columns(const resource_catalog::ResourceKind& kind,
                                              const output::Palette& palette);

std::vector<output::TableColumn> chain_columns(std::optional<output::TableColumn> marker,
                                               std::vector<output::TableColumn> columns);

}  // namespace kavro::cli::listing
