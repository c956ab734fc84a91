#pragma once
// The organisation and group tables, and the cells the member table shares with them:
// the coloured role, a resource count and the six-kind resource-count column.
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/table.hpp"

namespace kavro::cli::groups {

// "founder" bright yellow, "admin" bright red, "superuser" bright cyan when colours are
// on; anything else unchanged.
std::string role_cell(std::string_view role, const output::Palette& palette);

// The decimal count when the field holds a non-negative integer above zero, else "-".
std::string count_text(const Json& row, std::string_view field);

// The title "P G M D R J" and one text per row, each count right-aligned to the widest
// count of its kind.
struct CountBlock {
  std::string title;
  std::vector<std::string> texts;
};
CountBlock resource_count_block(std::span<const Json> rows);

Table org_table(std::span<const Json> rows, const Look& look);
Table group_table(std::span<const Json> rows, const Look& look);

// Print the tables; the failure is "Could not write organisation list: {}" or
// "Could not write group list: {}".
std::expected<void, std::string> print_orgs(std::span<const Json> rows, bool striped, const Look& look);
std::expected<void, std::string> print_groups(std::span<const Json> rows, bool striped, const Look& look);

}  // namespace kavro::cli::groups
