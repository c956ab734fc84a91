#include "cli/groups/org_tables.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/groups/checks.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/text.hpp"

namespace kavro::cli::groups {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 6> kCountKinds{
    {{"plots", 'P'}, {"grids", 'G'}, {"mails", 'M'}, {"docs", 'D'}, {"repos", 'R'}, {"jobs", 'J'}}};

// A count that prints "0" rather than "-" when it is zero or absent.
std::string total_text(const Json& row, std::string_view key) {
  return fmt::format("{}", listing::member_count(row, key));
}

std::string age_cell(const Json& row, const Look& look) {
  std::string out;
  listing::append_age_cell(out, text_field(row, "created"), false, look.now);
  return out;
}

Table build(std::span<const Json> rows, const Look& look, bool orgs) {
  const output::Palette& p = look.palette;
  const CountBlock block = resource_count_block(rows);
  Table table;
  table.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    output::TableRow cells;
    cells.set("id", listing::clean_cell_text(text_field(row, "id")));
    cells.set("name", listing::clean_cell_text(text_field(row, "name")));
    cells.set("role", role_cell(listing::clean_cell_text(text_field(row, "role")), p));
    if (orgs) cells.set("groups", total_text(row, "groups_count"));
    cells.set("members", total_text(row, "members_count"));
    std::string state = output::flag_cell(flag(row, "public"), "P", p.red, p);
    state += ' ';
    state += output::flag_cell(flag(row, "is_open"), "O", p.red, p);
    if (orgs) {
      state += ' ';
      state += output::flag_cell(flag(row, "enable_subdomain"), "S", p.yellow, p);
    } else {
      std::string mail = output::flag_cell(flag(row, "allow_inbound_mail"), "M", p.yellow, p);
      mail += ' ';
      mail += output::flag_cell(flag(row, "mail_verify_spf"), "S", p.green, p);
      mail += ' ';
      mail += output::flag_cell(flag(row, "mail_verify_dkim"), "D", p.green, p);
      cells.set("mail", std::move(mail));
    }
    cells.set("state", std::move(state));
    cells.set("content", block.texts[i]);
    cells.set("joined", age_cell(row, look));
    table.rows.push_back(std::move(cells));
  }
  auto right = [](output::TableColumn c) {
    c.align = output::Align::Right;
    return c;
  };
  table.columns.push_back(column(orgs ? "Org ID" : "Group ID", "id", p.cyan));
  table.columns.push_back(column("Name", "name", {}, 1));
  table.columns.push_back(column("Role", "role"));
  if (orgs) table.columns.push_back(right(column("Grp", "groups")));
  table.columns.push_back(right(column("Mem", "members")));
  table.columns.push_back(column("State", "state"));
  if (!orgs) table.columns.push_back(column("Mail", "mail"));
  table.columns.push_back(column(block.title, "content"));
  table.columns.push_back(column(orgs ? "Joined" : "Created", "joined"));
  return table;
}

}  // namespace

std::string role_cell(std::string_view role, const output::Palette& palette) {
  std::string_view colour;
  if (role == "founder") colour = palette.yellow;
  else if (role == "admin") colour = palette.red;
  else if (role == "superuser") colour = palette.cyan;
  return output::paint(palette, colour, role);
}

std::string count_text(const Json& row, std::string_view field) {
  const std::uint64_t value = listing::member_count(row, field);
  return value == 0 ? std::string("-") : fmt::format("{}", value);
}

CountBlock resource_count_block(std::span<const Json> rows) {
  std::array<std::size_t, kCountKinds.size()> widths;
  widths.fill(1);
  std::vector<std::array<std::string, kCountKinds.size()>> texts(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < kCountKinds.size(); ++k) {
      texts[r][k] = count_text(rows[r], kCountKinds[k].first);
      widths[k] = std::max(widths[k], texts[r][k].size());
    }
  }
  CountBlock block;
  for (std::size_t k = 0; k < kCountKinds.size(); ++k) {
    if (k > 0) block.title += ' ';
    listing::append_padded_left(block.title, std::string_view(&kCountKinds[k].second, 1), widths[k]);
  }
  block.texts.reserve(rows.size());
  for (const auto& row : texts) {
    std::string text;
    for (std::size_t k = 0; k < kCountKinds.size(); ++k) {
      if (k > 0) text += ' ';
      listing::append_padded_left(text, row[k], widths[k]);
    }
    block.texts.push_back(std::move(text));
  }
  return block;
}

Table org_table(std::span<const Json> rows, const Look& look) { return build(rows, look, true); }
Table group_table(std::span<const Json> rows, const Look& look) { return build(rows, look, false); }

std::expected<void, std::string> print_orgs(std::span<const Json> rows, bool striped, const Look& look) {
  return print(org_table(rows, look), look, striped, "Could not write organisation list");
}

std::expected<void, std::string> print_groups(std::span<const Json> rows, bool striped, const Look& look) {
  return print(group_table(rows, look), look, striped, "Could not write group list");
}

}  // namespace kavro::cli::groups
