#include "cli/groups/group_resources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/comments/thread.hpp"
#include "cli/groups/checks.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::groups {

listing::FavUpdatedKey group_resource_order_key(bool fav, bool like, std::string_view updated) {
  listing::FavUpdatedKey key;
  key.fav_class = fav ? 0 : like ? 1 : 2;
  if (auto t = common::time_format::parse_api_timestamp(updated)) key.updated = std::pair{t->seconds, t->fraction};
  return key;
}

namespace {

listing::FavUpdatedKey order_key(const Json& row) {
  const std::string_view fav = text_field(row, "fav");
  return group_resource_order_key(fav.find('*') != std::string_view::npos, fav.find('+') != std::string_view::npos,
                   text_field(row, "updated"));
}

template <typename Row, typename Key>
void sort_keyed(std::vector<Row>& rows, Key key_of) {
  std::vector<std::pair<listing::FavUpdatedKey, std::size_t>> keyed;
  keyed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(key_of(rows[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return listing::cmp_fav_updated_keys(a.first, b.first); });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

struct Marks {
  bool stars = false;
  bool likes = false;
};

Marks marks_of(std::span<const GroupResourceRow> rows) {
  Marks marks;
  for (const GroupResourceRow& row : rows) {
    marks.stars = marks.stars || row.fav;
    marks.likes = marks.likes || row.like;
  }
  return marks;
}

output::TableRow resource_cells(const GroupResourceRow& row, Marks marks, bool jobs, const Look& look) {
  const output::Palette& p = look.palette;
  output::TableRow cells;
  if (marks.stars || marks.likes) {
    std::string text = " ";
    if (marks.stars) text += row.fav ? output::paint(p, p.yellow, "*") : " ";
    if (marks.likes) text += row.like ? output::paint(p, p.blue, "+") : " ";
    text += ' ';
    cells.set("fav", std::move(text));
  }
  cells.set("username", listing::clean_cell_text(row.username));
  cells.set("id", listing::clean_cell_text(row.id));
  cells.set("type", listing::clean_cell_text(row.type));
  if (jobs) {
    std::string age;
    listing::append_age_cell(age, row.last_run_time, true, look.now);
    cells.set("last_run", std::move(age));
  }
  cells.set("shared", fmt::format("{} {} {} {}", output::flag_cell(row.shared[0], "P", p.red, p),
                                  output::flag_cell(row.shared[1], "C", p.yellow, p),
                                  output::flag_cell(row.shared[2], "@", p.green, p),
                                  output::flag_cell(row.shared[3], "+", p.green, p)));
  cells.set("name", listing::clean_cell_text(row.name));
  cells.set("updated", listing::clean_cell_text(common::time_format::local_minutes(row.updated)));
  cells.set("uri", listing::clean_cell_text(row.uri));
  cells.set("summary", listing::clean_cell_text(row.summary));
  return cells;
}

std::vector<output::TableColumn> resource_columns(resource_catalog::Kind kind, Marks marks, const Look& look) {
  const output::Palette& p = look.palette;
  const auto& row_kind = resource_catalog::kind_row(kind);
  std::vector<output::TableColumn> columns;
  if (marks.stars || marks.likes) {
    output::TableColumn fav = column(std::string(2 + marks.stars + marks.likes, ' '), "fav");
    fav.blank_rule = true;
    fav.no_gap = true;
    columns.push_back(std::move(fav));
  }
  columns.push_back(column("Username", "username", p.cyan));
  columns.push_back(column(fmt::format("{} ID", row_kind.capital), "id", p.cyan));
  columns.push_back(column("Type", "type", p.cyan));
  if (kind == resource_catalog::Kind::Job) columns.push_back(column("Last Run", "last_run"));
  output::TableColumn shared = column("Shared", "shared");
  shared.keep = true;
  columns.push_back(std::move(shared));
  output::TableColumn name = column("Name", "name", {}, 1);
  name.drop_priority = 2;
  columns.push_back(std::move(name));
  columns.push_back(column("Updated", "updated"));
  columns.push_back(column("Url", "uri"));
  columns.push_back(column("Summary", "summary", {}, 2));
  return columns;
}

}  // namespace

GroupResourceRow group_resource_compact(const Json& row) {
  GroupResourceRow out;
  out.username = text_field(row, "username");
  out.id = text_field(row, "id");
  out.type = text_field(row, "type");
  out.name = text_field(row, "name");
  out.updated = text_field(row, "updated");
  out.uri = text_field(row, "uri");
  out.summary = text_field(row, "summary");
  out.last_run_time = text_field(row, "last_run_time");
  const std::string_view fav = text_field(row, "fav");
  out.fav = fav.find('*') != std::string_view::npos;
  out.like = fav.find('+') != std::string_view::npos;
  for (const Json& share : items_of(member_of(row, "shared"))) {
    if (!share.is_string() || share.get_ref<const std::string&>().empty()) continue;
    switch (share.get_ref<const std::string&>().front()) {
      case 'p': out.shared[0] = true; break;
      case 'c': out.shared[1] = true; break;
      case '@': out.shared[2] = true; break;
      case '+': out.shared[3] = true; break;
      default: break;
    }
  }
  return out;
}

void sort_group_resources(std::vector<Json>& rows) {
  sort_keyed(rows, [](const Json& row) { return order_key(row); });
}

void sort_group_resources(std::vector<GroupResourceRow>& rows) {
  sort_keyed(rows, [](const GroupResourceRow& row) { return group_resource_order_key(row.fav, row.like, row.updated); });
}

Table group_resource_table(resource_catalog::Kind kind, std::span<const Json> rows, const Look& look) {
  std::vector<GroupResourceRow> compact;
  compact.reserve(rows.size());
  for (const Json& row : rows) compact.push_back(group_resource_compact(row));
  const Marks marks = marks_of(compact);
  Table table;
  table.rows.reserve(compact.size());
  for (const GroupResourceRow& row : compact) {
    table.rows.push_back(resource_cells(row, marks, kind == resource_catalog::Kind::Job, look));
  }
  table.columns = resource_columns(kind, marks, look);
  return table;
}

output::TableCells group_resource_cells(resource_catalog::Kind kind, std::span<const GroupResourceRow> rows,
                                        const Look& look) {
  const Marks marks = marks_of(rows);
  output::TableCells cells({"fav", "username", "id", "type", "last_run", "shared", "name", "updated", "uri", "summary"});
  cells.reserve(rows.size(), 160);
  for (const GroupResourceRow& row : rows) {
    cells.add_row(resource_cells(row, marks, kind == resource_catalog::Kind::Job, look));
  }
  return cells;
}

std::vector<output::TableColumn> group_resource_columns(resource_catalog::Kind kind,
                                                        std::span<const GroupResourceRow> rows, const Look& look) {
  return resource_columns(kind, marks_of(rows), look);
}

bool has_unfetched_replies(const Json& comment) {
  if (!comment.is_object()) return false;
  const auto replies = items_of(member_of(comment, "replies"));
  if (listing::member_count(comment, "num_replies") > 0 && replies.empty()) return true;
  return std::any_of(replies.begin(), replies.end(), [](const Json& reply) { return has_unfetched_replies(reply); });
}

// Group threads quote no resource's variables: an empty map leaves quoted variables
// unresolved.
std::string render_group_thread(const Json& topics, std::string_view me, const output::Palette& palette) {
  const comments::VariableMap no_variables;
  return comments::render_thread(topics, me, no_variables, palette);
}

}  // namespace kavro::cli::groups
