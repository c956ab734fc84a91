#pragma once
// Table cells and columns of the non-visual listings (jobs, spaces, repositories,
// computers, images), made from the fields of their entries with values shared by the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/timestamps.hpp"
#include "cli/output.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using Json = nlohmann::ordered_json;

// The schedule cells of a job table: a table holds few distinct schedules, so each row
// names its own among them.
struct JobSchedules {
  std::vector<std::string> cells;      // by distinct schedule: its schedule cell
  std::vector<std::string> next_runs;  // by distinct schedule: the next-run cell of an enabled job
  std::vector<std::uint32_t> of_row;   // by row position: its distinct schedule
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
  const services::resource_catalog::ResourceKind* kind = nullptr;
  std::array<std::uint64_t, 3> activity_widths{};  // comments, likes, dislikes
  std::uint64_t activity_gap = 2;               // between the counts, split around the likes
  std::uint64_t views_width = 5;
  std::optional<JobSchedules> schedule_texts;   // jobs only
  Instant now{};
  // The cells the table shows (by their row-key number, see row_key_number); a row then
  // gets only those. Empty: every cell.
  std::uint32_t shown_keys = 0;
};

// What the cells of one row are made of, resolved once per row straight from its listing
// entry (entry_fields). Views point into the entry, which must outlive the fields.
struct DocumentFields {
  bool star = false;  // "fav" holds "*"
  bool plus = false;  // "fav" holds "+"
  std::string_view id, type, name, summary, uri, image_ref, repo, build, status, updated;
  std::string_view last_run_status, schedule, enabled, last_run_time, memory, disk;
  // Share markers present: 1 "public", 2 "code", 4 "@", 8 "+" (kShare* bits).
  std::uint8_t shared = 0;
  std::uint64_t views = 0;
  std::uint64_t job_steps = 0;
  std::uint64_t run_count = 0;
  const Json* triggers = nullptr;
  const Json* current_step = nullptr;
  const Json* cpu = nullptr;
  const Json* labels = nullptr;
  ActivityCounts activity;
  // Whether the job may run when that is known already; else read from `enabled`.
  std::optional<bool> runs_enabled;
  const std::vector<std::string>* image_labels = nullptr;  // repositories: of their image group
};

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

// The cells of a row in two parts: those made of the row's own members, which can be made
// as soon as the row is read, and those that depend on the whole table (markers, activity,
// views, schedules: the row's context and position) or on the images of a repository
// listing (build state, image labels), which its answer gives after the entries.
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

// The cells of a row (those of `part`), given to `out` one by one in the order of kRowKeys;
// `position` is the row's place in the shown order.
void build_row(CellSink& out, const RowContext& context, std::size_t position, const DocumentFields& fields,
               RowPart part = RowPart::All);

// The context of a table gathered a row at a time, in any order.
class RowContextBuilder {
 public:
  RowContextBuilder(const services::resource_catalog::ResourceKind& kind, const output::Palette& palette, Instant now);
  void add(bool star, bool plus, const ActivityCounts& activity, std::uint64_t views);
  RowContext finish(std::optional<JobSchedules> schedules) &&;

 private:
  RowContext context_;
  std::uint64_t views_width_ = 0;
};

// What a context holds before any row is known: palette, kind, time and the shown cells,
// all that the cells of RowPart::Own read.
RowContext base_row_context(const services::resource_catalog::ResourceKind& kind, const output::Palette& palette, Instant now);

// "" for null, a string as it is, anything else as compact JSON.
std::string value_text(const Json& value);

// The cell of a JSON number as a short decimal ("4", "2.5"); other values as value_text;
// "-" when empty.
std::string cpu_text(const Json& value);

// The marker column of a table whose rows have "*" or "+" markers.
std::optional<output::TableColumn> marker_column(bool any_star, bool any_plus);

// The columns of a non-visual kind, without the marker column.
std::vector<output::TableColumn> kind_columns(const services::resource_catalog::ResourceKind& kind,
                                              const output::Palette& palette);

std::vector<output::TableColumn> chain_columns(std::optional<output::TableColumn> marker,
                                               std::vector<output::TableColumn> columns);

}  // namespace kavro::cli::listing
