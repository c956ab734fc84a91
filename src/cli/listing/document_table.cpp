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
#include "cli/listing/query.hpp"
#include "cli/listing/rows.hpp"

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

// What stays of a kept row once its own cells are made.
struct KeptRow {
  EntryCounts counts;
  std::uint32_t schedule = 0;  // jobs: its number among the table's schedules
  std::uint8_t fav = 0;        // kFav* bits
  bool enabled = true;         // jobs: the `enabled` setting lets it run
};

}  // namespace

std::expected<DocumentRows, std::string> document_rows(const ListingSettings& settings, const Answer& answer,
                                                      std::span<const filter::PreparedFilter> filters,
                                                      const output::Palette& palette, common::time_format::Instant now,
                                                      const ListingEnvironment& env) {
  const rc::ResourceKind& kind = *settings.plan.kind;
  std::optional<ImageGroups> groups;
  if (settings.plan.include_images) groups = image_groups(array_or_empty(answer.images));

  const bool is_job = kind.kind == rc::Kind::Job;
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
  // kept: no record is built per entry. Everything a kept row needs of its entry is taken
  // while the entry is at hand (its texts, its sort key, the cells made of its own members,
  // its share of the table's context), and the cells that depend on the whole table are
  // added once every row is known: reading the entries again later costs a cache miss per
  // member (bench_filter_table, jobs: 103 ms with the row made in these two parts, 112 ms
  // made whole from its entry once the table is known; medians of 5 alternating rounds,
  // ranges 102-108 and 110-117 ms). What stays of a row is small.
  RowBlocks<KeptRow> rows;
  std::vector<FavUpdatedKey> sort_keys;
  std::vector<std::string_view> ids;        // `-l`: each row's "id"
  RowBlocks<std::string> owner_ids;         // `-l` of all listings: the "@owner/id" forms
  RowContextBuilder context_of_rows(kind, palette, now);
  ScheduleNumbers schedules;
  if (answer.items && answer.items->is_array()) {
    const auto& items = answer.items->get_ref<const Json::array_t&>();
    if (make_table) table.reserve(items.size(), 128);
    sort_keys.reserve(items.size());
    if (!make_table) ids.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      const Json& item = items[k];
      const FieldIndex fields(item);
      // Judged here rather than in a pass of its own, which read every entry once more.
      if (auto invalid = invalid_listing_entry(fields, kind.plural, k + 1)) return std::unexpected(std::move(*invalid));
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
  // The rows stay where they are; `order` lists them in the order of cmp_fav_updated_keys.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  if (rows.size() >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cmp_fav_updated_keys(sort_keys[a], sort_keys[b]); });
  }

  DocumentRows out;
  if (settings.print_ids) {
    out.ids.reserve(rows.size());
    for (const std::size_t i : order) out.ids.emplace_back(ids[i]);
    release(rows, env);
    release(owner_ids, env);
    return out;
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
  release(rows, env);
  out.table = std::move(table);
  out.columns = std::move(columns);
  return out;
}

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const config::Profile& profile,
                                                 const ListingEnvironment& env) {
  std::vector<filter::PreparedFilter> filters;
  if (!options.filters.empty()) {
    auto prepared = filter::prepare_all(options.filters);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    filters = std::move(*prepared);
  }
  const output::Palette palette = env.palette.value_or(output::palette(options.color));
  const auto now = env.now.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  auto made = document_rows(settings, answer, filters, palette, now, env);
  if (!made) return std::unexpected(std::move(made.error()));
  DocumentRows& rows = *made;
  if (settings.print_ids) {
    auto written = output::print_lines(rows.ids, env.out_fd);
    if (!written) return std::unexpected(fmt::format("Could not write resource IDs: {}", io_error_text(written.error())));
    return {};
  }
  auto written = output::print_table(rows.table, std::move(rows.columns), env.width.value_or(output::terminal_width()),
                                     profile.striped, palette, env.out_fd);
  release(rows.table, env);
  if (!written) return std::unexpected(fmt::format("Could not write resource list: {}", io_error_text(written.error())));
  return {};
}

}  // namespace kavro::cli::listing::detail
