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

namespace {

listing::FavUpdatedKey order_key(const Json& row) {
  listing::FavUpdatedKey key;
  const std::string_view fav = text_field(row, "fav");
  key.fav_class = fav.find('*') != std::string_view::npos ? 0 : fav.find('+') != std::string_view::npos ? 1 : 2;
  if (auto t = common::time_format::parse_api_timestamp(text_field(row, "updated"))) {
    key.updated = std::pair{t->seconds, t->fraction};
  }
  return key;
}

}  // namespace

void sort_group_resources(std::vector<Json>& rows) {
  std::vector<std::pair<listing::FavUpdatedKey, Json>> keyed;
  keyed.reserve(rows.size());
  for (Json& row : rows) keyed.emplace_back(order_key(row), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return listing::cmp_fav_updated_keys(a.first, b.first); });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

Table group_resource_table(resource_catalog::Kind kind, std::span<const Json> rows, const Look& look) {
  const output::Palette& p = look.palette;
  const auto& row_kind = resource_catalog::kind_row(kind);
  const bool jobs = kind == resource_catalog::Kind::Job;
  bool stars = false, likes = false;
  for (const Json& row : rows) {
    const std::string_view fav = text_field(row, "fav");
    stars = stars || fav.find('*') != std::string_view::npos;
    likes = likes || fav.find('+') != std::string_view::npos;
  }

  Table table;
  for (const Json& row : rows) {
    output::TableRow cells;
    const std::string_view fav = text_field(row, "fav");
    if (stars || likes) {
      std::string marks = " ";
      if (stars) marks += fav.find('*') != std::string_view::npos ? output::paint(p, p.yellow, "*") : " ";
      if (likes) marks += fav.find('+') != std::string_view::npos ? output::paint(p, p.blue, "+") : " ";
      marks += ' ';
      cells.set("fav", std::move(marks));
    }
    cells.set("username", listing::clean_cell_text(text_field(row, "username")));
    cells.set("id", listing::clean_cell_text(text_field(row, "id")));
    cells.set("type", listing::clean_cell_text(text_field(row, "type")));
    if (jobs) {
      std::string age;
      listing::append_age_cell(age, text_field(row, "last_run_time"), true, look.now);
      cells.set("last_run", std::move(age));
    }
    bool shared[4] = {false, false, false, false};
    for (const Json& share : items_of(member_of(row, "shared"))) {
      if (!share.is_string() || share.get_ref<const std::string&>().empty()) continue;
      switch (share.get_ref<const std::string&>().front()) {
        case 'p': shared[0] = true; break;
        case 'c': shared[1] = true; break;
        case '@': shared[2] = true; break;
        case '+': shared[3] = true; break;
        default: break;
      }
    }
    cells.set("shared", fmt::format("{} {} {} {}", output::flag_cell(shared[0], "P", p.red, p),
                                    output::flag_cell(shared[1], "C", p.yellow, p),
                                    output::flag_cell(shared[2], "@", p.green, p),
                                    output::flag_cell(shared[3], "+", p.green, p)));
    cells.set("name", listing::clean_cell_text(text_field(row, "name")));
    cells.set("updated", listing::clean_cell_text(common::time_format::local_minutes(text_field(row, "updated"))));
    cells.set("uri", listing::clean_cell_text(text_field(row, "uri")));
    cells.set("summary", listing::clean_cell_text(text_field(row, "summary")));
    table.rows.push_back(std::move(cells));
  }

  if (stars || likes) {
    output::TableColumn marks = column(std::string(2 + stars + likes, ' '), "fav");
    marks.blank_rule = true;
    marks.no_gap = true;
    table.columns.push_back(std::move(marks));
  }
  table.columns.push_back(column("Username", "username", p.cyan));
  table.columns.push_back(column(fmt::format("{} ID", row_kind.capital), "id", p.cyan));
  table.columns.push_back(column("Type", "type", p.cyan));
  if (jobs) table.columns.push_back(column("Last Run", "last_run"));
  output::TableColumn shared = column("Shared", "shared");
  shared.keep = true;
  table.columns.push_back(std::move(shared));
  output::TableColumn name = column("Name", "name", {}, 1);
  name.drop_priority = 2;
  table.columns.push_back(std::move(name));
  table.columns.push_back(column("Updated", "updated"));
  table.columns.push_back(column("Url", "uri"));
  table.columns.push_back(column("Summary", "summary", {}, 2));
  return table;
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
