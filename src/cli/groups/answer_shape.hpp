#pragma once
// The shape the answers of the group listings must have before a row is made of them: a
// list member that is there and no list, or an entry without its key (a group's "id", a
// user's "username") as a text, is a broken answer ("GraphQL response was invalid: …"),
// never a table with blank cells or without the rows it could not read.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::cli::groups {

using Json = nlohmann::ordered_json;

// me.founder/admin/superuser/member alone: the organisation listing and the listing of the
// groups one can reach judge their entries as they read them.
std::optional<std::string> invalid_role_list_shapes(const Json& data);
// An entry's "groups" and the entries in it.
std::optional<std::string> invalid_entry_groups(const Json& entry);
// "groups", and the "groups" of its first entry: an organisation's groups.
std::optional<std::string> invalid_org_groups(const Json& data);
// The members of an organisation (or of its group `group`): the role lists and the
// invited ones, each entry keyed by "username".
std::optional<std::string> invalid_members(const Json& data, std::optional<std::string_view> group);

// An answer asked for the organisation `org` by its id (and for its group `group`) that
// holds no such organisation (data.groups null or empty) or no such group: the scope is
// not there, which an empty table would hide. The text says which.
std::optional<std::string> missing_scope(const Json& data, std::string_view org,
                                         std::optional<std::string_view> group = std::nullopt);

}  // namespace kavro::cli::groups
