#pragma once
// The plain listing that the program's listing is checked against. Each entry becomes a
// flat row document (every member its filters read, worked out up front), documents are
// filtered as whole records, sorted by comparing them, and each row's cells are made from
// its document once the whole table is known. Slow and simple on purpose: the program reads
// entries where they stand, keeps only what passes, and makes a row's cells in two parts.
// Shared with the program: the cell texts themselves (build_row), the pieces an entry's
// markers and counts are worked out with, the schedule texts and the visual cell formatter.
#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/plots/visual_resource.hpp"
#include "services/filter.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/documents.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/job_rows.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/query.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "cli/listing/visual_rows.hpp"
#include "cli/output.hpp"
#include "services/resource_catalog.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::listing::reference {

namespace rc = services::resource_catalog;
using domain::plots::VisualResource;
using domain::plots::VisualRow;
using ListingDocument = Json;

// --- Row documents --------------------------------------------------------------------

inline const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The document of one listing entry: texts of the entry's own, copies of some members,
// and worked-out ones; `groups` only for repositories.
inline ListingDocument listing_document(const Json& entry, const rc::ResourceKind& kind, const ImageGroups* groups) {
  const bool is_repo = kind.kind == rc::Kind::Repo;
  const bool is_computer = kind.kind == rc::Kind::Computer;
  const FieldIndex e(entry);
  const std::string owner(e.get(Field::author) ? member_text(*e.get(Field::author), "username") : "");

  ListingDocument out = Json::object();
  auto text = [&](const char* key, Field from) {
    const Json* value = e.get(from);
    out[key] = value && value->is_string() ? *value : Json(std::string());
  };
  text("id", Field::id);
  out["_owner"] = owner;
  text("name", Field::name);
  text("summary", Field::summary);
  text("uri", Field::url);
  text("updated", Field::updated);
  text("type", is_computer ? Field::computer_type : Field::type);
  out["shared"] = Json::array();
  for (std::string_view marker : share_marker_texts(share_marker_bits(e))) out["shared"].push_back(marker);
  const std::uint8_t fav = fav_bits(e);
  out["fav"] = std::string(fav & kFavStar ? "*" : "") + (fav & kFavPlus ? "+" : "");
  const EntryCounts counts = entry_counts(e);
  out["_views"] = counts.views;
  out["_comments"] = counts.comments;
  out["_likes"] = counts.likes;
  out["_dislikes"] = counts.dislikes;
  text("last_run_status", Field::last_run_status);
  text("last_run_time", Field::last_run_time);
  text("schedule", Field::schedule);
  text("enabled", Field::enabled);
  text("status", Field::status);
  text("image_ref", Field::image_ref);
  text("memory", Field::memory);
  text("disk", Field::disk);
  text("repo", Field::repo);
  for (auto [key, field] : {std::pair{"run_count", Field::run_count}, std::pair{"job_steps", Field::job_steps},
                            std::pair{"current_step", Field::current_step}, std::pair{"cpu", Field::cpu}}) {
    if (e.get(field)) out[key] = *e.get(field);
  }
  for (auto [key, field] : {std::pair{"running", Field::running}, std::pair{"dirty", Field::dirty}}) {
    const Json* value = e.get(field);
    out[key] = value && value->is_boolean() ? value->get<bool>() : false;
  }
  for (auto [key, field] : {std::pair{"triggers", Field::triggers}, std::pair{"labels", Field::labels}}) {
    out[key] = e.get(field) ? *e.get(field) : Json::array();
  }
  if (is_repo) {
    const ImageGroup* group = repo_image_group(groups, owner, e.text(Field::id));
    out["build"] = std::string(repo_build_state(group, e.text(Field::type)));
    out["images"] = Json::array();
    if (group) {
      for (const auto& label : group->labels) out["images"].push_back(label);
    }
  }
  return out;
}

// "@owner/id" in place of "id" when both are non-empty after trimming (all listings).
inline void use_owner_id(ListingDocument& document) {
  const std::string_view owner = trim_white(member_text(document, "_owner"));
  const std::string_view id = trim_white(member_text(document, "id"));
  if (owner.empty() || id.empty()) return;
  document["id"] = "@" + std::string(owner) + "/" + std::string(id);
}

// target[key] = source[key] when that is a string, else "".
inline void copy_string_field(const Json& source, Json& target, std::string_view key) {
  target[std::string(key)] = std::string(member_text(source, key));
}

// --- Order ----------------------------------------------------------------------------

// 0 for a "fav" holding "*", 1 for one holding "+", else 2.
inline int fav_class(const Json& document) {
  const std::string_view fav = member_text(document, "fav");
  if (fav.find('*') != std::string_view::npos) return 0;
  if (fav.find('+') != std::string_view::npos) return 1;
  return 2;
}

// Favourites, then liked documents; each class newest "updated" first, unreadable times
// last. For stable sorts.
inline bool cmp_fav_then_updated(const Json& a, const Json& b) {
  auto key = [](const Json& document) {
    FavUpdatedKey k{fav_class(document), std::nullopt};
    if (auto t = common::time_format::parse_api_timestamp(member_text(document, "updated"))) {
      k.updated = std::pair{t->seconds, t->fraction};
    }
    return k;
  };
  return cmp_fav_updated_keys(key(a), key(b));
}

// --- Rows -----------------------------------------------------------------------------

// The cells given to a CellSink, kept as a TableRow.
class RowCells final : public CellSink {
 public:
  explicit RowCells(output::TableRow& row) : row_(row) {}
  std::string& open(std::size_t key) override {
    key_ = key;
    text_.clear();
    return text_;
  }
  void close() override {
    if (key_ < kRowKeys.size()) row_.cells.emplace_back(kRowKeys[key_], std::move(text_));
  }

 private:
  output::TableRow& row_;
  std::size_t key_ = 0;
  std::string text_;
};

// The text elements of "images", trimmed, empty ones left out.
inline std::vector<std::string> image_labels(const Json& document) {
  std::vector<std::string> out;
  const Json* images = member(document, "images");
  if (!images || !images->is_array()) return out;
  for (const auto& element : *images) {
    if (!element.is_string()) continue;
    const std::string_view label = trim_white(element.get_ref<const std::string&>());
    if (!label.empty()) out.emplace_back(label);
  }
  return out;
}

// A document's own fields; its activity counts and image labels are the caller's.
inline DocumentFields document_fields(const Json& document) {
  DocumentFields f;
  const std::string_view fav = member_text(document, "fav");
  f.star = fav.find('*') != std::string_view::npos;
  f.plus = fav.find('+') != std::string_view::npos;
  f.id = member_text(document, "id");
  f.type = member_text(document, "type");
  f.name = member_text(document, "name");
  f.summary = member_text(document, "summary");
  f.uri = member_text(document, "uri");
  f.image_ref = member_text(document, "image_ref");
  f.repo = member_text(document, "repo");
  f.build = member_text(document, "build");
  f.status = member_text(document, "status");
  f.updated = member_text(document, "updated");
  f.last_run_status = member_text(document, "last_run_status");
  f.schedule = member_text(document, "schedule");
  f.enabled = member_text(document, "enabled");
  f.last_run_time = member_text(document, "last_run_time");
  f.memory = member_text(document, "memory");
  f.disk = member_text(document, "disk");
  // Share markers by their first letters.
  if (const Json* shared = member(document, "shared"); shared && shared->is_array()) {
    for (const auto& element : *shared) {
      if (!element.is_string() || element.get_ref<const std::string&>().empty()) continue;
      switch (element.get_ref<const std::string&>().front()) {
        case 'p': f.shared |= 1; break;
        case 'c': f.shared |= 2; break;
        case '@': f.shared |= 4; break;
        case '+': f.shared |= 8; break;
        default: break;
      }
    }
  }
  f.views = member_count(document, "_views");
  f.job_steps = member_count(document, "job_steps");
  f.run_count = member_count(document, "run_count");
  f.triggers = member(document, "triggers");
  f.current_step = member(document, "current_step");
  f.cpu = member(document, "cpu");
  f.labels = member(document, "labels");
  return f;
}

// What every row of a table shares, worked out over all its documents at once, with the
// activity counts of each row by its position.
struct Context {
  RowContext cells;
  std::vector<ActivityCounts> activity;
};

inline std::array<std::uint64_t, 3> activity_widths(const std::vector<Json>& documents) {
  std::array<std::uint64_t, 3> widths{};
  for (const auto& document : documents) {
    widths[0] = std::max<std::uint64_t>(widths[0], count_width(member_count(document, "_comments")));
    widths[1] = std::max<std::uint64_t>(widths[1], count_width(member_count(document, "_likes")));
    widths[2] = std::max<std::uint64_t>(widths[2], count_width(member_count(document, "_dislikes")));
  }
  return widths;
}

inline std::uint64_t activity_gap(const std::array<std::uint64_t, 3>& widths) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(2, 8 - static_cast<std::int64_t>(widths[0] + widths[1] + widths[2])));
}

// Marker flags, activity widths, views width and (for jobs) schedule texts of the
// documents, in their display order.
inline Context row_context(const std::vector<Json>& documents, const rc::ResourceKind& kind,
                           const output::Palette& palette, std::optional<std::string_view> viewer_zone, Instant now) {
  Context context{base_row_context(kind, palette, now), {}};
  RowContext& c = context.cells;
  std::uint64_t views_width = 0;
  for (const auto& document : documents) {
    c.any_star = c.any_star || fav_class(document) == 0;
    c.any_plus = c.any_plus || member_text(document, "fav").find('+') != std::string_view::npos;
    views_width = std::max<std::uint64_t>(views_width, count_width(member_count(document, "_views")));
    context.activity.push_back(ActivityCounts{member_count(document, "_comments"), member_count(document, "_likes"),
                                              member_count(document, "_dislikes")});
  }
  c.activity_widths = activity_widths(documents);
  c.activity_gap = activity_gap(c.activity_widths);
  c.views_width = std::max<std::uint64_t>(5, views_width);
  if (kind.kind == rc::Kind::Job) {
    ScheduleNumbers numbers;
    std::vector<std::uint32_t> of_row;
    for (const auto& document : documents) of_row.push_back(numbers.number(member_text(document, "schedule")));
    c.schedule_texts = job_schedules(numbers.distinct(), std::move(of_row), viewer_zone, now);
  }
  return context;
}

// The row of the document at `position` of the table (every cell of its kind, in one go).
inline output::TableRow build_row(const Context& context, std::size_t position, const Json& document) {
  DocumentFields fields = document_fields(document);
  fields.activity = context.activity.at(position);
  const std::vector<std::string> labels = image_labels(document);
  fields.image_labels = &labels;
  output::TableRow row;
  RowCells cells(row);
  listing::build_row(cells, context.cells, position, fields, RowPart::All);
  return row;
}

// A schedule's five fields joined by single spaces, a leading "TZ=" word dropped.
inline std::string plain_schedule_text(std::string_view schedule) {
  const std::string_view trimmed = trim_white(schedule);
  if (trimmed.empty()) return "- - - - -";
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < trimmed.size();) {
    const std::size_t end = trimmed.find(' ', at);
    const std::string_view word = trimmed.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!word.empty()) words.push_back(word);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!words.empty() && platform::text::to_ascii_upper(words.front()).starts_with("TZ=")) words.erase(words.begin());
  if (words.size() != 5) return std::string(trimmed);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// --- Visual rows ----------------------------------------------------------------------

// Marks the signed-in user's rows and refreshes their flags. With `all_resources` the
// owner and id are trimmed, and rows without either, or repeating an earlier owner/id
// (ignoring ASCII case), are removed.
inline std::vector<VisualRow> retain_visual_rows(std::vector<VisualRow> rows, std::string_view me, bool all_resources) {
  std::vector<VisualRow> kept;
  std::set<std::string> seen;
  for (auto& row : rows) {
    if (all_resources) {
      row.owner = std::string(trim_white(row.owner));
      row.id = std::string(trim_white(row.id));
    }
    row.mine = platform::text::to_ascii_lower(row.owner) == platform::text::to_ascii_lower(me);
    row.refresh_tag_flags();
    if (all_resources && (row.owner.empty() || row.id.empty() || !seen.insert(platform::text::to_ascii_lower(row.owner + "/" + row.id)).second)) {
      continue;
    }
    kept.push_back(std::move(row));
  }
  return kept;
}

// The rows whose filter documents pass every expression, or the filter's failure.
inline std::expected<std::vector<VisualRow>, std::string> filter_visual_rows(std::vector<VisualRow> rows,
                                                                             std::span<const std::string> expressions) {
  auto filters = services::filter::prepare_all(expressions);
  if (!filters) return std::unexpected(std::move(filters.error()));
  std::erase_if(rows, [&](const VisualRow& row) {
    const Json document = VisualResource::to_json(row);
    return !std::all_of(filters->begin(), filters->end(),
                        [&](const services::filter::PreparedFilter& f) { return services::filter::matches(document, f); });
  });
  return rows;
}

inline std::string_view tone_colour(std::uint8_t tone, const output::Palette& p) {
  switch (tone) {
    case 3: return p.cyan;
    case 9:
    case 12: return p.yellow;
    case 10: return p.blue;
    case 11:
    case 15: return p.red;
    case 13:
    case 14: return p.green;
    default: return {};
  }
}

// The cells of visual rows, made by the full-screen table's cell formatter.
inline std::vector<output::TableRow> visual_table_rows(const std::vector<VisualRow>& rows,
                                                       const ActivityWidths& widths, const output::Palette& palette,
                                                       bool all_resources, Instant now) {
  using domain::plots::ListColumn;
  for (std::uint64_t w : {widths.comments, widths.likes, widths.dislikes, widths.gap, widths.views}) {
    if (w > 0xFFFF) throw std::out_of_range("Formatting argument out of range");
  }
  const std::pair<ListColumn, std::string_view> cells[] = {
      {ListColumn::Marker, "fav"},         {ListColumn::Id, "id"},       {ListColumn::Type, "type"},
      {ListColumn::Shared, "shared"},      {ListColumn::Activity, "activity"}, {ListColumn::Views, "views"},
      {ListColumn::Name, "name"},          {ListColumn::Updated, "updated"}};
  std::vector<output::TableRow> table;
  for (const auto& row : rows) {
    output::TableRow out;
    for (const auto& [column, key] : cells) {
      std::string cell;
      if (column == ListColumn::Id && all_resources && !row.id.empty()) {
        cell = clean_cell_text(row.owner.empty() ? row.id : "@" + row.owner + "/" + row.id);
      } else {
        for (auto& segment : domain::plots::visual_resource::format_cell(row, column, widths, now)) {
          clean_cell_text_in_place(segment.text);
          const std::string_view colour = tone_colour(segment.tone, palette);
          if (colour.empty()) {
            cell += segment.text;
          } else {
            cell += colour;
            cell += segment.text;
            cell += palette.default_fg;
          }
        }
      }
      out.cells.emplace_back(key, std::move(cell));
    }
    table.push_back(std::move(out));
  }
  return table;
}

// --- A whole listing ------------------------------------------------------------------

// What a listing shows: its rows and columns, or with -l its identifiers.
struct Listing {
  std::vector<output::TableRow> rows;
  std::vector<output::TableColumn> columns;
  std::vector<std::pair<std::string, std::string>> names;  // visual kinds' -l: owner and id
  std::vector<std::string> ids;         // other kinds' -l
};

struct ListingRequest {
  const rc::ResourceKind* kind = nullptr;
  std::vector<Json> items;  // as the listing received them (an all listing's pages de-duplicated)
  std::vector<Json> images;
  std::string username;
  std::optional<std::string> timezone;
  bool all = false;  // an all listing
  bool print_ids = false;
  std::vector<std::string> filters;
  output::Palette palette = output::kPlainPalette;
  Instant now{};
};

inline std::expected<Listing, std::string> listing(const ListingRequest& request) {
  const rc::ResourceKind& kind = *request.kind;
  Listing out;
  const bool identifier_mode = request.print_ids && request.filters.empty();
  if (kind.is_visual) {
    std::vector<VisualRow> rows;
    for (const auto& item : request.items) rows.push_back(VisualResource::from_json(item, kind.kind));
    rows = retain_visual_rows(std::move(rows), request.username, request.all);
    if (!identifier_mode) {
      auto filtered = filter_visual_rows(std::move(rows), request.filters);
      if (!filtered) return std::unexpected(std::move(filtered.error()));
      rows = std::move(*filtered);
    }
    domain::plots::visual_resource::sort_by_updated(rows);
    if (request.print_ids) {
      for (const auto& row : rows) out.names.emplace_back(row.owner, row.id);
      return out;
    }
    const ActivityWidths widths = visual_widths(rows);
    out.rows = visual_table_rows(rows, widths, request.palette, request.all, request.now);
    out.columns = visual_columns(kind.kind, widths);
    return out;
  }
  auto filters = services::filter::prepare_all(request.filters);
  if (!filters) return std::unexpected(std::move(filters.error()));
  std::optional<ImageGroups> groups;
  if (kind.kind == rc::Kind::Repo && !identifier_mode) groups = image_groups(Json(request.images));
  std::vector<Json> documents;
  for (const auto& item : request.items) {
    Json document = listing_document(item, kind, groups ? &*groups : nullptr);
    if (std::all_of(filters->begin(), filters->end(),
                    [&](const services::filter::PreparedFilter& f) { return services::filter::matches(document, f); })) {
      documents.push_back(std::move(document));
    }
  }
  std::stable_sort(documents.begin(), documents.end(), cmp_fav_then_updated);
  if (request.all) {
    for (auto& document : documents) use_owner_id(document);
  }
  if (request.print_ids) {
    for (const auto& document : documents) out.ids.emplace_back(member_text(document, "id"));
    return out;
  }
  std::optional<std::string_view> zone;
  if (request.timezone) zone = *request.timezone;
  const Context context = row_context(documents, kind, request.palette, zone, request.now);
  for (std::size_t i = 0; i < documents.size(); ++i) out.rows.push_back(build_row(context, i, documents[i]));
  out.columns = chain_columns(marker_column(context.cells.any_star, context.cells.any_plus),
                              kind_columns(kind, request.palette));
  return out;
}

// The entries of an all listing's pages as the listing keeps them: those with an owner and
// id, each owner/id (ignoring ASCII case) once.
inline std::vector<Json> all_listing_items(const std::vector<Json>& pages) {
  std::vector<Json> out;
  std::set<std::string> seen;
  for (const auto& entry : pages) {
    const std::string key = entry_key(entry);
    if (!key.empty() && seen.insert(key).second) out.push_back(entry);
  }
  return out;
}

}  // namespace kavro::cli::listing::reference
