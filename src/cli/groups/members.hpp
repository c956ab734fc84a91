#pragma once
// Member rows of an organisation or of one of its groups, the member table, and the
// orders every listing of the group commands is shown in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv.hpp"
#include "cli/groups/table.hpp"

namespace kavro::cli::groups {

// "founder" 0, "admin" 1, "superuser" 2, anything else 3.
int role_rank(const Json& row);

// Listing orders: whether `a` goes before `b`. Folded texts compare with ASCII capitals
// as small letters; a missing text is empty. For stable sorts.
bool by_role_then_name(const Json& a, const Json& b);
bool by_folded_name(const Json& a, const Json& b);
bool by_name(const Json& a, const Json& b);
bool by_member_order(const Json& a, const Json& b, std::string_view me);
bool by_user_order(const Json& a, const Json& b, std::string_view me);

// One row per member of the record (the organisation, or its group `group` when given),
// the first role found winning, invited users after members as "admin?", "superuser?",
// "member?"; each with the resources it authored in the record's groups counted per kind.
// In byte order of username.
std::vector<Json> member_rows(const Json& record, std::optional<std::string_view> group, std::string_view me);

Table member_table(std::span<const Json> rows, std::string_view me, const Look& look);

// Filters, orders and prints the member rows (usernames with -l).
std::expected<void, std::string> print_members(const argv::RawCliArgs& options, bool striped, std::vector<Json> rows,
                                               std::string_view me, const Look& look);

}  // namespace kavro::cli::groups
