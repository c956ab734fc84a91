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
void fixture(OrgsState& state) {
  state.username = "demo";
  set_list_loading(state, false);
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
}

TEST(OrganisationsState, VisibleRowsFollowTheContextSearchAndScopedFilters) {
  OrgsState state;
  fixture(state);
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0, 1}));
  std::string& query = current_list(state).search.query;
  query = "/ LABS";  // leading slash and blank ignored, case folded
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
  query = "corp rock";  // across the name and the summary
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0}));
  query.clear();

  // Filters scoped to acme's groups section leave the list and the members unfiltered.
  apply_launch_filters(state, std::vector<std::string>{"id=pics"}, OrgContext::org("acme", false));
  EXPECT_FALSE(message(state));
  EXPECT_EQ(visible_rows(state).size(), 2u);
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(visible_rows(state).size(), 3u);

  // A filter that does not parse hides the scoped rows and says why.
  apply_launch_filters(state, std::vector<std::string>{"nosuchcolumn=x"}, OrgContext::org("acme", true));
  EXPECT_TRUE(message(state));
  EXPECT_TRUE(visible_rows(state).empty());
  EXPECT_EQ(current_list(state).selected, 0u);

  // An organisation that left the list has no rows although its detail is kept.
  state.orgs.erase(state.orgs.begin());
  state.filter_scope.reset();
  state.filters = {};
  EXPECT_TRUE(visible_rows(state).empty());
}

// A reload keeps each list's cursor on its row, by key, in the list shown and in the lists
// of other levels; a row that left gives the cursor its position back, and an opened row
// that left one answer is open again when the next brings it back.
TEST(OrganisationsState, ReplacedRowsKeepTheCursorOnItsRow) {
  OrgsState state;
  fixture(state);
  view_contract::ListModel& orgs = current_list(state);
  orgs.selected = 1;  // beta
  set_context(state, OrgContext::org("acme", false));
  view_contract::ListModel& groups = current_list(state);
  groups.selected = 1;  // pics
  groups.expand_selected();
  groups.selected = 2;  // empty
  const auto everywhere = [](const OrgContext&) { return true; };
  replace_rows(state, everywhere, [&] {
    state.orgs.insert(state.orgs.begin(), OrgRow{.id = "aaa", .name = "first"});
    auto& listed = state.details["acme"].groups;
    listed.erase(listed.begin() + 1);  // pics leaves
    listed.insert(listed.begin(), GroupRecord{.id = "early"});
  });
  EXPECT_EQ(orgs.selected_key(), "beta");
  EXPECT_EQ(orgs.selected, 2u);
  EXPECT_EQ(groups.selected_key(), "/o/acme/g/empty");
  EXPECT_FALSE(groups.selected_expanded());
  replace_rows(state, everywhere, [&] { state.details["acme"].groups.pop_back(); });  // empty leaves
  EXPECT_EQ(groups.selected, 1u);
  EXPECT_EQ(groups.selected_key(), "/o/acme/g/team");
  replace_rows(state, everywhere, [&] { state.details["acme"].groups.push_back(GroupRecord{.id = "pics"}); });
  groups.last();
  EXPECT_EQ(groups.selected_key(), "/o/acme/g/pics");
  EXPECT_TRUE(groups.selected_expanded());
}

// A detail stored before a reload was asked for is asked for again when its organisation is
// entered; the stored one shows meanwhile.
TEST(OrganisationsState, DrillAsksAgainForADetailStoredBeforeAReload) {
  OrgsState state;
  fixture(state);
  state.stale_details.insert("acme");
  const NavEffect effect = drill(state);
  EXPECT_EQ(state.context, OrgContext::org("acme", false));
  EXPECT_EQ(effect.load_detail, "acme");
  EXPECT_EQ(visible_rows(state).size(), 3u);
}

// Each column a filter names reads its own member of a group resource's record.
TEST(OrganisationsState, FiltersOnAGroupsResourcesReadEachColumn) {
  OrgsState state;
  fixture(state);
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
    EXPECT_FALSE(message(state)) << filter;
    EXPECT_EQ(visible_rows(state), expected) << filter;
  }
}

TEST(OrganisationsState, SelectionMovesClampWithoutWrapping) {
  OrgsState state;
  fixture(state);
  view_contract::ListModel& list = current_list(state);
  list.move_by(-1);
  EXPECT_EQ(list.selected, 0u);
  list.move_by(5);
  EXPECT_EQ(list.selected, 1u);
  list.move_by(1);
  EXPECT_EQ(list.selected, 1u);
  list.search.query = "nothing matches";
  list.last();
  EXPECT_EQ(list.selected, 0u);
}

// A changed query keeps the row under the cursor while it still matches and goes to the
// first match when it stops; moves within the search keep to the rows found.
TEST(OrganisationsState, AChangedQueryKeepsTheRowWhileItMatches) {
  OrgsState state;
  fixture(state);
  for (int i = 0; i < 20; ++i) state.orgs.push_back(OrgRow{.id = fmt::format("org{:02}", i), .name = "Alpha"});
  view_contract::ListModel& list = current_list(state);
  auto under_cursor = [&] { return state.orgs[visible_rows(state)[list.selected]].id; };
  list.viewport = 5;
  list.move_by(1);  // beta: "beta labs", which holds an "a"
  list.start_search();
  list.handle_search_key(key(U'a'));
  EXPECT_EQ(visible_rows(state).size(), 22u);
  EXPECT_EQ(under_cursor(), "beta");
  list.move_by(15);
  EXPECT_EQ(under_cursor(), "org14");
  EXPECT_EQ(list.scroll, 12u);
  list.handle_search_key(key(U'l'));  // "al": the twenty, org14 among them
  EXPECT_EQ(visible_rows(state).size(), 20u);
  EXPECT_EQ(under_cursor(), "org14");
  list.first();
  list.handle_search_key(key(platform::tui::Key::Backspace));  // back to "a": org00 still matches
  EXPECT_EQ(under_cursor(), "org00");
  list.handle_search_key(key(U'c'));  // "ac": acme alone
  EXPECT_EQ(under_cursor(), "acme");
  EXPECT_EQ(list.scroll, 0u);
}

// Clearing a search keeps the row it found, whether by Esc or by erasing the query.
TEST(OrganisationsState, AClearedSearchKeepsTheRowFound) {
  namespace tui = platform::tui;
  const tui::Event backspace = key(tui::Key::Backspace);
  const tui::Event esc = key(tui::Key::Esc);
  for (const tui::Event* clear : {&backspace, &esc}) {
    OrgsState state;
    fixture(state);
    view_contract::ListModel& list = current_list(state);
    list.start_search();
    list.handle_search_key(key(U'w'));  // "Widgets": beta alone
    ASSERT_EQ(visible_rows(state), (std::vector<std::size_t>{1}));
    EXPECT_EQ(list.selected, 0u);
    list.handle_search_key(*clear);
    EXPECT_EQ(visible_rows(state), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(list.selected, 1u) << "still on beta";
  }
}

TEST(OrganisationsState, EachContextRemembersItsSearchAndSelection) {
  OrgsState state;
  fixture(state);
  set_context(state, OrgContext::org("acme", true));
  current_list(state).search.query = "b";
  current_list(state).search.cursor = 1;
  current_list(state).search.active = true;
  current_list(state).selected = 0;
  message(state) = "kept?";
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(message(state), "kept?");  // the same context changes nothing
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(current_list(state).search.query, "");
  EXPECT_FALSE(current_list(state).search.active);
  EXPECT_FALSE(message(state));
  current_list(state).selected = 2;
  set_context(state, OrgContext::org("acme", true));
  EXPECT_EQ(current_list(state).search.query, "b");
  EXPECT_EQ(current_list(state).search.cursor, 1u);
  EXPECT_TRUE(current_list(state).search.active);
  EXPECT_FALSE(message(state));  // a message goes with the change of level
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(current_list(state).selected, 2u);
}

// A group's tab left with a search, a selection, a scroll and an opened row finds them all
// again, while the tab visited between keeps its own.
TEST(OrganisationsState, EachTabKeepsItsListThroughAVisitElsewhere) {
  OrgsState state;
  fixture(state);
  std::vector<UserResource>& plots = state.details["acme"].groups[0].resources[kind_index(Kind::Plot)];
  for (int i = 3; i < 30; ++i) plots.push_back(resource("ada", fmt::format("p{}", i)));
  const OrgContext team_plots = OrgContext::group("acme", "team", Kind::Plot);
  set_context(state, team_plots);
  view_contract::ListModel& list = current_list(state);
  list.viewport = 5;
  list.start_search();
  list.handle_search_key(platform::tui::Paste{"p2"});  // p2, p20 … p29
  list.handle_search_key(key(platform::tui::Key::Enter));
  list.move_by(7);
  ASSERT_EQ(list.expand_selected(), "/o/acme/g/team/0/ada/p26");
  const std::uint64_t scroll = list.scroll;
  EXPECT_GT(scroll, 0u);

  switch_tab(state, 1);  // MEMBERS
  EXPECT_EQ(state.context, OrgContext::group("acme", "team", std::nullopt));
  EXPECT_EQ(current_list(state).search.query, "");
  current_list(state).move_by(1);
  switch_tab(state, -1);
  EXPECT_EQ(state.context, team_plots);
  EXPECT_EQ(&current_list(state), &list);
  EXPECT_EQ(list.search.query, "p2");
  EXPECT_EQ(list.search.cursor, 2u);
  EXPECT_FALSE(list.search.active);
  EXPECT_EQ(list.selected_key(), "/o/acme/g/team/0/ada/p26");
  EXPECT_TRUE(list.selected_expanded());
  EXPECT_EQ(list.scroll, scroll);
  switch_tab(state, 1);
  EXPECT_EQ(current_list(state).selected, 1u);
}

// A level the flags refuse is left for the organisation list at once: the list shows as it
// was left, the message comes along, and the refused level starts afresh if it returns.
TEST(OrganisationsState, ARefusedLevelIsLeftAndForgotten) {
  OrgsState state;
  fixture(state);
  current_list(state).move_by(1);
  set_context(state, OrgContext::org("acme", false));
  const OrgContext pics = OrgContext::group("acme", "pics", Kind::Image);
  set_context(state, pics);
  current_list(state).move_by(1);
  current_list(state).search.query = "i";
  message(state) = "refused";
  leave_refused_level(state);
  EXPECT_EQ(state.context, OrgContext::list());
  EXPECT_EQ(current_list(state).selected, 1u);
  EXPECT_EQ(current_list(state).search.query, "");
  EXPECT_EQ(message(state), "refused");
  EXPECT_FALSE(state.lists.contains(pics));
  set_context(state, pics);
  EXPECT_EQ(current_list(state).selected, 0u);
  EXPECT_EQ(current_list(state).search.query, "");
}

TEST(OrganisationsState, TabsWrapAndFollowTheFlags) {
  OrgsState state;
  fixture(state);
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
  set_context(state, OrgContext::group("acme", "team", Kind::Job));
  switch_tab(state, 1);
  EXPECT_EQ(state.context.kind, Kind::Plot);
  set_context(state, OrgContext::group("acme", "team", Kind::Job));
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
  OrgsState state;
  fixture(state);
  current_list(state).selected = 1;
  NavEffect effect = drill(state);
  EXPECT_EQ(state.context, OrgContext::org("beta", false));
  EXPECT_EQ(effect.load_detail, "beta");
  EXPECT_TRUE(state.detail_loading);
  back(state);
  state.detail_loading = false;
  current_list(state).selected = 0;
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
  current_list(state).selected = 1;
  drill(state);
  EXPECT_EQ(state.context, OrgContext::group("acme", "pics", Kind::Image));
  back(state);
  current_list(state).selected = 2;
  drill(state);
  EXPECT_EQ(state.context, OrgContext::group("acme", "empty", std::nullopt));
  EXPECT_TRUE(drill(state).load_detail == std::nullopt);  // nothing below a group
}

TEST(OrganisationsState, BackUnwindsPreviewThenSearchThenLevel) {
  OrgsState state;
  fixture(state);
  state.feature_flags.replace({"f_images"});
  set_context(state, OrgContext::org("acme", false));
  current_list(state).search.query = "p";
  current_list(state).selected = 0;
  set_context(state, OrgContext::group("acme", "pics", Kind::Image));
  current_list(state).search.query = "i2";
  EXPECT_EQ(current_list(state).expand_selected(), "/o/acme/g/pics/8/bo/i2");
  EXPECT_EQ(selected_preview_key(state), std::pair(PreviewSet::Resources, std::string("/o/acme/g/pics/8/bo/i2")));
  back(state);
  EXPECT_TRUE(current_list(state).expanded.empty());
  EXPECT_EQ(current_list(state).search.query, "i2");
  back(state);
  EXPECT_EQ(current_list(state).search.query, "");
  EXPECT_EQ(state.context, OrgContext::group("acme", "pics", Kind::Image));
  back(state);
  EXPECT_EQ(state.context, OrgContext::org("acme", false));
  EXPECT_EQ(current_list(state).search.query, "p");  // the section's remembered search
  back(state);
  back(state);
  EXPECT_EQ(state.context, OrgContext::list());
  back(state);
  EXPECT_EQ(state.context, OrgContext::list());
}

TEST(OrganisationsState, MemberRowsHaveNoPreviews) {
  OrgsState state;
  fixture(state);
  EXPECT_EQ(selected_preview_key(state), std::pair(PreviewSet::Orgs, std::string("acme")));
  for (const OrgContext& members : {OrgContext::org("acme", true), OrgContext::group("acme", "team", std::nullopt)}) {
    set_context(state, members);
    EXPECT_FALSE(has_previews(state.context));
    EXPECT_FALSE(selected_preview_key(state));
  }
  set_context(state, OrgContext::org("acme", false));
  EXPECT_EQ(selected_preview_key(state), std::pair(PreviewSet::Groups, std::string("/o/acme/g/team")));
}

TEST(OrganisationsState, MemberContextsCollectMembersRolesAndSharedKeys) {
  OrgsState state;
  fixture(state);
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
