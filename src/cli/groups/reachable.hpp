#pragma once
// The groups the signed-in user can reach (a bare -G): the query, its rows named by
// group reference ("+org", "+org~group", "@owner~group") and their table; the row of a
// resource shared into a group; the widths of the user table's counts.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/table.hpp"
#include "cli/listing/order.hpp"

namespace kavro::cli::groups {

std::string accessible_groups_query(bool short_form);

// Inserts the row for `reference` unless one is there already (the first role wins).
void add_accessible_group(std::map<std::string, Json>& rows, const std::string& reference, std::string_view kind,
                          std::string_view role, const Json& group);

// The rows of the answer's data, in byte order of their reference.
std::vector<Json> accessible_group_rows(const Json& data);

Table accessible_group_table(std::span<const Json> rows, const Look& look);
std::expected<void, std::string> print_accessible_groups(std::span<const Json> rows, bool striped, const Look& look);

// username, id, name, type, summary, updated, last_run_time, uri, shared, fav.
Json group_resource_row(const Json& resource);

listing::UserCountWidths user_count_widths(std::span<const Json> rows);

}  // namespace kavro::cli::groups
