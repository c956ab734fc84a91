#include "cli/groups/members.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "cli/filter.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/org_tables.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::groups {

namespace {

std::string folded(const Json& row, std::string_view key) {
  return platform::text::to_ascii_lower(text_field(row, key));
}

bool is_me(const Json& row, std::string_view me) {
  if (!row.is_object()) return false;
  const auto it = row.find("username");
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == me;
}

std::string marker_cell(const Json& row, std::string_view me, const output::Palette& p) {
  const std::string type = platform::text::to_ascii_upper(text_field(row, "type"));
  std::string_view colour;
  std::string_view sign = " ";
  if (type == "ORG") colour = p.green, sign = "+";
  else if (type == "KAVRO" || type == "SYSTEM") colour = p.yellow, sign = "\u25C6";
  else if (type == "VERIFIED") colour = p.blue, sign = "*";
  if (is_me(row, me)) sign = ">";
  return " " + output::paint(p, colour, sign) + " ";
}

}  // namespace

int role_rank(const Json& row) {
  const std::string_view role = text_field(row, "role");
  if (role == "founder") return 0;
  if (role == "admin") return 1;
  if (role == "superuser") return 2;
  return 3;
}

bool by_role_then_name(const Json& a, const Json& b) {
  const int ra = role_rank(a), rb = role_rank(b);
  if (ra != rb) return ra < rb;
  return folded(a, "name") < folded(b, "name");
}

bool by_folded_name(const Json& a, const Json& b) { return folded(a, "name") < folded(b, "name"); }

bool by_name(const Json& a, const Json& b) { return text_field(a, "name") < text_field(b, "name"); }

bool by_member_order(const Json& a, const Json& b, std::string_view me) {
  const bool ma = is_me(a, me), mb = is_me(b, me);
  if (ma != mb) return ma;
  const int ra = role_rank(a), rb = role_rank(b);
  if (ra != rb) return ra < rb;
  const bool ca = flag(a, "connected"), cb = flag(b, "connected");
  if (ca != cb) return ca;
  return folded(a, "username") < folded(b, "username");
}

bool by_user_order(const Json& a, const Json& b, std::string_view me) { return listing::cmp_users(a, b, me); }

std::vector<Json> member_rows(const Json& record, std::optional<std::string_view> group, std::string_view me) {
  const Json* source = &record;
  if (group) {
    source = nullptr;
    for (const Json& g : items_of(member_of(record, "groups"))) {
      if (g.is_object() && g.contains("id") && g["id"].is_string() && g["id"].get_ref<const std::string&>() == *group) {
        source = &g;
        break;
      }
    }
    if (!source) return {};
  }

  // Keyed by username, which also gives the byte order of the result.
  std::map<std::string, Json> rows;
  auto take = [&](std::span<const Json> users, std::string_view role) {
    for (const Json& user : users) {
      const std::string_view name = text_field(user, "username");
      if (!user.is_object() || name.empty() || rows.contains(std::string(name))) continue;
      Json row = user;
      row["role"] = role;
      row["is_me"] = name == me;
      const Json* relationship = member_of(user, "relationship");
      for (const char* key : {"connected", "follower", "following", "ignoring"}) {
        row[key] = relationship ? flag(*relationship, key) : false;
      }
      for (std::string_view kind : kKinds) row[std::string(kind)] = 0;
      rows.emplace(std::string(name), std::move(row));
    }
  };
  take(items_of(member_of(*source, "founders")), "founder");
  take(items_of(member_of(*source, "admins")), "admin");
  take(items_of(member_of(*source, "superusers")), "superuser");
  take(items_of(member_of(*source, "members")), "member");
  if (const Json* invited = member_of(*source, "invited")) {
    take(items_of(member_of(*invited, "admins")), "admin?");
    take(items_of(member_of(*invited, "superusers")), "superuser?");
    take(items_of(member_of(*invited, "members")), "member?");
  }

  std::map<std::string, std::array<std::set<std::string>, kKinds.size()>> authored;
  auto scan = [&](const Json& g) {
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      for (const Json& resource : items_of(member_of(g, kKinds[k]))) {
        const Json* author = member_of(resource, "author");
        const std::string_view username = author ? text_field(*author, "username") : std::string_view();
        const std::string_view id = text_field(resource, "id");
        if (id.empty() || !rows.contains(std::string(username))) continue;
        authored[std::string(username)][k].emplace(id);
      }
    }
  };
  if (group) scan(*source);
  else
    for (const Json& g : items_of(member_of(record, "groups"))) scan(g);

  std::vector<Json> out;
  out.reserve(rows.size());
  for (auto& [name, row] : rows) {
    if (auto it = authored.find(name); it != authored.end()) {
      for (std::size_t k = 0; k < kKinds.size(); ++k) row[std::string(kKinds[k])] = it->second[k].size();
    }
    out.push_back(std::move(row));
  }
  return out;
}

Table member_table(std::span<const Json> rows, std::string_view me, const Look& look) {
  const output::Palette& p = look.palette;
  const CountBlock block = resource_count_block(rows);
  Table table;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    output::TableRow cells;
    cells.set("marker", marker_cell(row, me, p));
    cells.set("username", listing::clean_cell_text(text_field(row, "username")));
    cells.set("name", listing::clean_cell_text(text_field(row, "name")));
    cells.set("role", role_cell(listing::clean_cell_text(text_field(row, "role")), p));
    cells.set("public", output::flag_cell(flag(row, "public"), "P", p.red, p));
    std::string relation = output::flag_cell(flag(row, "connected"), "C", p.green, p);
    relation += ' ';
    relation += output::flag_cell(flag(row, "follower"), "F", p.blue, p);
    relation += ' ';
    relation += output::flag_cell(flag(row, "following"), "F", p.cyan, p);
    relation += ' ';
    relation += output::flag_cell(flag(row, "ignoring"), "I", p.red, p);
    cells.set("relation", std::move(relation));
    cells.set("content", block.texts[i]);
    table.rows.push_back(std::move(cells));
  }
  output::TableColumn marker = column("   ", "marker");
  marker.blank_rule = true;
  marker.no_gap = true;
  table.columns.push_back(std::move(marker));
  table.columns.push_back(column("Username", "username", p.cyan));
  table.columns.push_back(column("Name", "name", {}, 1));
  table.columns.push_back(column("Role", "role"));
  table.columns.push_back(column("P", "public"));
  table.columns.push_back(column("Relation", "relation"));
  table.columns.push_back(column(block.title, "content"));
  return table;
}

std::expected<void, std::string> print_members(const argv::RawCliArgs& options, bool striped, std::vector<Json> rows,
                                               std::string_view me, const Look& look) {
  auto kept = filter::retain_matching(std::move(rows), options.filters);
  if (!kept) return std::unexpected(std::move(kept.error()));
  std::stable_sort(kept->begin(), kept->end(),
                   [me](const Json& a, const Json& b) { return by_member_order(a, b, me); });
  if (options.list) return write_ids(*kept, "username", look.fd, "Could not write member usernames");
  return print(member_table(*kept, me, look), look, striped, "Could not write member list");
}

}  // namespace kavro::cli::groups
