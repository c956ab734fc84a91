#include "cli/groups/reachable.hpp"

#include <array>
#include <span>

#include <gtest/gtest.h>

#include "cli/groups/checks.hpp"

namespace kavro::cli::groups {
namespace {

TEST(ReachableGroups, QueryForms) {
  const std::string short_form = accessible_groups_query(true);
  EXPECT_EQ(short_form.size(), 285u);
  EXPECT_TRUE(short_form.starts_with("query ListAccessibleGroups {\n  me {\n    username\n    founder { id type"));
  const std::string full = accessible_groups_query(false);
  EXPECT_NE(full.find("    admin { \n    id name type owner created\n    parent { id }\n    groups { id name type owner "
                      "created parent { id } }\n }\n"),
            std::string::npos);
  EXPECT_TRUE(full.ends_with("  }\n}"));
}

TEST(ReachableGroups, Rows) {
  const Json data = Json::parse(R"({"me": {"username": "me",
    "founder": [{"id": "acme", "type": "org", "created": "2025-01-01T00:00:00Z",
                 "groups": [{"id": "team", "created": "2025-02-01T00:00:00Z"}, {"id": ""}]},
                {"id": "", "type": "org"}],
    "admin": [{"id": "ops", "type": "org_group", "parent": {"id": "acme"}},
              {"id": "orphan", "type": "org_group", "parent": {}},
              {"id": "mine", "type": "user_group"},
              {"id": "theirs", "type": "user_group", "owner": "ann", "extra": 1},
              {"id": "x", "type": "org_Group"}],
    "member": [{"id": "acme", "type": "org"}, {"id": "team", "type": "org_group", "parent": {"id": "acme"}}]}})");
  const auto rows = accessible_group_rows(data);
  std::vector<std::string> refs, roles, kinds;
  for (const Json& row : rows) {
    refs.emplace_back(text_field(row, "id"));
    roles.emplace_back(text_field(row, "role"));
    kinds.emplace_back(text_field(row, "type"));
    EXPECT_EQ(row["name"], row["id"]);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"+acme", "+acme~ops", "+acme~team", "@ann~theirs", "@me~mine"}));
  EXPECT_EQ(roles, (std::vector<std::string>{"founder", "admin", "founder", "admin", "admin"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"organisation", "organisation group", "organisation group", "user group",
                                             "user group"}));
  EXPECT_EQ(rows[0]["created_on"], "2025-01-01T00:00:00Z");
  EXPECT_TRUE(rows[1]["created_on"].is_null());
  EXPECT_EQ(rows[3]["extra"], 1);

  // Without a signed-in name a user group without owner cannot be named.
  EXPECT_TRUE(accessible_group_rows(Json::parse(R"({"me": {"member": [{"id": "g", "type": "user_group"}]}})")).empty());
}

// A listing without filters keeps references and dates alone: it must show what the rows
// built as objects show, the first role's date kept and a pending group named by the user.
TEST(ReachableGroups, ReferenceFormShowsWhatTheRowsShow) {
  const Json data = Json::parse(R"({"me": {"username": "me",
    "founder": [{"id": "acme", "type": "org", "created": "2025-01-01T00:00:00Z",
                 "groups": [{"id": "team", "created": "2025-02-01T00:00:00Z"}]},
                {"id": "mine", "type": "user_group", "created": "2025-05-01T00:00:00Z"}],
    "admin": [{"id": "ops", "type": "org_group", "parent": {"id": "acme"}, "created": 7},
              {"id": "mine", "type": "user_group", "owner": "me", "created": "2024-01-01T00:00:00Z"}],
    "member": [{"id": "team", "type": "org_group", "parent": {"id": "acme"}, "created": "2020-01-01T00:00:00Z"}]}})");
  const Json* me = member_of(data, "me");
  std::array<std::vector<ReachableRow>, 4> by_role;
  std::size_t r = 0;
  for (const char* role : {"founder", "admin", "superuser", "member"}) {
    for (const Json& entry : items_of(member_of(*me, role))) {
      reachable_entry_rows(by_role[r], entry, role, ReachableRow::Form::Reference);
    }
    ++r;
  }
  const std::vector<ReachableRow> kept = merge_reachable(by_role, "me");
  for (const ReachableRow& row : kept) EXPECT_TRUE(row.row.is_null()) << row.reference;
  Look look;
  const output::TableCells compact = accessible_group_table_cells(kept);
  const Table objects = accessible_group_table(accessible_group_rows(data), look);
  ASSERT_EQ(compact.size(), 4u);
  ASSERT_EQ(objects.rows.size(), compact.size());
  auto cell = [&](std::size_t i, std::string_view key) { return compact.get(i, *compact.slot_of(key)); };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    for (const char* key : {"id", "type", "group", "owner", "updated"}) {
      EXPECT_EQ(cell(i, key), objects.rows[i].get(key)) << i << " " << key;
    }
  }
  EXPECT_EQ(cell(2, "updated"), "2025-02-01 00:00");  // the founder's, not the member's
  EXPECT_EQ(cell(3, "id"), "@me~mine");
  EXPECT_EQ(cell(3, "updated"), "2025-05-01 00:00");
  const auto columns = accessible_group_columns(look);
  ASSERT_EQ(columns.size(), objects.columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(columns[i].key, objects.columns[i].key);
}

TEST(ReachableGroups, TableCells) {
  const auto rows = Json::parse(R"([{"name": "@ann~g~h", "created_on": "2025-03-04T05:06:07Z"}, {"name": "@ann"},
                                     {"name": "+acme"}, {"name": "plain"}, {}])")
                        .get<std::vector<Json>>();
  Look look;
  const Table table = accessible_group_table(rows, look);
  auto cells = [&](std::size_t i) {
    return std::vector<std::string>{std::string(table.rows[i].get("type")), std::string(table.rows[i].get("group")),
                                    std::string(table.rows[i].get("owner"))};
  };
  EXPECT_EQ(cells(0), (std::vector<std::string>{"user group", "g~h", "@ann"}));
  EXPECT_EQ(table.rows[0].get("updated"), "2025-03-04 05:06");
  EXPECT_EQ(cells(1), (std::vector<std::string>{"unkown", "", "@ann"}));
  EXPECT_EQ(cells(2), (std::vector<std::string>{"organisation", "", "+acme"}));
  EXPECT_EQ(cells(3), (std::vector<std::string>{"unkown", "", "@"}));
  EXPECT_EQ(cells(4), (std::vector<std::string>{"unkown", "", "@"}));
}

TEST(GroupResourceRows, SharesAndMarks) {
  struct Case {
    const char* resource;
    const char* shared;
    const char* fav;
  };
  const Case cases[] = {
      {R"({"public": true, "shared": [{"type": "ORG"}, {"type": "User_Group"}, {"type": "user"}, {}]})",
       R"(["public", "+", "@"])", ""},
      {R"({"public": "true", "shared": [{"type": "org_group"}]})", R"(["+"])", ""},
      {R"({"tags": [{"id": "like"}]})", "[]", "+"},
      {R"({"tags": [{"id": "like"}, {"id": "fav"}]})", "[]", "*+"},
      {R"({"tags": [{"id": "fav"}, {"name": "like"}]})", "[]", "*"},
  };
  for (const Case& c : cases) {
    const Json row = group_resource_row(Json::parse(c.resource));
    EXPECT_EQ(row["shared"], Json::parse(c.shared)) << c.resource;
    EXPECT_EQ(row["fav"], c.fav) << c.resource;
  }
  const Json row = group_resource_row(Json::parse(
      R"({"id": "p1", "url": "u", "author": {"username": "ann"}, "name": 5, "last_run_time": "t", "extra": 1})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "id", "name", "type", "summary", "updated", "last_run_time",
                                            "uri", "shared", "fav"}));
  EXPECT_EQ(row["username"], "ann");
  EXPECT_EQ(row["uri"], "u");
  EXPECT_EQ(row["name"], "");
}

TEST(UserCountWidths, WidestCountPerKey) {
  const auto rows = Json::parse(R"([{"plots": 1234, "orgs": 0}, {"plots": 7, "social_followers": 10}])")
                        .get<std::vector<Json>>();
  const auto w = user_count_widths(rows);
  EXPECT_EQ(w.counted[*listing::counted_column("plots")], 4u);
  EXPECT_EQ(w.orgs, 1u);
  EXPECT_EQ(w.social_followers, 2u);
  EXPECT_EQ(user_count_widths({}).counted[*listing::counted_column("jobs")], 1u);
}

}  // namespace
}  // namespace kavro::cli::groups
