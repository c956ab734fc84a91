/*
 * Plays the users list state against a recording host and compares the resulting rows, cursor,
 * marks, profile and host calls with fixed values. Most tests load accounts with set_users, then
 * send actions through act, which offers each one to the account list or the open profile before
 * the model itself. The host only records requests and never answers them, so a test that needs a
 * backend reply passes the event to apply_event by hand. The log keeps growing within a test,
 * which is why some tests clear it before the step they check.
 */
#include "apps/users/list_state.hpp"

#include "view_parts/list_window.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::apps::users::state {
namespace {

// A host that records what the model asked of it.
struct RecordingHost final : Host {
  // When false, send_request still logs the request but returns false, and the model is expected
  // to turn that into the status "User service is unavailable".
  bool backend_alive = true;
  std::vector<std::string> log;
  std::vector<std::string> invited;

  // LoadResources is the one request told apart. Whatever else the variant holds is logged as
  // "load users", so a request type added later would be logged under that text until it gets its
  // own branch.
  bool send_request(UsersRequest request) override {
    if (auto* load = std::get_if<UsersRequest::LoadResources>(&request.value)) {
      log.push_back("load " + load->author + " " + std::string(tab_label(load->kind)));
    } else {
      log.push_back("load users");
    }
    return backend_alive;
  }
  void open_kind_view(const std::string& author, Kind kind) override {
    log.push_back("view " + author + " " + std::string(tab_label(kind)));
  }
  void drop_children() override { log.push_back("drop children"); }
  // Replaces the previous names and leaves the log alone, so a test sees the latest invitation and
  // an empty list means none was opened.
  void invite(std::vector<std::string> names) override { invited = std::move(names); }
  void open_member_view(const UserRow& row) override { log.push_back("member " + row.username); }
};

UserRow row(std::string name) {
  UserRow r;
  r.username = std::move(name);
  return r;
}

// Counts are written to the slot index_of gives for the kind. A kind left out keeps what a default
// row holds, and a kind named twice keeps the last number.
UserRow with_counts(std::string name, std::initializer_list<std::pair<Kind, std::uint64_t>> counts) {
  UserRow r = row(std::move(name));
  for (auto [kind, n] : counts) r.counts[domain::accounts::index_of(kind)] = n;
  return r;
}


// Reads the rows back through users(), so the result shows the order and the accounts the model
// settled on, not those the test passed in.
std::vector<std::string> names(const UsersState& s) {
  std::vector<std::string> out;
  for (const auto& r : s.users()) out.push_back(r.username);
  return out;
}

UserResource resource(std::string id) {
  UserResource r;
  r.id = std::move(id);
  return r;
}

using view_contract::ActionId;
constexpr ActionId kDown = ActionId::NavDown, kSelect = ActionId::NavSelect, kBack = ActionId::NavBack,
                   kSearch = ActionId::NavSearch, kHalfDown = ActionId::NavHalfPageDown,
                   kToggleMark = ActionId::NavToggleMark, kRefresh = ActionId::Refresh, kInvite = ActionId::UserInvite,
                   kOpen = ActionId::UserOpen, kFocusLeft = ActionId::NavFocusLeft;

// An action as the view routes it: to the list window over the accounts while the list
// shows, to the section's keys while a profile does, and what they leave to the model.
void act(UsersState& s, Host& host, ActionId id) {
  // The window receives the addresses of these two locals, so they are declared before it and
  // outlive it. A new window is built for each action, which means that whatever must last from
  // one action to the next, such as the cursor or the marks, has to live in the state.
  bool all = true, switchable = false;
  view_parts::ListWindow window({.model = &s.model(), .show_all = &all, .scope_switchable = &switchable});
  // The list gets the action only while no profile is open. Otherwise a move down inside a profile
  // would shift the account cursor instead of the resource cursor. A true result means the action
  // was used up, so the model doesn't see it a second time.
  if (!s.profile && window.run_list_action(id)) return;
  if (s.profile && view_contract::run_page_action(apps::users::state::section_keys(s, host), id)) return;
  apps::users::state::apply_action(s, host, id);
}

TEST(UsersState, OrderingPutsOwnAccountThenRelationsThenNames) {
  UsersState s;
  s.me = "alice";
  UserRow connected = row("zed");
  connected.connected = true;
  UserRow following = row("yan");
  following.connected = true;
  following.following = true;
  UserRow follower = row("xia");
  follower.follower = true;
  UserRow groups = row("wes");
  groups.groups = 2;
  UserRow orgs = row("vic");
  orgs.orgs = 1;
  // The names run mostly against the expected order, so sorting by name alone would fail. Case is
  // ignored both for the own account ("Alice" against "alice") and between plain names: "ab" comes
  // before "Abc", where a byte comparison would put the capital first.
  set_users(s, {row("Abc"), orgs, groups, follower, connected, row("ab"), following, row("Alice")});
  EXPECT_EQ(names(s), (std::vector<std::string>{"Alice", "yan", "zed", "xia", "wes", "vic", "ab", "Abc"}));
}

TEST(UsersState, SetUsersPrunesMarksExpandedAndAMissingProfile) {
  UsersState s;
  set_users(s, {row("ann"), row("bob"), row("cid")});
  s.model().marked = {"ann", "bob"};
  s.model().expanded = {"bob", "cid"};
  s.model().selected = 2;
  s.status() = "old";
  s.profile.emplace();
  s.profile->username = "cid";
  // Marks and expanded rows are matched by exact spelling, so "bob" is dropped although "Bob" is
  // in the new list. The cursor was on cid at index 2; that account is gone and two rows remain,
  // so it is clamped to 1.
  set_users(s, {row("ann"), row("Bob")});
  EXPECT_EQ(s.model().marked, (std::set<std::string>{"ann"}));
  EXPECT_TRUE(s.model().expanded.empty());
  EXPECT_FALSE(s.profile.has_value());
  EXPECT_EQ(s.model().selected, 1u);
  EXPECT_FALSE(s.status().has_value());
  EXPECT_FALSE(s.model().loading);
}

// The cursor follows its account, not its position: through a search that is backed
// out of, and through a catalogue that reloads with other accounts before it.
TEST(UsersState, TheCursorStaysOnItsAccountWhenASearchIsClearedOrTheRowsReload) {
  UsersState s;
  RecordingHost host;
  set_users(s, {row("ann"), row("bob"), row("cid"), row("dan")});
  act(s, host, kSearch);
  // Setting the query and switching typing off leaves a search that still filters the rows but no
  // longer takes keys. Back then clears the query. Only cid matches "ci", so it sits at index 0
  // until the clear moves the cursor to index 2 among all four accounts.
  s.model().search.query = "ci";
  s.model().search.active = false;
  ASSERT_EQ(selected_user(s)->username, "cid");
  act(s, host, kBack);
  EXPECT_TRUE(s.model().search.query.empty());
  EXPECT_EQ(s.model().selected, 2u);
  EXPECT_EQ(selected_user(s)->username, "cid");
  set_users(s, {row("aa"), row("ab"), row("ann"), row("cid")});
  EXPECT_EQ(selected_user(s)->username, "cid");
  // An account that left gives the cursor its position back, clamped.
  set_users(s, {row("ann")});
  EXPECT_EQ(selected_user(s)->username, "ann");
}

// A typed letter keeps the cursor on its account while that still matches, and puts it on
// the first account found, the list at its top, when it stops.
TEST(UsersState, ATypedQueryKeepsTheAccountWhileItMatches) {
  UsersState s;
  RecordingHost host;
  set_users(s, {row("ann"), row("bob"), row("cid"), row("dan"), row("dana")});
  // The cursor starts on bob at index 1. Typing "d" leaves cid, dan and dana, so it falls to cid,
  // and moving by two reaches dana.
  s.model().viewport = 2;
  s.model().move_by(1);
  act(s, host, kSearch);
  s.model().handle_search_key(kavro::test::key(U'd'));  // bob stops matching
  EXPECT_EQ(selected_user(s)->username, "cid");
  s.model().move_by(2);
  EXPECT_EQ(selected_user(s)->username, "dana");
  s.model().handle_search_key(kavro::test::key(U'a'));  // "da": dana still matches
  EXPECT_EQ(selected_user(s)->username, "dana");
  // The full query "dana" leaves one row, at index 0. Three backspaces return to "d", where index
  // 0 is cid and dana is at index 2, so keeping the index instead of the account would fail here.
  s.model().handle_search_key(kavro::test::key(U'n'));
  s.model().handle_search_key(kavro::test::key(U'a'));  // "dana"
  s.model().handle_search_key(kavro::test::key(platform::tui::Key::Backspace));
  s.model().handle_search_key(kavro::test::key(platform::tui::Key::Backspace));
  s.model().handle_search_key(kavro::test::key(platform::tui::Key::Backspace));
  EXPECT_EQ(selected_user(s)->username, "dana");  // "d": kept, not the first row found
  s.model().handle_search_key(kavro::test::key(platform::tui::Key::Backspace));
  EXPECT_EQ(selected_user(s)->username, "dana");
}

TEST(UsersState, KindTabsFollowCountsAndFeatureFlags) {
  const UserRow r = with_counts("bob", {{Kind::Plot, 1},
                                        {Kind::Job, 3},
                                        {Kind::Computer, 1},
                                        {Kind::Image, 2},
                                        {Kind::Space, 0}});
  struct Case {
    services::features::FlagSet flags;
    std::vector<Kind> tabs;
  };
  // Plots need no flag, jobs need "f_jobs", and computers and images both come with "f_images".
  // The last case also sets "f_spaces", yet no spaces tab appears because the count for that kind
  // is 0.
  const Case cases[] = {
      {{}, {Kind::Plot}},
      {{"f_jobs"}, {Kind::Plot, Kind::Job}},
      {{"f_images"}, {Kind::Plot, Kind::Computer, Kind::Image}},
      {{"f_jobs", "f_images", "f_spaces"},
       {Kind::Plot, Kind::Job, Kind::Computer, Kind::Image}},
  };
  for (const Case& c : cases) {
    services::features::FeatureFlags flags;
    flags.replace(c.flags);
    EXPECT_EQ(profile_kinds(r, flags), c.tabs);
  }
}

TEST(UsersState, OpeningAProfileShowsItsFirstKindAndSwitchingWraps) {
  UsersState s;
  s.flags.replace({"f_images"});
  RecordingHost host;
  // With "f_images" set, bob has two tabs of different sorts: plots is opened as a view of the
  // host and logs "view", while images is fetched by request and logs "load".
  set_users(s, {with_counts("bob", {{Kind::Plot, 1}, {Kind::Image, 2}})});
  act(s, host, kOpen);
  ASSERT_TRUE(s.profile);
  EXPECT_TRUE(s.profile_opened);
  EXPECT_EQ(host.log, (std::vector<std::string>{"drop children", "view bob PLOTS"}));
  host.log.clear();
  switch_kind(s, host, -1);  // from the first tab to the last
  EXPECT_EQ(s.profile->kind, Kind::Image);
  EXPECT_EQ(host.log, (std::vector<std::string>{"load bob IMAGES"}));
  // While a kind is loading or loaded it is not asked for again, unless forced.
  apply_event(s, host, UsersEvent{UsersEvent::ResourcesLoading{Kind::Image, "BOB"}});
  switch_kind(s, host, 1);
  switch_kind(s, host, 1);
  EXPECT_EQ(host.log.size(), 2u);  // the plots view again; images not asked for
  apply_event(s, host, UsersEvent{UsersEvent::ResourcesFailed{Kind::Image, "bob", "down"}});
  EXPECT_EQ(s.profile->section().error, "down");
  host.log.clear();
  act(s, host, kRefresh);
  EXPECT_EQ(host.log, (std::vector<std::string>{"load bob IMAGES"}));
}

TEST(UsersState, ResourceEventsReachOnlyTheOpenProfile) {
  UsersState s;
  s.flags.replace({"f_images"});
  RecordingHost host;
  set_users(s, {with_counts("bob", {{Kind::Image, 2}})});
  act(s, host, kOpen);
  // Both references are taken once and read again after later events, so the test relies on
  // apply_event updating the section and its list in place.
  auto& section = s.profile->section();
  auto& list = s.section_list();
  apply_event(s, host,
              UsersEvent{UsersEvent::ResourcesLoaded{Kind::Image, "bob", {resource("gone"), resource("a")}}});
  act(s, host, kSelect);  // gone
  act(s, host, kDown);
  act(s, host, kSelect);  // a
  // Index 5 lies past the end. The reload for "BOB", which is the same account in another case,
  // must clamp it to 1, the row "b". The event for carol before it must change nothing.
  list.selected = 5;
  apply_event(s, host, UsersEvent{UsersEvent::ResourcesLoaded{Kind::Image, "carol", {resource("x")}}});
  EXPECT_EQ(section.resources.size(), 2u);
  EXPECT_EQ(section.resources[0].id, "gone");
  apply_event(s, host,
              UsersEvent{UsersEvent::ResourcesLoaded{Kind::Image, "BOB", {resource("a"), resource("b")}}});
  EXPECT_EQ(section.resources.size(), 2u);
  EXPECT_EQ(list.expanded, (std::set<std::string, std::less<>>{"a"}));
  EXPECT_EQ(list.selected, 1u);
  EXPECT_TRUE(section.loaded);
  // Back on the folded "b" folds "a", the one left of the two unfolded, and keeps the profile.
  act(s, host, kBack);
  EXPECT_TRUE(list.expanded.empty());
  EXPECT_TRUE(s.profile.has_value());
}

TEST(UsersState, BackFoldsTheLatestUnfoldedThenLeavesTheProfile) {
  UsersState s;
  s.flags.replace({"f_images"});
  RecordingHost host;
  // Images are the only kind with a count, so the profile opens straight on the images tab and the
  // loaded event fills the section on show.
  set_users(s, {with_counts("bob", {{Kind::Image, 3}})});
  act(s, host, kOpen);
  apply_event(s, host,
              UsersEvent{UsersEvent::ResourcesLoaded{Kind::Image, "bob",
                                                     {resource("x"), resource("y"), resource("z")}}});
  act(s, host, kSelect);  // x
  act(s, host, kDown);
  act(s, host, kSelect);  // y
  act(s, host, kDown);    // on z, not unfolded
  auto& list = s.section_list();
  act(s, host, kBack);
  EXPECT_EQ(list.expanded, (std::set<std::string, std::less<>>{"x"}));
  act(s, host, kBack);
  EXPECT_TRUE(list.expanded.empty());
  // Opening the profile already logged "drop children"; without this clear, the check below could
  // not tell that call from the one made on closing.
  host.log.clear();
  act(s, host, kBack);
  EXPECT_FALSE(s.profile.has_value());
  EXPECT_EQ(host.log, (std::vector<std::string>{"drop children"}));
}

TEST(UsersState, InvitationsTakeTheMarksElseTheSelectedUser) {
  UsersState s;
  RecordingHost host;
  act(s, host, kInvite);
  EXPECT_TRUE(host.invited.empty());  // nothing visible, nothing opened
  set_users(s, {row("ann"), row("bob"), row("cid")});
  s.status() = "x";
  act(s, host, kInvite);
  EXPECT_EQ(host.invited, (std::vector<std::string>{"ann"}));
  act(s, host, kDown);
  act(s, host, kDown);
  act(s, host, kToggleMark);
  EXPECT_FALSE(s.status().has_value());
  s.model().selected = 1;
  // The marks were set on cid first and bob second, but the invitation lists bob first, because
  // marks are held in a sorted set.
  act(s, host, kToggleMark);
  act(s, host, kInvite);
  EXPECT_EQ(host.invited, (std::vector<std::string>{"bob", "cid"}));
}

TEST(UsersState, RefreshWithTheBackendGoneSaysSoAndStillEmptiesTheMarks) {
  UsersState s;
  RecordingHost host;
  host.backend_alive = false;
  set_users(s, {row("ann")});
  s.model().marked = {"ann"};
  act(s, host, kRefresh);
  EXPECT_TRUE(s.model().marked.empty());
  EXPECT_EQ(s.status(), "User service is unavailable");
}

TEST(UsersState, HalfPageMovesAtLeastOneRow) {
  UsersState s;
  RecordingHost host;
  set_users(s, {row("a"), row("b"), row("c")});
  // Half of a one-row viewport is 0 in whole numbers, so without a minimum of one row the cursor
  // would not move.
  s.model().viewport = 1;
  act(s, host, kHalfDown);
  EXPECT_EQ(s.model().selected, 1u);
}

TEST(UsersState, ALaunchTargetMissingFromTheNewCatalogueStaysListedAndOpens) {
  UsersState s;
  s.flags.replace({});
  RecordingHost host;
  set_users(s, {with_counts("carol", {{Kind::Plot, 1}}), row("dan")});
  // The target is set after the first load, so carol is already known with her plot count when the
  // new catalogue arrives without her. Her old row is carried over, matched without regard to
  // case, and the target is emptied once her profile opens.
  s.target_user = "Carol";
  apply_event(s, host, UsersEvent{UsersEvent::UsersLoaded{{row("dan")}}});
  EXPECT_EQ(names(s), (std::vector<std::string>{"carol", "dan"}));
  ASSERT_TRUE(s.profile);
  EXPECT_EQ(s.profile->username, "carol");
  EXPECT_TRUE(s.profile_opened);
  EXPECT_EQ(host.log, (std::vector<std::string>{"drop children", "view carol PLOTS"}));
  EXPECT_FALSE(s.target_user.has_value());
}

TEST(UsersState, ALoadedCatalogueWithoutTheProfilesAccountClosesItsViews) {
  UsersState s;
  RecordingHost host;
  set_users(s, {with_counts("bob", {{Kind::Plot, 1}})});
  act(s, host, kOpen);
  host.log.clear();
  apply_event(s, host, UsersEvent{UsersEvent::UsersLoaded{{row("ann")}}});
  EXPECT_FALSE(s.profile.has_value());
  EXPECT_EQ(host.log, (std::vector<std::string>{"drop children"}));
}

TEST(UsersState, AMemberContextScopesRowsCountsKeysAndResources) {
  UsersState s;
  s.flags.replace({"f_images"});
  RecordingHost host;
  MemberContext context;
  context.members["bob"] = {"bob", row("bob"), "admin"};
  context.members["eve"] = {"eve", row("eve"), "member?"};
  auto& plots = context.kind_keys[domain::accounts::index_of(Kind::Plot)];
  // Of these keys two belong to bob, "bob/a" and "Bob/b", as the owner before the slash is
  // compared without case. "bobby/d" merely starts with the same letters and the bare "bob" has no
  // slash, so neither counts.
  plots = {"bob/a", "Bob/b", "carl/c", "bobby/d", "bob"};
  context.kind_keys[domain::accounts::index_of(Kind::Image)] = {"bob/img1"};
  s.member_context = context;
  // The context has to be in place before this event, as it decides which rows stay. zed is no
  // member and drops out, eve is absent from the catalogue and comes from the context's own row,
  // and Bob keeps the catalogue's spelling.
  apply_event(s, host, UsersEvent{UsersEvent::UsersLoaded{{row("Bob"), row("zed")}}});
  EXPECT_EQ(names(s), (std::vector<std::string>{"Bob", "eve"}));
  EXPECT_EQ(s.users()[0].count(Kind::Plot), 2u);
  EXPECT_EQ(scoped_keys(context, "bob", Kind::Plot), (std::set<std::string>{"Bob/b", "bob/a"}));
  // The images of the profile's account are kept when the context holds their key; the
  // backend leaves their owner empty.
  s.profile.emplace();
  // The profile is filled in by hand because, under a member context, opening an account goes to
  // the host's open_member_view instead.
  s.profile->username = "Bob";
  s.profile->kind = Kind::Image;
  apply_event(s, host, UsersEvent{UsersEvent::ResourcesLoaded{Kind::Image, "Bob",
                                                              {resource("img1"), resource("img2")}}});
  // The resource ids carry no owner, so each is checked under the profile's name: img1 matches the
  // key "bob/img1", while img2 has no key and is left out.
  ASSERT_EQ(s.profile->section().resources.size(), 1u);
  EXPECT_EQ(s.profile->section().resources[0].id, "img1");
  // "user::open" on a member opens a nested view rather than a profile here.
  s.profile.reset();
  act(s, host, kOpen);
  EXPECT_EQ(host.log.back(), "member Bob");
  EXPECT_EQ(member_roles(context).at("eve"), "member?");
}

TEST(UsersState, SwitchingLeftOnAnImagesProfileClearsFocusAndPreview) {
  UsersState s;
  s.flags.replace({"f_images"});
  RecordingHost host;
  set_users(s, {with_counts("bob", {{Kind::Image, 1}})});
  act(s, host, kOpen);
  // Focus and preview are set by hand so that the checks show them being cleared, even though the
  // tab itself does not change.
  s.focused_kind = Kind::Image;
  s.preview = ResourcePreview{};
  act(s, host, kFocusLeft);  // one tab: stays on it
  EXPECT_EQ(s.profile->kind, Kind::Image);
  EXPECT_FALSE(s.focused_kind.has_value());
  EXPECT_FALSE(s.preview.has_value());
}

TEST(UsersState, NextVisibleResourceStepsThroughPassingRows) {
  const std::vector<UserResource> rows = {resource("a"), resource("b"), resource("c")};
  // The cursor points at the rows and remembers where it stopped, so repeated calls walk the list
  // until nullopt marks the end.
  ResourceCursor all{&rows};
  EXPECT_EQ(next_visible_resource(all), 0u);
  EXPECT_EQ(next_visible_resource(all), 1u);
  EXPECT_EQ(next_visible_resource(all), 2u);
  EXPECT_EQ(next_visible_resource(all), std::nullopt);
  const std::optional<std::string> error = "bad filter";
  // There are no filters here, but a filter error is set, and that alone keeps every row from
  // passing.
  ResourceCursor failing{&rows, 0, true, nullptr, &error};
  EXPECT_EQ(next_visible_resource(failing), std::nullopt);
  ResourceCursor search{&rows};
  search.search = "b";
  // The result is the index in the full list, 1 for "b", not its position among the matches.
  EXPECT_EQ(next_visible_resource(search), 1u);
}

// A filter on the url (by either of its names) reads the resource's url.
TEST(UsersState, NextVisibleResourceFiltersByUrl) {
  std::vector<UserResource> rows = {resource("a"), resource("b")};
  rows[0].url = "https://hub.example/a";
  rows[1].url = "https://other.example/b";
  for (const auto& [expression, expected] : {std::pair{"url~hub", 0u}, std::pair{"uri=https://other.example/b", 1u}}) {
    // The parse result is dereferenced at once, so an expression added to this loop must be one
    // that parses.
    const std::vector<services::filter::Filter> filters = {*services::filter::parse(expression)};
    // The cursor gets the address of an empty error, which lets rows through, unlike the filled
    // one in the test above. The second call then returns nullopt, proving that the other row was
    // filtered out.
    const std::optional<std::string> no_error;
    ResourceCursor cursor{&rows, 0, true, &filters, &no_error};
    EXPECT_EQ(next_visible_resource(cursor), std::optional<std::size_t>(expected)) << expression;
    EXPECT_EQ(next_visible_resource(cursor), std::nullopt) << expression;
  }
}

}  // namespace
}  // namespace kavro::apps::users::state
