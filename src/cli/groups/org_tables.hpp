#pragma once
// The organisation and group tables, and the cells the member table shares with them:
// the coloured role, a resource count and the column of the counted kinds' resource counts.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/table.hpp"
#include "cli/listing/counted_kinds.hpp"

namespace kavro::cli::groups {

// "founder" bright yellow, "admin" bright red, "superuser" bright cyan when colours are
// on; anything else unchanged.
std::string role_cell(std::string_view role, const output::Palette& palette);

// The decimal count when the field holds a non-negative integer above zero, else "-".
std::string count_text(const Json& row, std::string_view field);

// The title, the counted kinds' letters ("P G M D R J"), and one text per row, each count
// right-aligned to the widest count of its kind.
struct CountBlock {
  std::string title;
  std::vector<std::string> texts;
};
CountBlock resource_count_block(std::span<const Json> rows);
// The same from each row's counts.
CountBlock count_block(std::span<const listing::KindCounts> counts);

// What the organisation and group tables show of a row: a long listing holds these.
struct OrgTableRow {
  std::string id, name, role, created;
  std::uint64_t groups = 0;   // "groups_count"
  std::uint64_t members = 0;  // "members_count"
  listing::KindCounts counts{};  // each counted kind's, in column order
  bool is_public = false, is_open = false, enable_subdomain = false;
  bool allow_inbound_mail = false, mail_verify_spf = false, mail_verify_dkim = false;
  friend bool operator==(const OrgTableRow&, const OrgTableRow&) = default;
};
OrgTableRow org_table_row(const Json& row);
// A stable sort by name, ASCII capitals as small letters (by_folded_name's order).
void sort_by_folded_name(std::vector<OrgTableRow>& rows);

Table org_table(std::span<const Json> rows, const Look& look);
Table group_table(std::span<const Json> rows, const Look& look);

// Print the tables; the failure is "Could not write organisation list: {}" or
// "Could not write group list: {}".
std::expected<void, std::string> print_orgs(std::span<const Json> rows, bool striped, const Look& look);
std::expected<void, std::string> print_groups(std::span<const Json> rows, bool striped, const Look& look);
std::expected<void, std::string> print_groups(std::span<const OrgTableRow> rows, bool striped, const Look& look);

}  // namespace kavro::cli::groups
