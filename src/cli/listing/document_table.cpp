#include "cli/listing/document_table.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/filter.hpp"
#include "cli/listing/documents.hpp"
#include "cli/listing/entry_rows.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/job_rows.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/rows.hpp"
#include "platform/memory.hpp"

namespace kavro::cli::listing::detail {

namespace {

namespace rc = resource_catalog;

// Rows kept in blocks of a fixed count: a growing list never moves the rows it holds, and
// only the memory of rows actually kept is touched. Large rows in one growing vector
// spent most of a long listing's time being moved and faulted in.
template <class T>
class RowBlocks {
 public:
  static constexpr std::size_t kBlock = 512;

  void push_back(T value) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(value));
    ++size_;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

 private:
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

// About what a listing entry costs the listing in rows, cells and their texts, at most.
constexpr std::size_t kBytesPerEntry = 512;

}  // namespace

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const config::Profile& profile,
                                                 const ListingEnvironment& env) {
  const rc::ResourceKind& kind = *settings.plan.kind;
  std::vector<filter::PreparedFilter> filters;
  if (!options.filters.empty()) {
    auto prepared = filter::prepare_all(options.filters);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    filters = std::move(*prepared);
  }
  std::optional<ImageGroups> groups;
  if (settings.plan.include_images) groups = image_groups(array_or_empty(answer.images));

  const output::Palette palette = env.palette.value_or(output::palette(options.color));
  const auto now = env.now.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  const bool is_job = kind.index == rc::kJob;
  const bool make_table = !settings.print_ids;
  const RowContext base = base_row_context(kind, palette, now);
  auto columns = kind_columns(kind, palette);
  // Each row's cells go into one text buffer for the whole table as soon as they are
  // made: a long table then holds a few large blocks instead of a string per cell. The
  // marker column may come first, so its key is always among the table's.
  std::vector<std::string_view> keys;
  keys.reserve(columns.size() + 1);
  keys.push_back("fav");
  for (const auto& column : columns) keys.push_back(column.key);
  output::TableCells table(std::move(keys));
  TableRowWriter writer(table);

  // The entries are read where they stand, and only those that pass the filters are
  // kept: each one's document is never built. Everything a kept row needs of its entry is
  // taken while the entry is at hand (its texts, its sort key, the cells made of its own
  // members): reading the entries again later costs a cache miss per member.
  RowBlocks<EntryRow> rows;
  ScheduleNumbers schedules;
  std::vector<std::uint32_t> schedule_of;  // jobs: by row
  if (answer.items && answer.items->is_array()) {
    const auto& items = answer.items->get_ref<const Json::array_t&>();
    // The rows and the table of a long listing are new memory, beyond what the answer took
    // of the heap made ready for it: made ready too, it comes in large pages instead of a
    // fault for every 4 KiB (each costs microseconds on a virtual machine).
    if (env.leave_to_exit) platform::memory::prepare_large_heap(items.size() * kBytesPerEntry);
    if (make_table) table.reserve(items.size(), 160);
    for (const auto& item : items) {
      const FieldIndex fields(item);
      std::optional<EntryRow> made;
      if (!filters.empty() && !entry_matches(item, fields, kind, groups ? &*groups : nullptr, filters, made)) continue;
      EntryRow row = made ? std::move(*made) : entry_row(item, fields, kind, groups ? &*groups : nullptr);
      resolve_entry_fields(row, fields);
      if (settings.all_listing) use_entry_owner_id(row);
      if (is_job) {
        const std::string_view enabled = fields.text(Field::enabled);
        row.enabled = job_enabled(enabled);
        schedule_of.push_back(schedules.number(fields.text(Field::schedule)));
      }
      if (make_table) writer.add(base, 0, entry_fields(row, fields, kind, base.shown_keys), RowPart::Own);
      rows.push_back(std::move(row));
    }
  }
  // The rows stay where they are; `order` lists them in the order of cmp_fav_then_updated.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  if (rows.size() >= 2) {
    std::vector<FavUpdatedKey> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back(entry_sort_key(rows[i]));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cmp_fav_updated_keys(keys[a], keys[b]); });
  }

  if (settings.print_ids) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const std::size_t i : order) ids.emplace_back(entry_id(rows[i]));
    auto written = output::print_lines(ids, env.out_fd);
    release(rows, env);
    if (!written) return std::unexpected(fmt::format("Could not write resource IDs: {}", io_error_text(written.error())));
    return {};
  }
  std::optional<std::string_view> zone;
  if (answer.timezone) zone = *answer.timezone;
  RowContext context;
  {
    std::vector<RowSummary> summaries;
    summaries.reserve(rows.size());
    for (const std::size_t i : order) summaries.push_back(entry_summary(rows[i]));
    std::optional<JobSchedules> job_schedule_cells;
    if (is_job) {
      std::vector<std::uint32_t> of_position;
      of_position.reserve(order.size());
      for (const std::size_t i : order) of_position.push_back(schedule_of[i]);
      job_schedule_cells = job_schedules(schedules.distinct(), std::move(of_position), zone, now);
    }
    context = row_context(summaries, kind, palette, now, std::move(job_schedule_cells));
  }
  columns = chain_columns(marker_column(context.any_star, context.any_plus), std::move(columns));
  // The cells that depend on the whole table, from what the rows kept of their entries.
  // The rows were made in the order of the answer and are written in the sorted order.
  std::vector<std::size_t> position_of(order.size());
  for (std::size_t position = 0; position < order.size(); ++position) position_of[order[position]] = position;
  const auto distinct = schedules.distinct();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view schedule = is_job ? distinct[schedule_of[i]] : std::string_view();
    writer.fill(i, context, position_of[i], entry_shared_fields(rows[i], schedule), RowPart::Shared);
  }
  table.show_in_order(std::move(order));
  auto written = output::print_table(table, std::move(columns), env.width.value_or(output::terminal_width()),
                                     profile.striped, palette, env.out_fd);
  release(rows, env);
  release(table, env);
  if (!written) return std::unexpected(fmt::format("Could not write resource list: {}", io_error_text(written.error())));
  return {};
}

}  // namespace kavro::cli::listing::detail
