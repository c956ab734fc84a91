#include "apps/organisations/tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::apps::organisations {
namespace {

using kavro::test::key;

MemberRow member(std::string name, std::string role, bool invited = false) {
  return MemberRow{.username = std::move(name), .name = "", .type = "", .role = std::move(role), .is_public = false,
                   .invited = invited};
}

UserResource resource(std::string owner, std::string id, std::string name = "") {
  UserResource r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

// Two organisations; acme's detail holds a team with members, plots and a computer, an
// image-only group and an empty one.
OrgsState fixture() {
  OrgsState state;
  state.username = "demo";
  state.list_loading = false;
  state.orgs = {OrgRow{.id = "acme", .name = "Acme Corp", .summary = "rockets", .role = "admin"},
                OrgRow{.id = "beta", .name = "beta labs", .summary = "Widgets", .role = "member"}};
  GroupRecord team{.id = "team", .name = "Team"};
  team.members = {member("ada", "founder"), member("demo", "member")};
  team.resources[kind_index(Kind::Plot)] = {resource("ada", "p1", "sales"), resource("ada", "p2", "costs")};
  team.resources[kind_index(Kind::Computer)] = {resource("ada", "c1")};
  GroupRecord pics{.id = "pics"};
  pics.resources[kind_index(Kind::Image)] = {resource("ada", "i1"), resource("bo", "i2")};
  GroupRecord empty{.id = "empty"};
  state.details["acme"] = OrgDetail{{member("ada", "admin"), member("bo", "member"), member("cy", "member", true)},
                                    {team, pics, empty}};
  return state;
}

TEST(OrganisationsState, VisibleRowsFollowTheContextSearchAndScopedFilters) {
  OrgsState state = fixture();
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0, 1}));
  state.search.query = "/ LABS";  // leading slash and blank ignored, case folded
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
  state.search.query = "corp rock";  // across the name and the summary
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0}));
  state.search.query.clear();

  // Filters scoped to acme's groups section leave the list and the members unfiltered.
  apply_launch_filters(state, std::vector<std::string>{"id=pics"}, OrgContext::org("acme", false));
  EXPECT_FALSE(state.message);
  EXPECT_EQ(visible_rows(state).size(), 2u);
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(visible_rows(state).size(), 3u);

  // A filter that does not parse hides the scoped rows and says why.
  apply_launch_filters(state, std::vector<std::string>{"nosuchcolumn=x"}, OrgContext::org("acme", true));
  EXPECT_TRUE(state.message);
  EXPECT_TRUE(visible_rows(state).empty());
  EXPECT_EQ(state.selected, 0u);

  // An organisation that left the list has no rows although its detail is kept.
  state.orgs.erase(state.orgs.begin());
  state.filter_scope.reset();
  state.filters = {};
  EXPECT_TRUE(visible_rows(state).empty());
}

// Each column a filter names reads its own member of a group resource's record.
TEST(OrganisationsState, FiltersOnAGroupsResourcesReadEachColumn) {
  OrgsState state = fixture();
  std::vector<UserResource>& images = state.details["acme"].groups[1].resources[kind_index(Kind::Image)];
  ASSERT_EQ(images.size(), 2u);
  images[0] = UserResource{.owner = "ada", .id = "i1", .name = "alpha", .type = "docker", .summary = "first build",
                           .url = "https://hub.example/ada/i1", .updated = "2025-01-02T00:00:00Z", .status = "ready",
                           .schedule = "daily", .runs = 3, .steps = 2, .is_public = true};
  images[1] = UserResource{.owner = "bo", .id = "i2", .name = "beta", .type = "oci", .summary = "second build",
                           .url = "https://other.example/bo/i2", .updated = "2024-12-01T00:00:00Z", .status = "failed",
                           .runs = 0, .steps = 1};

  const OrgContext pics = OrgContext::group("acme", "pics", Kind::Image);
  set_context(state, pics);
  const std::pair<const char*, std::vector<std::size_t>> cases[] = {
      {"id=i2", {1}},
      {"name=alpha", {0}},
      {"type~oci", {1}},
      {"summary~second", {1}},
      {"url~hub\\.example", {0}},
      {"uri=https://other.example/bo/i2", {1}},
      {"updated~^2024", {1}},
      {"public=P", {0}},
      {"status=failed", {1}},
      {"schedule=daily", {0}},
      {"runs=3", {0}},
      {"steps=1", {1}},
  };
  for (const auto& [filter, expected] : cases) {
    apply_launch_filters(state, std::vector<std::string>{filter}, pics);
    EXPECT_FALSE(state.message) << filter;
    EXPECT_EQ(visible_rows(state), expected) << filter;
  }
}

TEST(OrganisationsState, SelectionMovesClampWithoutWrapping) {
  OrgsState state = fixture();
  move_selection(state, -1);
  EXPECT_EQ(state.selected, 0u);
  move_selection(state, 5);
  EXPECT_EQ(state.selected, 1u);
  move_selection(state, 1);
  EXPECT_EQ(state.selected, 1u);
  state.search.query = "nothing matches";
  select_last(state);
  EXPECT_EQ(state.selected, 0u);
}

// Clearing a search keeps the row it found, whether by Esc or by erasing the query.
TEST(OrganisationsState, AClearedSearchKeepsTheRowFound) {
  namespace tui = platform::tui;
  const tui::Event backspace = key(tui::Key::Backspace);
  const tui::Event esc = key(tui::Key::Esc);
  for (const tui::Event* clear : {&backspace, &esc}) {
    OrgsState state = fixture();
    state.search.active = true;
    search_key(state, key(U'w'));  // "Widgets": beta alone
    ASSERT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
    EXPECT_EQ(state.selected, 0u);
    search_key(state, *clear);
    EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(state.selected, 1u) << "still on beta";
  }
}

TEST(OrganisationsState, EachContextRemembersItsSearchAndSelection) {
  OrgsState state = fixture();
  set_context(state, OrgContext::org("acme", true));
  state.search.query = "b";
  state.search.cursor = 1;
  state.search.active = true;
  state.selected = 0;
  state.message = "kept?";
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(state.message, "kept?");  // the same context changes nothing
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(state.search.query, "");
  EXPECT_FALSE(state.search.active);
  EXPECT_FALSE(state.message);
  state.selected = 2;
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(state.search.query, "b");
  EXPECT_EQ(state.search.cursor, 1u);
  EXPECT_TRUE(state.search.active);
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(state.selected, 2u);
}

TEST(OrganisationsState, TabsWrapAndFollowTheFlags) {
  OrgsState state = fixture();
  set_context(state, OrgContext::group("acme", "team", std::nullopt));
  // Computers need "f_images".
  EXPECT_EQ(group_tabs(state), (std::vector<std::optional<Kind>>{std::nullopt, Kind::Plot}));
  state.feature_flags.replace({"f_images"});
  EXPECT_EQ(group_tabs(state), (std::vector<std::optional<Kind>>{std::nullopt, Kind::Plot, Kind::Computer}));
  switch_tab(state, -1);
  EXPECT_EQ(state.context.kind, Kind::Computer);
  switch_tab(state, 1);
  EXPECT_EQ(state.context.kind, std::nullopt);
  // From a tab no longer offered: +1 goes to the second tab, -1 to the last.
  state.context.kind = Kind::Job;
  switch_tab(state, 1);
  EXPECT_EQ(state.context.kind, Kind::Plot);
  state.context.kind = Kind::Job;
  switch_tab(state, -1);
  EXPECT_EQ(state.context.kind, Kind::Computer);
  // An organisation's two sections toggle either way.
  set_context(state, OrgContext::org("acme", false));
  switch_tab(state, -1);
  EXPECT_TRUE(state.context.members);
  switch_tab(state, -1);
  EXPECT_FALSE(state.context.members);
}

TEST(OrganisationsState, DrillAsksForADetailOnlyOnce) {
  OrgsState state = fixture();
  state.selected = 1;
  NavEffect effect = drill(state);
  EXPECT_EQ(state.context, OrgContext::org("beta", false));
  EXPECT_EQ(effect.load_detail, "beta");
  EXPECT_TRUE(state.detail_loading);
  back(state);
  state.detail_loading = false;
  state.selected = 0;
  effect = drill(state);
  EXPECT_EQ(state.context, OrgContext::org("acme", false));
  EXPECT_FALSE(effect.load_detail);
  EXPECT_FALSE(state.detail_loading);

  // A group with members opens on MEMBERS; one without opens its first kind at once.
  effect = drill(state);
  EXPECT_EQ(state.context, OrgContext::group("acme", "team", std::nullopt));
  EXPECT_FALSE(effect.open_child);
  back(state);
  state.feature_flags.replace({"f_images"});
  state.selected = 1;
  drill(state);
  EXPECT_EQ(state.context, OrgContext::group("acme", "pics", Kind::Image));
  back(state);
  state.selected = 2;
  drill(state);
  EXPECT_EQ(state.context, OrgContext::group("acme", "empty", std::nullopt));
  EXPECT_TRUE(drill(state).load_detail == std::nullopt);  // nothing below a group
}

TEST(OrganisationsState, BackUnwindsPreviewThenSearchThenLevel) {
  OrgsState state = fixture();
  state.feature_flags.replace({"f_images"});
  set_context(state, OrgContext::org("acme", false));
  state.search.query = "p";
  state.selected = 0;
  set_context(state, OrgContext::group("acme", "pics", Kind::Image));
  state.search.query = "i2";
  toggle_preview(state);
  EXPECT_EQ(state.expanded_resources.size(), 1u);
  back(state);
  EXPECT_TRUE(state.expanded_resources.empty());
  EXPECT_EQ(state.search.query, "i2");
  back(state);
  EXPECT_EQ(state.search.query, "");
  EXPECT_EQ(state.context, OrgContext::group("acme", "pics", Kind::Image));
  back(state);
  EXPECT_EQ(state.context, OrgContext::org("acme", false));
  EXPECT_EQ(state.search.query, "p");  // the section's remembered search
  back(state);
  back(state);
  EXPECT_EQ(state.context, OrgContext::list());
  back(state);
  EXPECT_EQ(state.context, OrgContext::list());
}

TEST(OrganisationsState, MemberRowsHaveNoPreviews) {
  OrgsState state = fixture();
  set_context(state, OrgContext::org("acme", true));
  open_preview(state);
  toggle_preview(state);
  EXPECT_TRUE(state.expanded_orgs.empty() && state.expanded_groups.empty() && state.expanded_resources.empty());
  EXPECT_FALSE(selected_preview_key(state));
}

TEST(OrganisationsState, MemberContextsCollectMembersRolesAndSharedKeys) {
  OrgsState state = fixture();
  state.details["acme"].members.push_back(member("ADA", "superuser"));
  set_context(state, OrgContext::org("acme", true));
  auto context = member_context(state);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->first, "org:acme");
  ASSERT_EQ(context->second.members.size(), 3u);
  EXPECT_EQ(context->second.members.at("ada").role, "superuser");  // the later of two spellings
  EXPECT_EQ(context->second.members.at("cy").role, "member?");
  EXPECT_EQ(context->second.kind_keys[kind_index(Kind::Plot)], (std::set<std::string>{"ada/p1", "ada/p2"}));
  EXPECT_EQ(context->second.kind_keys[kind_index(Kind::Image)], (std::set<std::string>{"ada/i1", "bo/i2"}));
  set_context(state, OrgContext::group("acme", "team", std::nullopt));
  context = member_context(state);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->first, "group:acme:team");
  EXPECT_TRUE(context->second.kind_keys[kind_index(Kind::Image)].empty());
  set_context(state, OrgContext::group("acme", "team", Kind::Plot));
  EXPECT_FALSE(member_context(state));
  EXPECT_EQ(native_child_key(state.context), fmt::format("group:acme:team:{}", kind_index(Kind::Plot)));
}

TEST(OrganisationsState, GroupRolesAndSortsFollowRankThenFoldedNames) {
  std::vector<GroupRecord> groups{GroupRecord{.id = "b"}, GroupRecord{.id = "A"}};
  groups[0].members = {member("DEMO", "admin")};
  refresh_group_roles(groups, "demo");
  EXPECT_EQ(groups[0].role, "admin");
  EXPECT_EQ(groups[1].role, "");

  std::vector<OrgRow> orgs{OrgRow{.id = "b", .role = "member"}, OrgRow{.id = "C", .role = "member"},
                           OrgRow{.id = "a", .role = "member"}, OrgRow{.id = "z", .role = "founder"}};
  sort_orgs(orgs);
  std::vector<std::string> ids;
  for (const OrgRow& row : orgs) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b", "C"}));
}

}  // namespace
}  // namespace kavro::apps::organisations
