#pragma once
// Table rows and columns of the non-visual listings (jobs, spaces, repositories,
// computers, images), built from their row documents with values shared by the table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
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
  // Next-run cells by schedule text: a table computes each distinct schedule once.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextCache = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  std::shared_ptr<TextCache> next_runs = std::make_shared<TextCache>();
};

// What the cells of one row are made of, resolved once per row: from a row document
// (document_fields), or straight from a listing entry without building its document.
// Views point into the document or entry, which must outlive the fields.
struct DocumentFields {
  bool is_object = true;
  bool star = false;  // "fav" holds "*"
  bool plus = false;  // "fav" holds "+"
  std::string_view id, type, name, summary, uri, image_ref, repo, build, status, updated;
  std::string_view last_run_status, schedule, enabled, last_run_time, memory, disk;
  // Share markers present: 1 "public", 2 "code", 4 "@", 8 "+" (by their first letters).
  std::uint8_t shared = 0;
  std::uint64_t views = 0;
  std::uint64_t job_steps = 0;
  std::uint64_t run_count = 0;
  const Json* triggers = nullptr;
  const Json* current_step = nullptr;
  const Json* cpu = nullptr;
  const Json* labels = nullptr;
  const Json* images = nullptr;                                // a document's "images"
  const std::vector<std::string>* image_labels = nullptr;      // else the labels of an image group
};

DocumentFields document_fields(const Json& document);

// The per-table values a row contributes to its context.
struct RowSummary {
  bool star = false;
  bool plus = false;
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t dislikes = 0;
  std::uint64_t views = 0;
  std::string_view schedule;
};

RowSummary row_summary(const Json& document);

// The number of a row key in the order build_row writes them; none for other keys.
std::optional<std::size_t> row_key_number(std::string_view key);

// Marker flags, activity texts, views width and (for jobs) schedule texts of the
// documents, in their display order.
RowContext row_context(const std::vector<Json>& documents, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now);

RowContext row_context(std::span<const RowSummary> rows, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now);

// Comment count, gap, like count in bright blue, gap, dislike count, aligned over the list.
std::vector<std::string> activity_texts(const std::vector<Json>& documents, const output::Palette& palette);
std::vector<std::string> activity_texts(std::span<const RowSummary> rows, const output::Palette& palette);

// Where the cells of a row go as they are made.
class CellSink {
 public:
  virtual void put(std::string_view key, std::string text) = 0;

 protected:
  ~CellSink() = default;
};

output::TableRow build_row(const RowContext& context, std::size_t position, const Json& document);
output::TableRow build_row(const RowContext& context, std::size_t position, const DocumentFields& fields);
// The cells of build_row, given to `out` one by one.
void build_row(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& fields);
// The cells of build_row as a new row of `table` (cells of keys the table lacks dropped).
void add_table_row(output::TableCells& table, const RowContext& context, std::size_t position,
                   const DocumentFields& fields);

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
