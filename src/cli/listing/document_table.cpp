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

// What stays of a kept row once its own cells are made.
struct KeptRow {
  EntryCounts counts;
  std::uint32_t schedule = 0;  // jobs: its number among the table's schedules
  std::uint8_t fav = 0;        // kFav* bits
  bool enabled = true;         // jobs: the `enabled` setting lets it run
};

// Asks the processor for the entries read a few steps after entry `k`: each entry's
// members lie in a block of their own, and their texts and nested values in blocks of
// theirs, and reading them is mostly waiting for memory. First the block's place (8
// entries ahead), then the block itself (4 ahead), then the values it points at (2 ahead).
void prefetch_entry(const Json::array_t& items, std::size_t k) {
  constexpr std::size_t kPlaceAhead = 8, kMembersAhead = 4, kValuesAhead = 2;
  if (k + kValuesAhead < items.size() && items[k + kValuesAhead].is_object()) {
    for (const auto& [key, value] : items[k + kValuesAhead].get_ref<const Json::object_t&>()) {
      if (value.is_string()) __builtin_prefetch(&value.get_ref<const std::string&>());
      else if (value.is_object()) __builtin_prefetch(&value.get_ref<const Json::object_t&>());
      else if (value.is_array()) __builtin_prefetch(&value.get_ref<const Json::array_t&>());
    }
  }
  if (k + kPlaceAhead < items.size() && items[k + kPlaceAhead].is_object()) {
    __builtin_prefetch(&items[k + kPlaceAhead].get_ref<const Json::object_t&>());
  }
  if (k + kMembersAhead < items.size() && items[k + kMembersAhead].is_object()) {
    const auto& members = items[k + kMembersAhead].get_ref<const Json::object_t&>();
    const char* begin = reinterpret_cast<const char*>(members.data());
    const std::size_t bytes = members.size() * sizeof(*members.data());
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(begin + at);
  }
}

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
  // members, its share of the table's context): reading the entries again later costs a
  // cache miss per member. What stays of a row is small: a long listing's new memory is
  // a large share of its time.
  RowBlocks<KeptRow> rows;
  std::vector<FavUpdatedKey> sort_keys;
  std::vector<std::string_view> ids;        // `-l`: each row's "id"
  RowBlocks<std::string> owner_ids;         // `-l` of all listings: the "@owner/id" forms
  RowContextBuilder context_of_rows(kind, palette, now);
  ScheduleNumbers schedules;
  if (answer.items && answer.items->is_array()) {
    const auto& items = answer.items->get_ref<const Json::array_t&>();
    // The rows and the table of a long listing are new memory, beyond what the answer took
    // of the heap made ready for it: made ready too, it comes in large pages instead of a
    // fault for every 4 KiB (each costs microseconds on a virtual machine).
    if (env.leave_to_exit) platform::memory::prepare_large_heap(items.size() * kBytesPerEntry);
    if (make_table) table.reserve(items.size(), 128);
    sort_keys.reserve(items.size());
    if (!make_table) ids.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      prefetch_entry(items, k);
      const Json& item = items[k];
      const FieldIndex fields(item);
      std::optional<EntryRow> made;
      if (!filters.empty() && !entry_matches(item, fields, kind, groups ? &*groups : nullptr, filters, made)) continue;
      EntryRow row = made ? std::move(*made) : entry_row(item, fields, kind, groups ? &*groups : nullptr);
      resolve_entry_fields(row, fields);
      if (settings.all_listing) use_entry_owner_id(row);
      KeptRow kept;
      kept.counts = row.counts;
      kept.fav = row.fav;
      if (is_job) {
        kept.enabled = job_enabled(fields.text(Field::enabled));
        kept.schedule = schedules.number(fields.text(Field::schedule));
      }
      sort_keys.push_back(entry_sort_key(row));
      if (make_table) {
        writer.add(base, 0, entry_fields(row, fields, kind, base.shown_keys), RowPart::Own);
        context_of_rows.add(row.fav & kFavStar, row.fav & kFavPlus,
                            ActivityCounts{row.counts.comments, row.counts.likes, row.counts.dislikes},
                            row.counts.views);
      } else if (row.owner_id.empty()) {
        ids.push_back(row.id);
      } else {
        owner_ids.push_back(std::move(row.owner_id));
        ids.push_back(owner_ids[owner_ids.size() - 1]);
      }
      rows.push_back(kept);
    }
  }
  // The rows stay where they are; `order` lists them in the order of cmp_fav_then_updated.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  if (rows.size() >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cmp_fav_updated_keys(sort_keys[a], sort_keys[b]); });
  }

  if (settings.print_ids) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const std::size_t i : order) lines.emplace_back(ids[i]);
    auto written = output::print_lines(lines, env.out_fd);
    release(rows, env);
    release(owner_ids, env);
    if (!written) return std::unexpected(fmt::format("Could not write resource IDs: {}", io_error_text(written.error())));
    return {};
  }
  std::optional<std::string_view> zone;
  if (answer.timezone) zone = *answer.timezone;
  std::optional<JobSchedules> job_schedule_cells;
  if (is_job) {
    std::vector<std::uint32_t> of_position;
    of_position.reserve(order.size());
    for (const std::size_t i : order) of_position.push_back(rows[i].schedule);
    job_schedule_cells = job_schedules(schedules.distinct(), std::move(of_position), zone, now);
  }
  const RowContext context = std::move(context_of_rows).finish(std::move(job_schedule_cells));
  columns = chain_columns(marker_column(context.any_star, context.any_plus), std::move(columns));
  // The cells that depend on the whole table, from what the rows kept of their entries.
  // The rows were made in the order of the answer and are written in the sorted order.
  std::vector<std::size_t> position_of(order.size());
  for (std::size_t position = 0; position < order.size(); ++position) position_of[order[position]] = position;
  const auto distinct = schedules.distinct();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KeptRow& row = rows[i];
    DocumentFields fields;
    fields.star = row.fav & kFavStar;
    fields.plus = row.fav & kFavPlus;
    fields.views = row.counts.views;
    fields.activity = ActivityCounts{row.counts.comments, row.counts.likes, row.counts.dislikes};
    if (is_job) fields.schedule = distinct[row.schedule];
    fields.runs_enabled = row.enabled;
    writer.fill(i, context, position_of[i], fields, RowPart::Shared);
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
