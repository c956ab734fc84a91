#pragma once
// The rows of the organisation listings (its groups, its members, a group's resources, a
// group's topics) read from an answer in two ways that must agree: from the answer's text
// entry by entry, holding only what the table shows (`read_…`, nothing when declined:
// see answer_text.hpp), and from the answer as a tree, which also words every fault.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/groups/group_resources.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/org_tables.hpp"

namespace kavro::cli::groups {

std::size_t members_count(const Json& entry);
// Each kind's distinct resource references over the groups, as the row's counts.
void set_resource_counts(Json& row, std::span<const Json* const> groups);

// The row of one of an organisation's groups: the group with the signed-in user's role in
// it, its member count and its resource counts.
Json org_group_row(const Json& group, std::string_view me);
// The rows of the answer's first organisation's groups, from the tree.
std::expected<std::vector<Json>, std::string> org_group_rows(const Json& data, std::string_view me);
// The same from the text; `me` gets the signed-in user's name, which must come first.
std::optional<std::vector<OrgTableRow>> read_org_groups(std::string_view body, std::string& me);
// Their identifiers alone, in the rows' order (by folded name).
std::optional<std::vector<std::string>> read_org_group_ids(std::string_view body, std::string& me);

// The identifiers an organisation listing prints with -l and no filters, gathered from the
// role lists' organisation entries as they are read: each keeps its id and folded name
// alone. The first role that names an organisation keeps it; the order is by role, then
// by folded name, as the table's.
class OrgIdRows {
 public:
  void add(std::size_t role, const Json& entry);
  void drop(std::size_t role) { std::vector<Entry>().swap(by_role_.at(role)); }
  std::vector<std::string> ids() &&;

 private:
  struct Entry {
    std::string id;
    std::string name;
  };
  std::array<std::vector<Entry>, 4> by_role_;
};

// The members of the answer's first organisation, or of its group `group` (member_rows of
// the tree), from the text; and their usernames alone. Both in the listing's order.
std::optional<std::deque<MemberRow>> read_org_members(std::string_view body, std::string& me,
                                                      std::optional<std::string_view> group = std::nullopt);
std::optional<IdLines> read_org_member_ids(std::string_view body, std::string& me,
                                           std::optional<std::string_view> group = std::nullopt);

// The rows of the group `wanted`'s resources of one kind (`plural`), from the tree and
// from the text.
std::expected<std::vector<Json>, std::string> group_resource_rows(const Json& data, std::string_view plural,
                                                                 std::string_view wanted);
std::optional<GroupResourceRows> read_group_resources(std::string_view body, std::string_view plural,
                                                     std::string_view wanted);
// Their -l lines ("username/id") alone, in the table's order.
std::optional<IdLines> read_group_resource_ids(std::string_view body, std::string_view plural, std::string_view wanted);

// The topics one answer gives, rendered: which group's they are follows the rule below.
struct ThreadAnswer {
  std::string me;
  std::string text;
  std::size_t topics = 0;
  bool missing = false;  // a comment reports replies the answer does not hold
  bool found = true;     // the answer holds the group asked for
};

// Of the answer's groups, an organisation's is the first; a user group is the one its owner
// (or else the signed-in user) owns, else, without a named owner, the first.
struct GroupChoice {
  bool org = false;
  std::string owner;
};

// A group's topics rendered, from the text and from the tree.
std::optional<ThreadAnswer> read_thread_text(std::string_view body, const GroupChoice& choice,
                                             const output::Palette& palette);
std::expected<ThreadAnswer, std::string> thread_of(Json data, const GroupChoice& choice, const output::Palette& palette);

}  // namespace kavro::cli::groups
