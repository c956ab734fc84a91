/*
 * Covers the way from an organisation's answer to its member rows, their order and their table
 * cells, and the orders of the neighbouring listings. member_rows merges role lists, invitations
 * and shared resources into one row per user, and the first two tests read the same constant
 * organisation for it. The member order exists for JSON rows, where the caller passes the
 * signed-in name, and for MemberRow, where a flag on the row says it. sort_members is checked
 * against a slower reference made of two stable sorts, so a change to the member order has to hold
 * for both.
 */
#include "cli/groups/members.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include <gtest/gtest.h>

#include "cli/groups/checks.hpp"
#include "cli/groups/json_rows.hpp"

namespace kavro::cli::groups {
namespace {

using json_rows::parse_rows;

// One field of each row, in row order. A row without the key gives an empty string instead of
// being left out, so positions still match the rows.
std::vector<std::string> field(const std::vector<Json>& rows, const char* key) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.emplace_back(text_field(row, key));
  return out;
}

// The overlaps are deliberate input: ann is admin and member, carl is member and invited admin,
// dora is invited in both roles. The admins also hold an empty username, a bare string and an
// object without a username, none of which may produce a row. The author "stranger" belongs to no
// role list, so p3 must not create a member either.
const Json kOrg = Json::parse(R"({
  "founders": [{"username": "zed", "relationship": {"connected": true, "follower": "yes"}}],
  "admins": [{"username": "ann"}, {"username": ""}, "bob", {"name": "no username"}],
  "members": [{"username": "ann"}, {"username": "carl", "role": "old", "type": "ORG"}],
  "invited": {"admins": [{"username": "carl"}, {"username": "dora"}], "members": [{"username": "dora"}]},
  "groups": [
    {"id": "team", "members": [{"username": "carl"}],
     "plots": [{"id": "p1", "author": {"username": "ann"}}, {"id": "p2", "author": {"username": "ann"}},
               {"id": "p1", "author": {"username": "carl"}}, {"id": "", "author": {"username": "ann"}},
               {"id": "p3", "author": {"username": "stranger"}}]},
    {"id": "ops", "plots": [{"id": "p1", "author": {"username": "ann"}}],
     "jobs": [{"id": "j1", "author": {"username": "zed"}}]}
  ]})");

TEST(MemberRows, RolesInvitationsAndCounts) {
  const auto rows = member_rows(kOrg, std::nullopt, "ann");
  EXPECT_EQ(field(rows, "username"), (std::vector<std::string>{"ann", "carl", "dora", "zed"}));
  // The stronger list wins, and membership beats an invitation: ann is admin, and carl stays
  // member although he is invited as admin. The question mark shows a role that is only offered.
  // The role "old" in carl's own data is overwritten by the one worked out from the lists.
  EXPECT_EQ(field(rows, "role"), (std::vector<std::string>{"admin", "member", "admin?", "founder"}));
  EXPECT_EQ(rows[0]["is_me"], true);
  EXPECT_EQ(rows[1]["is_me"], false);
  EXPECT_EQ(rows[3]["connected"], true);
  EXPECT_EQ(rows[3]["follower"], false);  // not a boolean
  EXPECT_EQ(rows[1]["type"], "ORG");      // the user's own fields stay
  // p1 shared into two groups counts once for its author; an empty id never counts.
  EXPECT_EQ(rows[0]["plots"], 2);
  // Carl's p1 is another resource than ann's p1, because the author is part of what identifies it.
  EXPECT_EQ(rows[1]["plots"], 1);
  EXPECT_EQ(rows[3]["jobs"], 1);
}

TEST(MemberRows, OneGroup) {
  const auto team = member_rows(kOrg, "team", "ann");
  // Only the group's own member list makes rows here. Ann has plots shared into the team but is
  // not on that list, so she does not appear.
  EXPECT_EQ(field(team, "username"), (std::vector<std::string>{"carl"}));
  EXPECT_EQ(team[0]["plots"], 1);
  // Group ids are compared with their capitals, and an unknown group gives no rows, just as a null
  // organisation does.
  EXPECT_TRUE(member_rows(kOrg, "Team", "ann").empty());
  EXPECT_TRUE(member_rows(Json(), std::nullopt, "ann").empty());
}

TEST(ListingOrders, Members) {
  auto rows = parse_rows(R"([
    {"username": "amy", "role": "member"},
    {"username": "Zoe", "role": "member", "connected": true},
    {"username": "bea", "role": "admin?"},
    {"username": "me", "role": "member"},
    {"username": "cat", "role": "founder"},
    {"username": "Ann", "role": "member"},
    {"username": "ann", "role": "member"}])");
  // The signed-in user leads whatever the role, then the founder, then connected members, then the
  // other members, and the invited admin comes last. Names within a rank are compared without
  // regard to capitals, which places amy before Ann.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return by_member_order(a, b, "me"); });
  EXPECT_EQ(field(rows, "username"), (std::vector<std::string>{"me", "cat", "Zoe", "amy", "Ann", "ann", "bea"}));
}

// sort_members gives, whatever order the rows come in, what a stable sort in the member
// order gives of the rows in byte order of username (the order of the tree's rows).
TEST(ListingOrders, MemberRowsSortedAsFromByteOrder) {
  struct Person {
    const char* username;
    const char* role;
    bool connected = false;
  };
  struct OrderCase {
    const char* name;
    std::vector<Person> rows;
  };
  const std::vector<OrderCase> cases = {
      {"none", {}},
      {"one", {{"ann", "member"}}},
      {"in order", {{"cat", "founder"}, {"amy", "admin"}, {"bea", "member"}, {"dan", "member"}}},
      {"reversed", {{"dan", "member"}, {"bea", "member"}, {"amy", "admin"}, {"cat", "founder"}}},
      {"names alike but for capitals, out of byte order",
       {{"ann", "member"}, {"ANN", "member"}, {"Ann", "member"}, {"aNn", "member"}, {"_x", "member"}, {"Bea", "member"}}},
      {"me among the members", {{"zed", "member"}, {"me", "member?"}, {"amy", "member"}}},
      {"connected and invited beside the members",
       {{"zoe", "member", true}, {"amy", "member?"}, {"bob", "member", true}, {"Cy", "admin?"}, {"ann", "superuser?", true},
        {"dan", "superuser"}, {"eve", "admin", true}, {"fay", "admin"}}},
      {"unknown roles rank with the members", {{"b", "owner"}, {"a", "member"}, {"c", ""}}},
  };
  // Takes the rows by value: sort_members works in place, and the caller still needs the unsorted
  // rows for the reference.
  auto sorted = [](std::deque<MemberRow> rows) {
    sort_members(rows);
    std::vector<std::string> names;
    for (const MemberRow& row : rows) names.push_back(row.username);
    return names;
  };
  // The first pass puts the names in byte order; the second is stable, so rows that the member
  // order treats as equal keep it. Swapping the passes would leave the result sorted by name
  // alone.
  auto reference = [](std::deque<MemberRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const MemberRow& a, const MemberRow& b) { return a.username < b.username; });
    std::stable_sort(rows.begin(), rows.end(), [](const MemberRow& a, const MemberRow& b) { return by_member_order(a, b); });
    std::vector<std::string> names;
    for (const MemberRow& row : rows) names.push_back(row.username);
    return names;
  };
  for (const OrderCase& c : cases) {
    std::deque<MemberRow> rows;
    for (const Person& p : c.rows) {
      MemberRow row;
      row.username = p.username;
      row.role = p.role;
      row.connected = p.connected;
      // This form of the order is given no username to compare with, so the flag has to be set
      // before sorting.
      row.me = row.username == "me";
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(sorted(rows), reference(rows)) << c.name;
  }
  // Enough rows for the sort to leave its small-range path: shuffled, and each head's rows
  // in order already (as a service's role lists often are).
  std::deque<MemberRow> many;
  // A fixed seed gives the same rows on each run, so a failure can be repeated. The arithmetic is
  // unsigned and may wrap around.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    MemberRow row;
    // The running number at the end makes each name unique, so byte order leaves no ties and the
    // reference has exactly one answer. The first letters mix capitals, small letters and "_",
    // which lies between the two in ASCII.
    row.username = std::string(1, "aAbB_"[(seed >> 16) % 5]) + std::to_string((seed >> 8) % 1000) + "-" + std::to_string(i);
    row.role = std::array{"founder", "admin", "superuser", "member", "member?"}[(seed >> 4) % 5];
    row.connected = (seed >> 12) % 3 == 0;
    many.push_back(std::move(row));
  }
  EXPECT_EQ(sorted(many), reference(many)) << "shuffled";
  std::deque<MemberRow> in_order(many.begin(), many.end());
  std::stable_sort(in_order.begin(), in_order.end(), [](const MemberRow& a, const MemberRow& b) { return a.username < b.username; });
  EXPECT_EQ(sorted(in_order), reference(in_order)) << "in byte order";
}

TEST(ListingOrders, OrganisationsGroupsAndInvitations) {
  auto orgs = parse_rows(R"([{"name": "b", "role": "member"}, {"name": "A", "role": "member"},
                             {"name": "z", "role": "admin"}, {"name": "y"}, {"name": "c", "role": "founder"}])");
  std::stable_sort(orgs.begin(), orgs.end(), by_role_then_name);
  // Role goes before name: c the founder and z the admin precede A and b. Within the members
  // capitals are ignored, otherwise the names would still agree only by chance of their bytes.
  EXPECT_EQ(field(orgs, "name"), (std::vector<std::string>{"c", "z", "A", "b", "y"}));

  auto groups = parse_rows(R"([{"name": "beta"}, {"name": "Alpha"}, {}, {"name": "alpha"}])");
  std::stable_sort(groups.begin(), groups.end(), by_folded_name);
  // The row without a name is compared as an empty string and so comes first.
  EXPECT_EQ(field(groups, "name"), (std::vector<std::string>{"", "Alpha", "alpha", "beta"}));

  auto invitations = parse_rows(R"([{"name": "b"}, {"name": "B"}, {"name": "+acme"}])");
  std::stable_sort(invitations.begin(), invitations.end(), by_name);
  // Invitations are ordered by plain bytes, unlike the groups above: "+" precedes the letters and
  // "B" precedes "b", although "b" came first in the input.
  EXPECT_EQ(field(invitations, "name"), (std::vector<std::string>{"+acme", "B", "b"}));
}

TEST(MemberTable, Cells) {
  const auto rows = parse_rows(R"([
    {"username": "me", "type": "org", "role": "admin?", "public": true, "connected": true, "ignoring": true},
    {"username": "sys", "type": "Kavro", "name": "Sys\u001b]0;title\u0007tem", "following": true}])");
  Look look;
  look.palette = output::kColourPalette;
  const Table table = member_table(rows, "me", look);
  EXPECT_EQ(table.rows[0].get("marker"), " \x1b[92m>\x1b[39m ");
  EXPECT_EQ(table.rows[0].get("role"), "admin?");
  EXPECT_EQ(table.rows[0].get("public"), "\x1b[91mP\x1b[39m");
  EXPECT_EQ(table.rows[0].get("relation"), "\x1b[92mC\x1b[39m - - \x1b[91mI\x1b[39m");
  EXPECT_EQ(table.rows[1].get("marker"), " \x1b[93m\u25C6\x1b[39m ");
  // The title sequence is removed whole, from the escape byte to the bell, so its text "0;title"
  // does not remain between "Sys" and "tem".
  EXPECT_EQ(table.rows[1].get("name"), "System");
  EXPECT_EQ(table.rows[1].get("relation"), "- - \x1b[96mF\x1b[39m -");
  EXPECT_TRUE(table.columns[0].blank_rule);
  EXPECT_TRUE(table.columns[0].no_gap);
  EXPECT_EQ(table.columns.size(), 7u);
}

}  // namespace
}  // namespace kavro::cli::groups
