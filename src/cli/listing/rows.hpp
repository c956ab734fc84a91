#pragma once
// Table rows and columns of the non-visual listings (jobs, spaces, repositories,
// computers, images), built from their row documents with values shared by the table.
#include <array>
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

// The schedule cells of a job table: a table holds few distinct schedules, so each row
// names its own among them.
struct JobSchedules {
  std::vector<std::string> cells;      // by distinct schedule: its schedule cell
  std::vector<std::string> next_runs;  // by distinct schedule: the next-run cell of an enabled job
  std::vector<std::uint32_t> of_row;   // by document position: its distinct schedule
};

// The counts of an activity cell.
struct ActivityCounts {
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t dislikes = 0;
};

// What every row of one table shares; computed once before the first row.
struct RowContext {
  bool any_star = false;
  bool any_plus = false;
  output::Palette palette;
  const resource_catalog::ResourceKind* kind = nullptr;
  std::vector<ActivityCounts> activity;         // by document position
  std::array<std::uint64_t, 3> activity_widths{};  // comments, likes, dislikes
  std::uint64_t activity_gap = 2;               // between the counts, split around the likes
  std::uint64_t views_width = 5;
  std::optional<JobSchedules> schedule_texts;   // jobs only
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
  // The activity counts when the row has them at hand; else the context's by position.
  std::optional<ActivityCounts> activity;
  // Whether the job may run when that is known already; else read from `enabled`.
  std::optional<bool> runs_enabled;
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

// The keys of row cells, in the order build_row writes them.
inline constexpr std::array<std::string_view, 26> kRowKeys{
    "fav",     "id",       "type",   "name",      "summary",         "uri",      "image_ref", "repo",  "build",
    "images",  "status",   "shared", "activity",  "views",           "updated",  "last_run_status",
    "triggers", "schedule", "next_run", "steps",  "runs",            "last_run", "cpu",       "memory", "disk",
    "labels"};

// The number of a row key in the order build_row writes them; none for other keys.
std::optional<std::size_t> row_key_number(std::string_view key);

// The number of one of the row's own keys, known when compiling.
consteval std::size_t key_number(std::string_view key) {
  for (std::size_t i = 0; i < kRowKeys.size(); ++i) {
    if (kRowKeys[i] == key) return i;
  }
  throw "not a row key";
}

// Marker flags, activity texts, views width and (for jobs) schedule texts of the
// documents, in their display order.
RowContext row_context(const std::vector<Json>& documents, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now);

RowContext row_context(std::span<const RowSummary> rows, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now);
// The same with the jobs' schedules already worked out (job_schedules), as a job table
// that numbered its rows' schedules while reading them gives them.
RowContext row_context(std::span<const RowSummary> rows, const resource_catalog::ResourceKind& kind,
                       const output::Palette& palette, Instant now, std::optional<JobSchedules> schedules);

// Comment count, gap, like count in bright blue, gap, dislike count, aligned over the list.
std::vector<std::string> activity_texts(const std::vector<Json>& documents, const output::Palette& palette);
std::vector<std::string> activity_texts(std::span<const RowSummary> rows, const output::Palette& palette);

// The cells of a row in two parts: those made of the row's own members, which can be made
// as soon as the row is read, and those that depend on the whole table (markers, activity,
// views, schedules: the row's context and position).
enum class RowPart : std::uint8_t { All, Own, Shared };

// Where the cells of a row go as they are made: the text of the cell of row key number
// `key` is appended to the string `open` returns, and `close` ends the cell.
class CellSink {
 public:
  virtual std::string& open(std::size_t key) = 0;
  virtual void close() = 0;

 protected:
  ~CellSink() = default;
};

// The cells given to a CellSink, kept as a TableRow.
class RowCells final : public CellSink {
 public:
  explicit RowCells(output::TableRow& row) : row_(row) {}
  std::string& open(std::size_t key) override;
  void close() override;

 private:
  output::TableRow& row_;
  std::size_t key_ = 0;
  std::string text_;
};

// The cells given to a CellSink written straight into a table's text (cells of keys the
// table lacks dropped); `table` must outlive the writer.
class TableRowWriter final : public CellSink {
 public:
  explicit TableRowWriter(output::TableCells& table);
  // A new row of the table with the cells of build_row (of `part`).
  void add(const RowContext& context, std::size_t position, const DocumentFields& fields,
           RowPart part = RowPart::All);
  // The cells of `part` written into row `row`, one added before.
  void fill(std::size_t row, const RowContext& context, std::size_t position, const DocumentFields& fields,
            RowPart part);

  std::string& open(std::size_t key) override;
  void close() override;

 private:
  output::TableCells& table_;
  std::array<std::size_t, kRowKeys.size()> slot_of_key_{};  // keys().size() when absent
  std::size_t row_ = 0;
  std::size_t slot_ = 0;
  std::size_t begin_ = 0;
};

output::TableRow build_row(const RowContext& context, std::size_t position, const Json& document);
output::TableRow build_row(const RowContext& context, std::size_t position, const DocumentFields& fields);
// The cells of build_row, given to `out` one by one.
void build_row(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& fields,
               RowPart part = RowPart::All);

// row_context made a row at a time, in any order, for a table whose rows give their
// activity counts in DocumentFields::activity (the context keeps none by position).
class RowContextBuilder {
 public:
  RowContextBuilder(const resource_catalog::ResourceKind& kind, const output::Palette& palette, Instant now);
  void add(bool star, bool plus, const ActivityCounts& activity, std::uint64_t views);
  RowContext finish(std::optional<JobSchedules> schedules) &&;

 private:
  RowContext context_;
  std::uint64_t views_width_ = 0;
};

// What a context holds before any row is known: palette, kind, time and the shown cells,
// all that the cells of RowPart::Own read.
RowContext base_row_context(const resource_catalog::ResourceKind& kind, const output::Palette& palette, Instant now);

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
