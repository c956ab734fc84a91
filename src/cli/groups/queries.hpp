#pragma once
// The GraphQL documents of the group commands, each in a full form (rows for tables and
// filter terms) and, where one exists, a short form (identifiers only).
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::cli::groups::queries {

std::string list_orgs(bool short_form);
std::string list_org_groups(bool short_form);
std::string list_org_members(bool short_form);
std::string list_org_group_members(bool short_form);
// The resources of kind `plural` in the groups of an organisation; jobs add last_run_time.
std::string list_org_group_vis(std::string_view plural, bool short_form);
// A group's topics with their comments and `depth` levels of replies.
std::string get_group_topics(std::size_t depth);
std::string list_users(bool short_form);

// The selection of one comment with its replies nested `depth` levels deep.
std::string comment_fields(std::size_t depth);

}  // namespace kavro::cli::groups::queries
