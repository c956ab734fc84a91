#include "cli/listing/user_rows.hpp"

#include <fmt/format.h>

#include "cli/listing/cell_text.hpp"
#include "cli/listing/text.hpp"

namespace kavro::cli::listing {

namespace {

// The decimal number of a positive count; "-" for zero, missing or mistyped.
std::string count_text(const Json& record, std::string_view field) {
  const std::uint64_t value = member_count(record, field);
  return value == 0 ? std::string("-") : fmt::format("{}", value);
}

bool is_true(const Json& record, std::string_view field) {
  if (!record.is_object()) return false;
  auto it = record.find(field);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::string marker_cell(const Json& record, std::string_view me, const output::Palette& p) {
  const std::string type = platform::text::to_ascii_upper(member_text(record, "type"));
  std::string_view colour;
  std::string_view symbol = " ";
  if (type == "ORG") colour = p.green, symbol = "+";
  else if (type == "KAVRO" || type == "SYSTEM") colour = p.yellow, symbol = "\u25C6";
  else if (type == "VERIFIED") colour = p.blue, symbol = "*";
  const bool own = record.is_object() && record.contains("username") && record["username"].is_string() &&
                   record["username"].get_ref<const std::string&>() == me;
  if (own) symbol = ">";
  return " " + output::paint(p, colour, symbol) + " ";
}

void join_counts(std::string& out, const Json& record,
                 std::initializer_list<std::pair<std::string_view, std::uint64_t>> fields) {
  bool first = true;
  for (const auto& [field, width] : fields) {
    if (!first) out += ' ';
    first = false;
    append_padded_left(out, count_text(record, field), width);
  }
}

}  // namespace

std::vector<output::TableRow> user_rows(const std::vector<Json>& users, std::string_view me,
                                        const output::Palette& p, const UserCountWidths& w) {
  std::vector<output::TableRow> rows;
  rows.reserve(users.size());
  for (const auto& record : users) {
    output::TableRow row;
    auto put = [&](std::string_view key, std::string text) { row.cells.emplace_back(key, std::move(text)); };
    put("marker", marker_cell(record, me, p));
    put("username", clean_cell_text(member_text(record, "username")));
    put("name", clean_cell_text(member_text(record, "name")));
    put("public", is_true(record, "public") ? output::paint(p, p.red, "P") : std::string("-"));
    std::string relation = output::flag_cell(is_true(record, "connected"), "C", p.green, p);
    relation += ' ';
    relation += output::flag_cell(is_true(record, "follower"), "F", p.blue, p);
    relation += ' ';
    relation += output::flag_cell(is_true(record, "following"), "F", p.cyan, p);
    relation += ' ';
    relation += output::flag_cell(is_true(record, "ignoring"), "I", p.red, p);
    relation += ' ';
    put("relation", std::move(relation));
    std::string groups;
    join_counts(groups, record, {{"orgs", w.orgs}, {"groups", w.groups}});
    groups += " -";
    put("groups", std::move(groups));
    std::string social;
    join_counts(social, record,
                {{"social_connections", w.social_connections},
                 {"social_followers", w.social_followers},
                 {"social_following", w.social_following}});
    put("social", std::move(social));
    std::string content;
    join_counts(content, record,
                {{"plots", w.plots}, {"grids", w.grids}, {"mails", w.mails}, {"docs", w.docs}, {"repos", w.repos},
                 {"jobs", w.jobs}});
    put("content", std::move(content));
    std::string bio(member_text(record, "bio"));
    for (char& c : bio) {
      if (c == '\n') c = ' ';
    }
    put("bio", clean_cell_text(bio));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kavro::cli::listing
