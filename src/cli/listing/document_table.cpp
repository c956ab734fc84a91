#include "cli/listing/document_table.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/listing/documents.hpp"
#include "cli/listing/entry_rows.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/job_rows.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/query.hpp"
#include "cli/listing/rows.hpp"
#include "services/filter.hpp"

namespace kavro::cli::listing::detail {

namespace rc = services::resource_catalog;

// The entries are reduced where they stand, and only those that pass the filters are
// kept: no record is built per entry. Everything a kept row needs of its entry is taken
// while the entry is at hand (its texts, its sort key, the cells made of its own members,
// its share of the table's context), and the cells that depend on the whole table are
// added once every row is known: reading the entries again later costs a cache miss per
// member (bench_filter_table, jobs: 103 ms with the row made in these two parts, 112 ms
// made whole from its entry once the table is known; medians of 5 alternating rounds,
// ranges 102-108 and 110-117 ms). What stays of a row is small.
struct DocumentRowsBuilder::State {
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
    bool builds_images = false;  // repositories: their type builds images
  };

  State(const ListingSettings& settings, std::span<const services::filter::PreparedFilter> filters,
        const output::Palette& palette, common::time_format::Instant now)
      : settings(settings),
        kind(*settings.plan.kind),
        filters(filters),
        is_job(kind.kind == rc::Kind::Job),
        is_repo(kind.kind == rc::Kind::Repo),
        make_table(!settings.print_ids),
        base(base_row_context(kind, palette, now)),
        columns(kind_columns(kind, palette)),
        table(table_keys(columns)),
        writer(table),
        context_of_rows(kind, palette, now) {}

  // Each row's cells go into one text buffer for the whole table as soon as they are
  // made: a long table then holds a few large blocks instead of a string per cell. The
  // marker column may come first, so its key is always among the table's.
  static std::vector<std::string_view> table_keys(const std::vector<output::TableColumn>& columns) {
    std::vector<std::string_view> keys;
    keys.reserve(columns.size() + 1);
    keys.push_back("fav");
    for (const auto& column : columns) keys.push_back(column.key);
    return keys;
  }

  const ListingSettings& settings;
  const rc::ResourceKind& kind;
  std::span<const services::filter::PreparedFilter> filters;
  const bool is_job;
  const bool is_repo;
  const bool make_table;
  const RowContext base;
  std::vector<output::TableColumn> columns;
  output::TableCells table;
  TableRowWriter writer;
  RowContextBuilder context_of_rows;
  ScheduleNumbers schedules;
  RowBlocks<KeptRow> rows;
  std::vector<FavUpdatedKey> sort_keys;
  RowBlocks<std::string> ids;        // `-l`: each row's "id", or its "@owner/id" in all listings
  RowBlocks<std::string> repo_keys;  // repositories: repo_group_key of each row
  std::uint64_t number = 0;
  std::optional<std::string> invalid;
};

DocumentRowsBuilder::DocumentRowsBuilder(const ListingSettings& settings,
                                         std::span<const services::filter::PreparedFilter> filters,
                                         const output::Palette& palette, common::time_format::Instant now)
    : state_(std::make_unique<State>(settings, filters, palette, now)) {}

DocumentRowsBuilder::~DocumentRowsBuilder() = default;

const std::optional<std::string>& DocumentRowsBuilder::invalid() const { return state_->invalid; }

void DocumentRowsBuilder::reserve(std::size_t entries) {
  State& s = *state_;
  if (s.make_table) s.table.reserve(entries, 128);
  s.sort_keys.reserve(entries);
}

void DocumentRowsBuilder::add(const Json& item) {
  State& s = *state_;
  if (s.invalid) return;
  const FieldIndex fields(item);
  // Judged here rather than in a pass of its own, which read every entry once more. Only a
  // record can lack its id: what is no record at all makes a row of empty cells.
  ++s.number;
  if (item.is_object()) s.invalid = invalid_listing_entry(fields, s.kind.plural, s.number);
  if (s.invalid) return;
  std::optional<EntryRow> made;
  // No filter reads what the images give a repository's row: they are left to finish().
  if (!s.filters.empty() && !entry_matches(item, fields, s.kind, nullptr, s.filters, made)) return;
  EntryRow row = made ? std::move(*made) : entry_row(item, fields, s.kind, nullptr);
  resolve_entry_fields(row, fields);
  if (s.settings.all_listing) use_entry_owner_id(row);
  State::KeptRow kept;
  kept.counts = row.counts;
  kept.fav = row.fav;
  if (s.is_job) {
    kept.enabled = job_enabled(fields.text(Field::enabled));
    kept.schedule = s.schedules.number(fields.text(Field::schedule));
  }
  s.sort_keys.push_back(entry_sort_key(row));
  if (s.make_table) {
    s.writer.add(s.base, 0, entry_fields(row, fields, s.kind, s.base.shown_keys), RowPart::Own);
    s.context_of_rows.add(row.fav & kFavStar, row.fav & kFavPlus,
                          ActivityCounts{row.counts.comments, row.counts.likes, row.counts.dislikes}, row.counts.views);
    if (s.is_repo) {
      kept.builds_images = repo_builds_images(fields.text(Field::type));
      s.repo_keys.push_back(repo_group_key(row.owner, fields.text(Field::id)));
    }
  } else if (row.owner_id.empty()) {
    s.ids.push_back(std::string(row.id));
  } else {
    s.ids.push_back(std::move(row.owner_id));
  }
  s.rows.push_back(kept);
}

DocumentRows DocumentRowsBuilder::finish(std::optional<std::string_view> zone, const ImageGroups* groups,
                                         const ListingEnvironment& env) && {
  State& s = *state_;
  // The rows stay where they are; `order` lists them in the order of cmp_fav_updated_keys.
  std::vector<std::size_t> order(s.rows.size());
  for (std::size_t i = 0; i < s.rows.size(); ++i) order[i] = i;
  if (s.rows.size() >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cmp_fav_updated_keys(s.sort_keys[a], s.sort_keys[b]); });
  }

  DocumentRows out;
  if (s.settings.print_ids) {
    out.ids.reserve(s.rows.size());
    for (const std::size_t i : order) out.ids.push_back(std::move(s.ids[i]));
    release(state_, env);
    return out;
  }
  std::optional<JobSchedules> job_schedule_cells;
  if (s.is_job) {
    std::vector<std::uint32_t> of_position;
    of_position.reserve(order.size());
    for (const std::size_t i : order) of_position.push_back(s.rows[i].schedule);
    job_schedule_cells = job_schedules(s.schedules.distinct(), std::move(of_position), zone, s.base.now);
  }
  const RowContext context = std::move(s.context_of_rows).finish(std::move(job_schedule_cells));
  auto columns = chain_columns(marker_column(context.any_star, context.any_plus), std::move(s.columns));
  // The cells that depend on the whole table, from what the rows kept of their entries.
  // The rows were made in the order of the answer and are written in the sorted order: these
  // cells are made in the sorted order, so that the table writer finds them one after another
  // instead of at another place of the table for each row.
  const auto distinct = s.schedules.distinct();
  static const std::vector<std::string> kNoLabels;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const std::size_t i = order[position];
    const State::KeptRow& row = s.rows[i];
    DocumentFields fields;
    fields.star = row.fav & kFavStar;
    fields.plus = row.fav & kFavPlus;
    fields.views = row.counts.views;
    fields.activity = ActivityCounts{row.counts.comments, row.counts.likes, row.counts.dislikes};
    if (s.is_job) fields.schedule = distinct[row.schedule];
    fields.runs_enabled = row.enabled;
    if (s.is_repo) {
      const ImageGroup* group = repo_image_group(groups, s.repo_keys[i]);
      fields.build = repo_build_state(group, row.builds_images);
      fields.image_labels = group ? &group->labels : &kNoLabels;
    }
    s.writer.fill(i, context, position, fields, RowPart::Shared);
  }
  s.table.show_in_order(std::move(order));
  out.table = std::move(s.table);
  out.columns = std::move(columns);
  release(state_, env);
  return out;
}

std::expected<DocumentRows, std::string> document_rows(const ListingSettings& settings, const Answer& answer,
                                                      std::span<const services::filter::PreparedFilter> filters,
                                                      const output::Palette& palette, common::time_format::Instant now,
                                                      const ListingEnvironment& env) {
  std::optional<ImageGroups> groups;
  if (settings.plan.include_images) groups = image_groups(array_or_empty(answer.images));
  DocumentRowsBuilder builder(settings, filters, palette, now);
  if (answer.items && answer.items->is_array()) {
    const auto& items = answer.items->get_ref<const Json::array_t&>();
    builder.reserve(items.size());
    for (const Json& item : items) {
      builder.add(item);
      if (builder.invalid()) return std::unexpected(*builder.invalid());
    }
  }
  std::optional<std::string_view> zone;
  if (answer.timezone) zone = *answer.timezone;
  return std::move(builder).finish(zone, groups ? &*groups : nullptr, env);
}

std::expected<void, std::string> write_documents(const ListingSettings& settings, DocumentRows rows,
                                                 const services::config::Profile& profile, const output::Palette& palette,
                                                 const ListingEnvironment& env) {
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

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const services::config::Profile& profile,
                                                 const ListingEnvironment& env) {
  std::vector<services::filter::PreparedFilter> filters;
  if (!options.filters.empty()) {
    auto prepared = services::filter::prepare_all(options.filters);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    filters = std::move(*prepared);
  }
  const output::Palette palette = env.palette.value_or(output::palette(options.color));
  const auto now = env.now.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  auto made = document_rows(settings, answer, filters, palette, now, env);
  if (!made) return std::unexpected(std::move(made.error()));
  return write_documents(settings, std::move(*made), profile, palette, env);
}

}  // namespace kavro::cli::listing::detail
