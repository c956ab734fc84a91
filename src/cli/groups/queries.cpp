/*
 * Builds the GraphQL query texts behind the group, member, topic and user listings. Each public
 * function returns a complete query, its short form asking for fewer fields, and the helpers
 * supply the parts several queries share: the counted resources, the role lists and the nested
 * replies. Ids, names and page limits are left as query variables for the caller to send, while
 * field names and nesting depth are written into the text. Doubled braces in the fmt patterns come
 * out single; texts passed as arguments or returned as they are already carry single ones.
 */
#include "cli/groups/queries.hpp"

#include <iterator>

#include <fmt/format.h>

#include "cli/listing/counted_kinds.hpp"

namespace kavro::cli::groups::queries {

namespace {

// The list of each counted kind with `selection`, in column order, joined by `gap`.
std::string counted_lists(std::string_view selection, std::string_view gap) {
  // A selection of "id" gives each kind as its field name followed by "{ id }". The names come
  // from kCountedFields, which the tables also read their counts by, so a kind added there is
  // asked for here too.
  std::string out;
  for (std::string_view field : listing::kCountedFields) {
    if (!out.empty()) out += gap;
    fmt::format_to(std::back_inserter(out), "{} {{ {} }}", field, selection);
  }
  return out;
}

// The counted kinds' resources with their authors, which the tables count.
std::string resources() { return counted_lists("id author { username }", "\n      "); }

constexpr std::string_view kMember = "username name type public relationship { follower connected following ignoring }";
// The connection is asked for although a short listing prints usernames alone, because it helps to
// order them.
constexpr std::string_view kShortMember = "username relationship { connected }";

// `member` is repeated in every role list. Invited users have no founders list, and the block ends
// with a newline so that more fields can follow directly.
std::string roles_block(std::string_view member, std::string_view indent) {
  return fmt::format(
      "{0}founders {{ {1} }}\n{0}admins {{ {1} }}\n{0}superusers {{ {1} }}\n{0}members {{ {1} }}\n"
      "{0}invited {{\n{0}  admins {{ {1} }}\n{0}  superusers {{ {1} }}\n{0}  members {{ {1} }}\n{0}}}\n",
      indent, member);
}

}  // namespace

std::string list_orgs(bool short_form) {
  if (short_form) {
    return "query ListOrgs {\n  me {\n    username\n"
           "    founder { id type name }\n    admin { id type name }\n"
           "    superuser { id type name }\n    member { id type name }\n  }\n}";
  }
  // The same selection goes under each of the four roles. In the pattern below, "{{{0}}}" is a
  // literal brace, this text, and a closing brace.
  const std::string org = fmt::format(
      "\n      id type name public is_open enable_subdomain\n"
      "      groups {{\n        id\n        {}\n      }}\n"
      "      founders {{ username }} admins {{ username }} superusers {{ username }} members {{ username }}\n"
      "      created\n    ",
      resources());
  return fmt::format(
      "query ListOrgs {{\n  me {{\n    username\n    founder {{{0}}}\n    admin {{{0}}}\n"
      "    superuser {{{0}}}\n    member {{{0}}}\n  }}\n}}",
      org);
}

std::string list_org_groups(bool short_form) {
  if (short_form) {
    return "query ListOrgGroups($orgId: ID!) {\n  me { username }\n"
           "  groups(id: $orgId, type: org) { id groups { id name } }\n}";
  }
  return fmt::format(
      "query ListOrgGroups($orgId: ID!) {{\n  me {{ username }}\n  groups(id: $orgId, type: org) {{\n    id\n"
      "    groups {{\n      id name public is_open allow_inbound_mail mail_verify_spf mail_verify_dkim\n"
      "      founders {{ username }} admins {{ username }} superusers {{ username }} members {{ username }}\n"
      "      {}\n      created\n    }}\n  }}\n}}",
      resources());
}

// The groups are asked for just to count what each member authored, so the short form leaves them
// out.
std::string list_org_members(bool short_form) {
  const std::string roles = roles_block(short_form ? kShortMember : kMember, "    ");
  const std::string groups = short_form ? "" : fmt::format("    groups {{\n      id\n      {}\n    }}\n", resources());
  return fmt::format(
      "query ListOrgMembers($orgId: ID!) {{\n  me {{ username }}\n  groups(id: $orgId, type: org) {{\n    id\n"
      "{}{}  }}\n}}",
      roles, groups);
}

// Here the role lists sit inside each group. The query returns the organisation's groups together,
// so a caller after one of them has to pick it by id.
std::string list_org_group_members(bool short_form) {
  const std::string roles = roles_block(short_form ? kShortMember : kMember, "      ");
  const std::string head = short_form ? "      id\n" : "      id name\n";
  const std::string authored = short_form ? "" : fmt::format("      {}\n", resources());
  return fmt::format(
      "query ListOrgGroupMembers($orgId: ID!) {{\n  me {{ username }}\n  groups(id: $orgId, type: org) {{\n"
      "    id\n    groups {{\n{}{}{}    }}\n  }}\n}}",
      head, roles, authored);
}

// `plural` is written into the text because a GraphQL variable cannot stand for a field name; it
// has to be a field of a group.
std::string list_org_group_vis(std::string_view plural, bool short_form) {
  std::string fields;
  if (short_form) {
    fields = "id updated tags { id } author { username }";
  } else {
    fields =
        "\n          id name type summary url updated public\n"
        "          shared { id name type } tags { id name type }\n          author { username }";
    if (plural == "jobs") fields += "\n          last_run_time";
    fields += "\n        ";
  }
  return fmt::format(
      "query ListOrgGroupVis($orgId: ID!) {{\n  me {{ username }}\n  groups(id: $orgId, type: org) {{\n    id\n"
      "    groups {{\n      id\n      {} {{ {} }}\n    }}\n  }}\n}}",
      plural, fields);
}

std::string comment_fields(std::size_t depth) {
  const std::string base =
      "\ncomment_id slug message depth deleted edited num_replies likes dislikes my_reaction created updated\n"
      "creator { username }\nmentions { nonce user { username } }";
  std::string selection = base;
  // GraphQL selections cannot recurse, so the levels are spelled out from the innermost outwards.
  // Depth 0 gives the bare fields; depth 2 gives them three times, with two nested "replies".
  for (std::size_t i = 0; i < depth; ++i) selection = fmt::format("{}\nreplies {{\n{}\n}}", base, selection);
  return selection;
}

// The name and type are required, while $parent_group may be left out or null.
std::string get_group_topics(std::size_t depth) {
  return fmt::format(
      "query GetGroupTopics($name: String!, $type: String!, $parent_group: String) {{\n  me {{ username }}\n"
      "  groups(name: $name, type: $type, parent_group: $parent_group) {{\n    owner\n    topics {{\n"
      "      topic_id slug message audience status num_comments likes dislikes my_reaction edited created updated\n"
      "      creator {{ username }}\n      mentions {{ nonce user {{ username }} }}\n"
      "      comments {{{}\n      }}\n    }}\n  }}\n}}",
      comment_fields(depth));
}

// Only the long form takes $limit and $offset. It asks for bare ids of the counted kinds, without
// the authors the group queries need.
std::string list_users(bool short_form) {
  if (short_form) {
    return "\nquery ListUsers {\n  me { username }\n"
           "  users { username name type relationship { orgs groups follower connected following } }\n}";
  }
  return fmt::format(
      "\nquery ListUsers($limit: Int, $offset: Int) {{\n  me {{ username }}\n"
      "  users(limit: $limit, offset: $offset) {{\n    username name type bio public\n"
      "    relationship {{ orgs groups follower connected following ignoring }}\n"
      "    social {{ followers following connections }}\n"
      "    {}\n  }}\n}}",
      counted_lists("id", " "));
}

}  // namespace kavro::cli::groups::queries
