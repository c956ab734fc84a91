/*
 * Compares two ways of reading the same listing answers: one works on the JSON text, the other on
 * the parsed tree, which is the reference. Each table entry states whether the text reader accepts
 * the body; for accepted bodies its rows or text, and the identifier-only output where there is
 * one, must equal what the tree gives. Fixed values checked after the loops keep two equally wrong
 * readers from agreeing unnoticed. The last two tests feed entries role by role to collectors that
 * keep identifiers alone and compare them with fully built rows.
 */
#include "cli/groups/answer_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "cli/groups/answer_shape.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/reachable.hpp"
#include "platform/json/parse.hpp"

// The organisation listings read an answer's text entry by entry and otherwise as a tree.
// Each case is read both ways: where the text reader accepts, it must give the tree's rows
// exactly; where it must decline (the tree would refuse the answer or read it otherwise),
// it must.
namespace kavro::cli::groups {
namespace {

struct Case {
  const char* name;
  const char* body;
  bool read_from_text;  // false: the text reader declines and the tree reads it
};

// Returns a copy, since the parsed tree dies with this call. A body that fails to parse records a
// failure, and that or a missing `data` gives an empty object, so callers can look up members
// without a null check.
Json data_of(const char* body) {
  auto parsed = platform::json::parse(body);
  EXPECT_TRUE(parsed.has_value()) << body;
  const Json* data = parsed ? member_of(*parsed, "data") : nullptr;
  return data ? *data : Json::object();
}

std::string me_of(const Json& data) {
  const Json* me = member_of(data, "me");
  return me ? std::string(text_field(*me, "username")) : std::string();
}

// One organisation group as the full query asks for it, with member lists and resources.
constexpr const char* kTeam = R"({"id": "team", "name": "Team \u00e9\n", "public": true, "is_open": false,
  "allow_inbound_mail": true, "mail_verify_spf": false, "mail_verify_dkim": true,
  "founders": [{"username": "ann"}], "admins": [], "superusers": [], "members": [{"username": "me"}],
  "plots": [{"id": "p1", "author": {"username": "ann"}}, {"id": "p1", "author": {"username": "ann"}},
            {"id": "p2", "author": {"username": "me"}}],
  "grids": null, "mails": [], "docs": [{"id": "d1", "author": {"username": "bob"}}], "repos": [], "jobs": [],
  "created": "2025-02-01T00:00:00Z"})";

// Puts kTeam in place of the first TEAM only; a body without the word comes back unchanged. The
// search is case-sensitive, so the id `team` is left alone.
std::string with_team(const char* text) {
  std::string out(text);
  const std::size_t at = out.find("TEAM");
  if (at != std::string::npos) out.replace(at, 4, kTeam);
  return out;
}

TEST(OrgGroupAnswers, TextReaderGivesTheTreeRows) {
  // The first and last entries are also read by position after the loop, so new cases belong
  // between them. The text reader wants `me` ahead of the groups; a row's role depends on that
  // name. A later organisation needs its id, though a numeric group id inside it does not matter.
  const Case cases[] = {
      {"plain", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [TEAM,
         {"id": "b", "name": "B", "founders": [{"username": "me"}], "created": 5}]}]}})", true},
      {"members in another order", R"({"data": {"me": {"username": "me"}, "groups": [{"groups": [
         {"created": "2020-01-01T00:00:00Z", "members": [{"username": "me"}], "name": "Z", "id": "z"}], "id": "acme"}]}})",
       true},
      {"no groups", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": null}]}})", true},
      {"names to order", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "c", "name": "beta"}, {"id": "a", "name": "Alpha"}, {"id": "b", "name": "ALPHA"}, {"id": "d", "name": "_x"},
         {"id": "e", "name": "alpha"}]}]}})", true},
      // No organisation: the tree's reading names the missing scope.
      {"no organisation", R"({"data": {"me": {"username": "me"}, "groups": []}})", false},
      {"later organisations judged too", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [TEAM]},
         {"id": "other", "groups": [{"id": 1}]}]}})", true},
      {"me after the groups", R"({"data": {"groups": [{"id": "acme", "groups": [TEAM]}], "me": {"username": "me"}}})",
       false},
      {"a key repeated inside an entry, read alike", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "groups": [{"id": "a", "name": "A", "name": "B"}]}]}})", true},
      {"a repeated key", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [],
         "groups": [TEAM]}]}})", false},
      {"an id of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [{"id": 7}]}]}})",
       false},
      {"a name of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "a", "name": ["x"]}]}]}})", false},
      {"a later organisation without id", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": []},
         {"name": "other"}]}})", false},
      {"errors beside the data", R"({"errors": [], "data": {"me": {"username": "me"}, "groups": []}})", false},
      {"groups not a list", R"({"data": {"me": {"username": "me"}, "groups": {"id": "acme"}}})", false},
      {"no signed-in user", R"({"data": {"me": null, "groups": []}})", false},
      // What a group's row reads of its members: the role of the first role list naming
      // the user (in the roles' order, not the answer's), lists and flags of other kinds,
      // references alike in text though not in parts, resources without a reference.
      {"a group's row read from its members", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "g", "name": "G", "members": [{"username": "me"}], "admins": ["me", {"username": 7}, {"username": "me"}],
          "founders": {"username": "me"}, "superusers": null, "public": "true", "is_open": 1, "groups_count": 3,
          "members_count": 9, "role": "founder", "plots": [{"id": "x/p", "author": {"username": "ann"}},
          {"id": "p", "author": {"username": "ann/x"}}, {"id": "q"}, {"id": "", "author": {"username": "ann"}},
          {"id": "r", "author": "ann"}, 7, {"id": "x/p", "author": {"username": "ann", "name": "A"}}],
          "docs": {"id": "d", "author": {"username": "me"}},
          "jobs": [{"id": "j", "author": {"username": "me"}}, {"id": "j", "author": {"username": "ME"}}]},
         {"id": "h", "name": "H", "superusers": [{"username": "me"}], "members": [{"username": "me"}], "groups_count": -1}]}]}})",
       true},
  };
  for (const Case& c : cases) {
    const std::string body = with_team(c.body);
    std::string me;
    const auto read = read_org_groups(body, me);
    // Both readers must accept or decline alike, otherwise the full table and the identifier
    // listing could treat one answer differently.
    ASSERT_EQ(read.has_value(), c.read_from_text) << c.name;
    std::string ids_me;
    const auto ids = read_org_group_ids(body, ids_me);
    ASSERT_EQ(ids.has_value(), c.read_from_text) << c.name;
    if (!read) continue;
    EXPECT_EQ(ids_me, me) << c.name;
    std::vector<Json> sorted = *org_group_rows(data_of(body.c_str()), me);
    // The sort is stable, so names that compare equal keep the answer's order, which the
    // identifier reader must reproduce.
    std::stable_sort(sorted.begin(), sorted.end(), by_folded_name);
    std::vector<std::string> sorted_ids;
    for (const Json& row : sorted) sorted_ids.emplace_back(text_field(row, "id"));
    EXPECT_EQ(*ids, sorted_ids) << c.name;
    const Json data = data_of(body.c_str());
    EXPECT_EQ(invalid_org_groups(data), std::nullopt) << c.name;
    EXPECT_EQ(me, me_of(data)) << c.name;
    const auto tree = org_group_rows(data, me);
    ASSERT_TRUE(tree.has_value()) << c.name;
    ASSERT_EQ(read->size(), tree->size()) << c.name;
    // The row reader keeps the tree's order, unsorted at this point; only the identifiers above
    // come back sorted.
    for (std::size_t i = 0; i < tree->size(); ++i) EXPECT_EQ((*read)[i], org_table_row((*tree)[i])) << c.name << " " << i;
  }
  // What the first case's team row holds, so that the comparison above compares something.
  std::string me;
  // The user is only in kTeam's member list, hence `member`, and with ann that makes 2 members.
  // Plot p1 by ann is listed twice but counts once, so with p2 the first count is 2; d1 is the
  // single doc.
  const auto rows = read_org_groups(with_team(cases[0].body), me);
  ASSERT_TRUE(rows && rows->size() == 2);
  const OrgTableRow& team = rows->front();
  EXPECT_EQ(team.name, "Team \u00e9\n");
  EXPECT_EQ(team.role, "member");
  EXPECT_EQ(team.members, 2u);
  EXPECT_EQ(team.counts, (std::array<std::uint64_t, 6>{2, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(team.is_public && team.allow_inbound_mail && team.mail_verify_dkim && !team.is_open);
  EXPECT_EQ((*rows)[1].role, "founder");
  // The group's `created` is the number 5, which is read as an empty text rather than refused.
  EXPECT_EQ((*rows)[1].created, "");
  // The last case. The founders value is an object, not a list, so the admins list is the first to
  // name the user, and the entry's own `role` field is ignored. Members are counted from the
  // lists, three admin entries plus one member, not from members_count, while the groups figure
  // does come from groups_count.
  const auto one_pass = read_org_groups(std::end(cases)[-1].body, me);
  ASSERT_TRUE(one_pass && one_pass->size() == 2);
  EXPECT_EQ(one_pass->front().role, "admin");
  EXPECT_EQ(one_pass->front().members, 4u);
  EXPECT_EQ(one_pass->front().groups, 3u);
  // Plots `x/p` by `ann` and `p` by `ann/x` both read `ann/x/p`, so they count once, and entries
  // lacking an id or an author's name are left out. Jobs by `me` and `ME` differ in case and count
  // as 2.
  EXPECT_EQ(one_pass->front().counts, (std::array<std::uint64_t, 6>{1, 0, 0, 0, 0, 2}));
  // Superusers rank ahead of members, so the user, present in both lists, gets the higher role.
  EXPECT_EQ((*one_pass)[1].role, "superuser");
}

TEST(OrgMemberAnswers, TextReaderGivesTheTreeRows) {
  // The role lists must run from founders to members and stand ahead of the groups; `invited` may
  // come before them. A null role list or a missing one reads as empty, but a wrongly typed
  // username or invited list makes the reader decline.
  const Case cases[] = {
      {"plain", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "founders": [{"username": "ann", "name": "Ann", "type": "verified", "public": true,
                       "relationship": {"connected": true, "follower": false, "following": true, "ignoring": false}}],
         "admins": [{"username": "me", "relationship": null}], "superusers": [],
         "members": [{"username": "ann"}, {"username": "bob", "relationship": {"ignoring": true}}, {"username": ""}],
         "invited": {"admins": [{"username": "cy"}], "superusers": null, "members": [{"username": "bob"}]},
         "groups": [TEAM, {"id": "two", "plots": [{"id": "p1", "author": {"username": "ann"}},
                                                   {"id": "p9", "author": {"username": "nobody"}}]}]}]}})",
       true},
      {"invited before the members", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "invited": {"members": [{"username": "bob"}]}, "founders": [], "members": [{"username": "bob"}]}]}})",
       true},
      {"no lists at all", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme"}]}})", true},
      {"no organisation", R"({"data": {"me": {"username": "me"}, "groups": []}})", false},
      {"members before founders", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "members": [{"username": "bob"}], "founders": [{"username": "bob"}]}]}})", false},
      {"a role list after the groups", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "groups": [], "members": [{"username": "bob"}]}]}})", false},
      {"a username of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "members": [{"username": null}]}]}})", false},
      {"an invited list of the wrong shape", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "invited": {"members": {"username": "bob"}}}]}})", false},
      {"a group without id", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "members": [{"username": "bob"}], "groups": [{"name": "x"}]}]}})", false},
      {"me after the groups", R"({"data": {"groups": [{"id": "acme"}], "me": {"username": "me"}}})", false},
  };
  // A group's members: the first group of that id gives them, the others are judged by
  // their id and name alone.
  const Case group_cases[] = {
      {"plain", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "other", "name": "Other", "founders": [{"username": "zed"}], "members": [{"username": 5}]},
         {"id": "team", "name": "Team", "founders": [{"username": "Ann", "relationship": {"connected": true}}],
          "admins": [{"username": "me"}], "superusers": null,
          "members": [{"username": "ann"}, {"username": "bob", "relationship": {"connected": true}}, {"username": "Ann"},
                      {"username": "_x"}, {"username": "Bea"}],
          "invited": {"admins": [{"username": "cy"}], "members": [{"username": "bob"}]},
          "plots": [{"id": "p1", "author": {"username": "ann"}}, {"id": "p1", "author": {"username": "ann"}},
                    {"id": "p2", "author": {"username": "cy"}}, {"id": "p3", "author": {"username": "zed"}}],
          "jobs": {"id": "j"}, "docs": [{"id": "d1", "author": {"username": "me"}}, "x", {"author": {"username": "me"}}]},
         {"id": "team", "name": "Again", "members": [{"username": "later"}]}]}]}})",
       true},
      {"no such group", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "else", "name": "E", "members": [{"username": "bob"}]}]}]}})", false},
      {"no groups", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": null}]}})", false},
      {"the organisation's own lists", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme",
         "members": [{"username": 1}], "groups": [{"id": "team", "members": [{"username": "bob"}]}]}]}})", true},
      {"a role list before the id", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"members": [{"username": "bob"}], "id": "team"}]}]}})", false},
      {"a role list after the resources", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": [], "members": [{"username": "bob"}]}]}]}})", false},
      {"a username of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "admins": [{"username": ["x"]}]}]}]}})", false},
      {"a member name of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "members": [{"username": "bob", "name": 3}]}]}]}})", false},
      {"an invited list of the wrong shape", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "invited": {"admins": "cy"}}]}]}})", false},
      {"another group without id", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team"}, {"name": "x"}]}]}})", false},
      {"a group name of the wrong type", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "name": 7, "members": [{"username": "bob"}]}]}]}})", false},
      {"a group that is no object", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": ["team"]}]}})",
       false},
      {"an organisation without id", R"({"data": {"me": {"username": "me"}, "groups": [{"groups": [{"id": "team"}]}]}})",
       false},
      {"me after the groups", R"({"data": {"groups": [{"id": "acme", "groups": []}], "me": {"username": "me"}}})", false},
  };
  // Runs one case against both text readers and the tree. An ASSERT inside a lambda leaves only
  // the lambda, so the remaining cases still run. Without a group the organisation's own members
  // are read; with one, that group's.
  auto check = [](const Case& c, std::optional<std::string_view> group) {
    const std::string body = with_team(c.body);
    std::string me;
    const auto read = read_org_members(body, me, group);
    ASSERT_EQ(read.has_value(), c.read_from_text) << c.name;
    std::string ids_me;
    const auto ids = read_org_member_ids(body, ids_me, group);
    ASSERT_EQ(ids.has_value(), c.read_from_text) << c.name;
    if (!read) return;
    const Json data = data_of(body.c_str());
    EXPECT_EQ(invalid_members(data, group), std::nullopt) << c.name;
    EXPECT_EQ(me, me_of(data)) << c.name;
    EXPECT_EQ(ids_me, me) << c.name;
    // Only the first organisation is listed, and an answer without one gives no rows.
    const auto groups = items_of(member_of(data, "groups"));
    const std::vector<Json> tree = groups.empty() ? std::vector<Json>() : member_rows(groups.front(), group, me);
    // The text reader gives the rows in the table's order: the tree's rows so sorted.
    std::deque<MemberRow> tree_sorted;
    // The tree's rows are turned into the text reader's row type first, so that sort_members and
    // the row comparison apply to them.
    for (const Json& row : tree) tree_sorted.push_back(member_compact(row, me));
    sort_members(tree_sorted);
    ASSERT_EQ(read->size(), tree_sorted.size()) << c.name;
    for (std::size_t i = 0; i < tree_sorted.size(); ++i) EXPECT_EQ((*read)[i], tree_sorted[i]) << c.name << " " << i;
    // -l prints the usernames in the table's order.
    std::vector<std::string> usernames;
    for (const MemberRow& row : *read) usernames.push_back(row.username);
    EXPECT_EQ(ids->texts(), usernames) << c.name;
  };
  for (const Case& c : cases) check(c, std::nullopt);
  for (const Case& c : group_cases) check(c, "team");
  {
    std::string me;
    // The second group with the id `team` must add nothing, so `later` gets no row, nor does zed,
    // who only wrote a plot. Ann is listed as founder and again as member but keeps one row,
    // whereas `Ann` and `ann` are different users. The signed-in user leads although only an
    // admin, then come the connected Ann and bob, and cy, who is only invited, comes last.
    const auto rows = read_org_members(group_cases[0].body, me, "team");
    // In the table's order: me, Ann, bob, _x, ann, Bea, cy.
    ASSERT_TRUE(rows && rows->size() == 7);
    EXPECT_EQ((*rows)[1].username, "Ann");
    EXPECT_EQ((*rows)[4].username, "ann");
    EXPECT_EQ((*rows)[4].counts[0], 1u);  // ann's p1, once
    // The question mark sets an invited admin apart from a confirmed one.
    EXPECT_EQ((*rows)[6].role, "admin?");  // cy, with p2
    EXPECT_EQ((*rows)[6].counts[0], 1u);
    // Of the three docs entries only d1 counts: one is a bare text and one has no id.
    EXPECT_EQ((*rows)[0].counts[3], 1u);  // me: d1
    // Being a member outweighs the pending invitation, so no question mark is added.
    EXPECT_EQ((*rows)[2].role, "member");  // bob, invited too
    const auto ids = read_org_member_ids(group_cases[0].body, me, "team");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->texts(), (std::vector<std::string>{"me", "Ann", "bob", "_x", "ann", "Bea", "cy"}));
  }
  std::string me;
  // Five distinct names are listed, but the empty username is dropped, which leaves four rows.
  // ann, both founder and member, keeps the founder role.
  const auto rows = read_org_members(with_team(cases[0].body), me);
  // In the table's order: me, ann, bob, cy.
  ASSERT_TRUE(rows && rows->size() == 4);
  EXPECT_EQ((*rows)[1].username, "ann");
  EXPECT_EQ((*rows)[1].role, "founder");
  EXPECT_EQ((*rows)[1].counts[0], 1u);  // p1, counted once over both groups
  EXPECT_EQ((*rows)[2].role, "member");  // bob, invited too
  EXPECT_EQ((*rows)[3].role, "admin?");  // cy
  EXPECT_EQ((*rows)[0].role, "admin");   // me
  // The flag comes from bob's entry in the member list; his invited entry carries no relationship
  // and must not reset it.
  EXPECT_TRUE((*rows)[2].ignoring);
  EXPECT_TRUE((*rows)[1].connected && (*rows)[1].following && !(*rows)[1].follower);
  EXPECT_TRUE((*rows)[0].me && !(*rows)[3].me);
  EXPECT_EQ((*rows)[0].counts[0], 1u);  // p2
}

TEST(GroupResourceAnswers, TextReaderGivesTheTreeRows) {
  // Entries 0 and 1 are read again by position after the loop. The group's id must come before its
  // list, and the first group with that id gives the rows. A null list is a valid empty one,
  // whereas a group the answer lacks makes the reader decline.
  const Case cases[] = {
      {"plain", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "other", "plots": [{"id": "x"}]},
         {"id": "team", "plots": [
           {"id": "p1", "name": "One", "type": "line", "summary": "s\u00e9", "url": "u", "updated": "2025-01-01T00:00:00Z",
            "public": true, "shared": [{"type": "ORG"}, {"type": "user_group"}], "tags": [{"id": "fav"}],
            "author": {"username": "ann"}},
           {"id": "p2", "name": null, "shared": null, "tags": [{"id": "like"}], "author": {"username": "bob"}},
           {"id": "p3", "author": null}]},
         {"id": "team", "plots": [{"id": "later"}]}]}]}})",
       true},
      {"the listing's order", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": [
           {"id": "old", "updated": "2024-01-01T00:00:00Z", "author": {"username": "bob"}},
           {"id": "late", "updated": null, "author": null},
           {"id": "new", "updated": "2025-06-01T00:00:00.5Z", "tags": [{"id": "fav"}, {"id": "like"}], "author": {"username": "ann"}},
           {"id": "bad", "updated": "yesterday", "author": {"username": "cy"}},
           {"id": "older", "updated": "2023-01-01T00:00:00Z", "author": {"username": "ann"}},
           {"id": "liked", "updated": "2020-01-01T00:00:00Z", "tags": [{"id": "like"}]},
           {"id": "same", "updated": "2023-01-01T00:00:00Z", "author": {"username": "ann"}}]}]}]}})", true},
      {"the group holds none", R"({"data": {"me": {"username": "me"}, "groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": null}]}]}})", true},
      {"no such group", R"({"data": {"groups": [{"id": "acme", "groups": [{"id": "else", "name": "E"}]}]}})", false},
      {"the list before the id", R"({"data": {"groups": [{"id": "acme", "groups": [
         {"plots": [{"id": "p1"}], "id": "team"}]}]}})", false},
      {"a resource id of the wrong type", R"({"data": {"groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": [{"id": 1}]}]}]}})", false},
      {"a resource name of the wrong type", R"({"data": {"groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": [{"id": "p", "name": 3}]}]}]}})", false},
      {"the list not a list", R"({"data": {"groups": [{"id": "acme", "groups": [{"id": "team", "plots": {}}]}]}})",
       false},
      {"another group of the wrong shape", R"({"data": {"groups": [{"id": "acme", "groups": [
         {"id": "team", "plots": []}, "x"]}]}})", false},
  };
  for (const Case& c : cases) {
    const auto read = read_group_resources(c.body, "plots", "team");
    ASSERT_EQ(read.has_value(), c.read_from_text) << c.name;
    const auto ids = read_group_resource_ids(c.body, "plots", "team");
    ASSERT_EQ(ids.has_value(), c.read_from_text) << c.name;
    if (!read) continue;
    const auto tree = group_resource_rows(data_of(c.body), "plots", "team");
    ASSERT_TRUE(tree.has_value()) << c.name;
    ASSERT_EQ(read->size(), tree->size()) << c.name;
    for (std::size_t i = 0; i < tree->size(); ++i) {
      // row(i) follows the tree's order, while order(), used below, gives the same rows' indexes
      // in the table's order.
      EXPECT_EQ(read->row(i), group_resource_compact((*tree)[i])) << c.name << " " << i;
    }
    // -l prints "username/id" in the table's order.
    std::vector<std::string> lines;
    // A resource without an author has an empty username and still prints its slash, as in
    // `/liked`.
    for (const std::size_t i : read->order()) lines.push_back(read->row(i).username + "/" + read->row(i).id);
    EXPECT_EQ(ids->texts(), lines) << c.name;
  }
  // Favourites and liked ones lead, though `liked` dates from 2020. The rest run from newest to
  // oldest, and `older` and `same`, with equal times, keep the answer's order. A null time and the
  // unreadable `yesterday` both count as no time and go last, again in the answer's order.
  EXPECT_EQ(read_group_resource_ids(cases[1].body, "plots", "team")->texts(),
            (std::vector<std::string>{"ann/new", "/liked", "bob/old", "ann/older", "ann/same", "/late", "cy/bad"}));
  const auto rows = read_group_resources(cases[0].body, "plots", "team");
  ASSERT_TRUE(rows && rows->size() == 3);
  EXPECT_EQ(rows->row(0).username, "ann");
  EXPECT_TRUE(rows->row(0).fav && !rows->row(0).like);
  // Being public and having two shares, ORG and user_group, sets three of the four flags.
  EXPECT_EQ(rows->row(0).shared, (std::array<bool, 4>{true, false, true, true}));
  EXPECT_TRUE(rows->row(1).like);
}

TEST(GroupThreadAnswers, TextReaderGivesTheTreeText) {
  // The first topic exercises a mention, whose nonce stands for bob, inline styling, a link, and a
  // reply below a comment; the second is bare, so that the step from one topic to the next is
  // compared too.
  constexpr const char* kTopics = R"([
    {"topic_id": "t1", "message": "First **bold** `code` @_m0123456789abcdef", "creator": {"username": "ann"},
     "mentions": [{"nonce": "_m0123456789abcdef", "user": {"username": "bob"}}], "num_comments": 1,
     "created": "2025-01-01T00:00:00Z",
     "comments": [{"message": "a [link](https://x.test) ~~gone~~", "creator": {"username": "me"}, "num_replies": 1,
                   "replies": [{"message": "reply", "creator": {"username": "ann"}, "num_replies": 0, "replies": []}]}]},
    {"topic_id": "t2", "message": "Second", "creator": {"username": "bob"}, "comments": []}])";
  // Unlike Case, this holds its body as a string, since the bodies are assembled at run time and
  // nothing else would keep their text alive.
  struct ThreadCase {
    const char* name;
    std::string body;
    // A choice of true takes the organisation's group; false picks by owner, where an empty name
    // means the signed-in user.
    GroupChoice choice;
    bool read_from_text;
  };
  // Takes the groups as raw JSON text; `me` can be replaced too, and `null` stands for an answer
  // without a signed-in user.
  auto answer = [&](std::string groups, const char* me = R"({"username": "me"})") {
    return std::string(R"({"data": {"me": )") + me + R"(, "groups": )" + groups + "}}";
  };
  const std::string topics(kTopics);
  // Checks after the loop name entries by position (0, 2, 3, 6 and 8), so new cases belong at the
  // end. When the owner decides, it must come before the topics, or the reader declines. A named
  // owner the answer lacks is no reason to decline: the body is accepted and gives nothing.
  const ThreadCase cases[] = {
      {"an organisation's group", answer("[{\"owner\": null, \"topics\": " + topics + "}]"), {true, ""}, true},
      {"the first of an organisation's", answer("[{\"topics\": [{\"message\": \"x\", \"creator\": {\"username\": \"me\"}}]}, {\"topics\": " + topics + "}]"),
       {true, ""}, true},
      {"no topics", answer("[{\"topics\": []}]"), {true, ""}, true},
      {"no group", answer("[]"), {true, ""}, true},
      {"the user's own group", answer("[{\"owner\": \"ann\", \"topics\": []}, {\"owner\": \"me\", \"topics\": " + topics + "}]"),
       {false, ""}, true},
      {"the named owner's group", answer("[{\"owner\": \"me\", \"topics\": []}, {\"owner\": \"ann\", \"topics\": " + topics + "}]"),
       {false, "ann"}, true},
      {"a named owner the answer lacks", answer("[{\"owner\": \"me\", \"topics\": " + topics + "}]"), {false, "zed"}, true},
      {"nobody's: the first", answer("[{\"owner\": \"x\", \"topics\": " + topics + "}, {\"owner\": 5, \"topics\": []}]"),
       {false, ""}, true},
      {"replies the answer lacks", answer(R"([{"topics": [{"creator": {"username": "me"}, "comments": [{"creator": {"username": "ann"}, "num_replies": 2, "replies": []}]}]}])"),
       {true, ""}, true},
      {"the topics before the owner", answer("[{\"topics\": " + topics + ", \"owner\": \"me\"}]"), {false, ""}, false},
      {"topics not a list", answer("[{\"owner\": \"me\", \"topics\": {}}]"), {true, ""}, false},
      {"groups not a list", answer("{}"), {true, ""}, false},
      {"no signed-in user", answer("[]", "null"), {true, ""}, false},
  };
  // One palette serves both readings: it goes into making the text, so a different one could make
  // equal threads differ.
  const output::Palette palette = Look{}.palette;
  for (const ThreadCase& c : cases) {
    const auto read = read_thread_text(c.body, c.choice, palette);
    ASSERT_EQ(read.has_value(), c.read_from_text) << c.name;
    if (!read) continue;
    const auto tree = thread_of(data_of(c.body.c_str()), c.choice, palette);
    ASSERT_TRUE(tree.has_value()) << c.name;
    // The comparison covers the finished text as well as what is known beside it: the topic count,
    // the user, whether replies are missing and whether a group was found.
    EXPECT_EQ(read->text, tree->text) << c.name;
    EXPECT_EQ(read->topics, tree->topics) << c.name;
    EXPECT_EQ(read->missing, tree->missing) << c.name;
    EXPECT_EQ(read->me, tree->me) << c.name;
    EXPECT_EQ(read->found, tree->found) << c.name;
  }
  // The group asked for, or no such group: nothing to show is said so.
  EXPECT_FALSE(read_thread_text(cases[3].body, cases[3].choice, palette)->found);
  EXPECT_FALSE(read_thread_text(cases[6].body, cases[6].choice, palette)->found);
  // A group without topics is still found; that is how an empty group and an absent one are told
  // apart.
  EXPECT_TRUE(read_thread_text(cases[2].body, cases[2].choice, palette)->found);
  // A creator without a name, at any depth, is refused by the tree's reading and left to it
  // by the text's.
  const std::string nameless = answer(R"([{"topics": [{"creator": {"username": "me"}, "comments": [
      {"creator": {"username": "ann"}, "replies": [{"creator": {"username": null}}]}]}]}])");
  // The null username lies three levels down, after a valid topic creator and comment creator, so
  // the reader must decline even once part of the thread has been read.
  EXPECT_FALSE(read_thread_text(nameless, {true, ""}, palette).has_value());
  const auto refused = thread_of(data_of(nameless.c_str()), {true, ""}, palette);
  ASSERT_FALSE(refused.has_value());
  // The positions in the message count from 1: the first reply of the first comment of the first
  // topic.
  EXPECT_EQ(refused.error(),
            "GraphQL response was invalid: `creator.username` of topic 1, comments 1, replies 1: invalid type: null, "
            "expected a string");
  const auto first = read_thread_text(cases[0].body, cases[0].choice, palette);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->topics, 2u);
  EXPECT_NE(first->text.find("bold"), std::string::npos);
  // The nonce in the message has been replaced by the name from the topic's mentions.
  EXPECT_NE(first->text.find("@bob"), std::string::npos);
  EXPECT_NE(first->text.find("reply"), std::string::npos);
  // The comment announces 2 replies in num_replies but carries none.
  EXPECT_TRUE(read_thread_text(cases[8].body, cases[8].choice, palette)->missing);
  EXPECT_EQ(read_thread_text(cases[6].body, cases[6].choice, palette)->topics, 0u);
}

// The role lists of a listing's answer: four arrays of entries, founder to member.
std::array<std::vector<Json>, 4> role_lists(const char* text) {
  std::array<std::vector<Json>, 4> out;
  auto parsed = platform::json::parse(text);
  EXPECT_TRUE(parsed && parsed->is_array() && parsed->size() == 4) << text;
  // The check above does not stop the test, so a failed parse returns four empty lists, and the
  // loop bound also covers an answer with fewer than four.
  if (!parsed) return out;
  for (std::size_t r = 0; r < 4 && r < parsed->size(); ++r) {
    for (const Json& entry : items_of(&(*parsed)[r])) out[r].push_back(entry);
  }
  return out;
}

// The index is the role number handed to add() and drop(). Among organisations it is also the
// rank: a lower one comes first and wins over a later one.
constexpr std::array<const char*, 4> kRoleNames{"founder", "admin", "superuser", "member"};

// The organisations' identifiers are kept alone without rows as objects: they must be the
// rows' identifiers, in the rows' order, the first role naming an organisation keeping it.
TEST(OrgIdAnswers, IdentifiersAreTheRowsIdentifiers) {
  const struct {
    const char* name;
    const char* lists;
  } cases[] = {
      {"none", "[[], [], [], []]"},
      {"one role, folded names", R"([[{"id": "b", "name": "beta"}, {"id": "a", "name": "Alpha"},
         {"id": "c", "name": "ALPHA"}, {"id": "d", "name": "_z"}], [], [], []])"},
      {"first role wins", R"([[], [{"id": "x", "name": "Zed"}], [], [{"id": "x", "name": "Aaa"}, {"id": "y", "name": "Yo"}]])"},
      {"roles before names", R"([[{"id": "m", "name": "Zulu"}], [{"id": "n", "name": "alpha"}],
         [{"id": "o", "name": "Mid"}], [{"id": "p", "name": "Able"}, {"id": "m", "name": "Able"}]])"},
      {"repeated in one role", R"([[{"id": "r", "name": "B"}, {"id": "r", "name": "A"}, {"id": "s", "name": "A"}], [], [], []])"},
      {"names not texts", R"([[{"id": "u", "name": null}, {"id": "v"}, {"id": "w", "name": "a"}], [], [], []])"},
      {"equal names keep their order", R"([[{"id": "3", "name": "same"}, {"id": "1", "name": "Same"},
         {"id": "2", "name": "SAME"}], [], [], []])"},
      {"escapes and wide text", R"([[{"id": "\u00e9t\u00e9", "name": "\u00c9t\u00e9"}, {"id": "e\n", "name": "e"}], [], [], []])"},
  };
  for (const auto& c : cases) {
    const auto lists = role_lists(c.lists);
    std::vector<Json> rows;
    // Ids already given a row; since the roles are walked in rank order, the first one to name an
    // organisation keeps it.
    std::set<std::string> taken;
    OrgIdRows ids;
    for (std::size_t r = 0; r < 4; ++r) {
      for (const Json& entry : lists[r]) {
        Json row = entry;
        row["role"] = kRoleNames[r];
        // The expected rows drop repeats here, while add() below is given every entry, so the
        // collector has to drop them itself. In `first role wins`, x stays under admin with the
        // name Zed and its member entry Aaa is ignored, so the result is x, y.
        if (taken.emplace(text_field(row, "id")).second) rows.push_back(std::move(row));
        ids.add(r, entry);
      }
    }
    // Role comes before name, so an admin called alpha follows a founder called Zulu; stability
    // keeps equal names within a role in the answer's order.
    std::stable_sort(rows.begin(), rows.end(), by_role_then_name);
    std::vector<std::string> expected;
    for (const Json& row : rows) expected.emplace_back(text_field(row, "id"));
    // The collector is given up with the move, so each case builds its own.
    EXPECT_EQ(std::move(ids).ids(), expected) << c.name;
  }
  // A role list read again forgets what it gave.
  OrgIdRows ids;
  ids.add(3, Json::parse(R"({"id": "gone", "name": "a"})"));
  ids.add(0, Json::parse(R"({"id": "kept", "name": "b"})"));
  // Only the dropped role is forgotten: the founder stays. The member role was filled first, yet
  // its entry comes last, so the order of the calls does not decide the order of the result.
  ids.drop(3);
  ids.add(3, Json::parse(R"({"id": "again", "name": "c"})"));
  EXPECT_EQ(std::move(ids).ids(), (std::vector<std::string>{"kept", "again"}));
}

// The reachable groups' identifiers kept as references alone must be the rows' names, in
// the rows' order, whether or not the signed-in user's name is known.
TEST(ReachableIdAnswers, IdentifiersAreTheRowsNames) {
  const struct {
    const char* name;
    const char* lists;
  } cases[] = {
      {"none", "[[], [], [], []]"},
      {"organisation and its groups", R"([[{"id": "acme", "type": "org", "created": "2025-01-01T00:00:00Z",
         "groups": [{"id": "team", "created": "2025-02-01T00:00:00Z"}, {"id": ""}, {"name": "no id"}]}], [], [], []])"},
      {"groups of other kinds", R"([[], [{"id": "ops", "type": "org_group", "parent": {"id": "acme"}},
         {"id": "lost", "type": "org_group"}, {"id": "theirs", "type": "user_group", "owner": "ann"},
         {"id": "odd", "type": "other"}, {"type": "org"}], [], []])"},
      {"pending user groups", R"([[{"id": "mine", "type": "user_group", "created": "2025-05-01T00:00:00Z"}], [],
         [{"id": "mine", "type": "user_group", "owner": "me"}], [{"id": "z", "type": "user_group"}]])"},
      {"repeated over roles", R"([[{"id": "b", "type": "org", "groups": [{"id": "t"}]}], [{"id": "t", "type": "org_group",
         "parent": {"id": "b"}}], [{"id": "a", "type": "org"}], [{"id": "b", "type": "org"}, {"id": "B", "type": "org"}]])"},
      {"folded order", R"([[{"id": "b", "type": "org"}, {"id": "A", "type": "org"}, {"id": "_", "type": "org"},
         {"id": "a", "type": "org"}, {"id": "Z", "type": "user_group", "owner": "Me"}, {"id": "y", "type": "user_group"}],
         [], [], []])"},
  };
  for (const auto& c : cases) {
    // A user group's entry may lack its owner, who is then the signed-in user. In the pending
    // case, `mine` without an owner reads `@me~mine` once `me` is known, the same as the entry
    // owned by `me`, so such repeats can only be judged after the name arrives; the empty name
    // covers the case where it is unknown.
    for (const char* owner : {"me", ""}) {
      const auto lists = role_lists(c.lists);
      std::array<std::vector<ReachableRow>, 4> whole_rows;
      ReachableIds ids;
      for (std::size_t r = 0; r < 4; ++r) {
        for (const Json& entry : lists[r]) {
          // Fed without the user's name, which is passed only to lines().
          ids.add(r, entry);
          // An entry can give several rows, as an organisation brings its groups, so they go into
          // the role's own vector; merging over the roles waits until the user's name is given.
          reachable_entry_rows(whole_rows[r], entry, kRoleNames[r], ReachableRow::Form::Whole);
        }
      }
      std::vector<Json> rows = merge_reachable_rows(whole_rows, owner);
      // The order is by name alone here, not by role first as in the organisation test.
      std::stable_sort(rows.begin(), rows.end(), by_folded_name);
      std::vector<std::string> names;
      for (const Json& row : rows) names.emplace_back(text_field(row, "name"));
      EXPECT_EQ(std::move(ids).lines(owner).texts(), names) << c.name << " / owner '" << owner << "'";
    }
  }
  // A role list read again forgets what it gave.
  ReachableIds ids;
  ids.add(3, Json::parse(R"({"id": "gone", "type": "org"})"));
  ids.add(1, Json::parse(R"({"id": "kept", "type": "user_group"})"));
  ids.drop(3);
  ids.add(3, Json::parse(R"({"id": "Again", "type": "org"})"));
  // The later role comes first because names decide: `+Again` sorts before `@me~kept`. The owner
  // of `kept` is filled in from the argument.
  EXPECT_EQ(std::move(ids).lines("me").texts(), (std::vector<std::string>{"+Again", "@me~kept"}));
}

}  // namespace
}  // namespace kavro::cli::groups
