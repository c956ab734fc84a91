/*
 * Checks the window list, launching and session updates by calling the shell's free functions on a
 * FakeShell. Much of this is about order: the views write to one log, which shows which window was
 * told what, and when. Tests call take_log() after setting up their windows, so an expectation
 * lists just the calls of the step under test. Window ids count up from 1 in launch order, and a
 * focused value of 0 means that there is no window.
 */
#include "shell/mod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_view.hpp"
#include "view_contract/view_gate.hpp"

namespace kavro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeShell;

TEST(WindowList, FocusNextAndPrevWrapAndCallBlurBeforeFocus) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  EXPECT_THAT(f.ids(), ElementsAre(1, 2, 3));
  EXPECT_EQ(f.shell.focused, 3u);
  f.take_log();

  // The window opened last has the focus, so going forward wraps to the first one, and going back
  // wraps to the last again.
  focus_next(f.shell);
  EXPECT_EQ(f.shell.focused, 1u);
  EXPECT_THAT(f.take_log(), ElementsAre("docs3:on_blur", "plots1:on_focus"));

  focus_prev(f.shell);
  EXPECT_EQ(f.shell.focused, 3u);
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:on_blur", "docs3:on_focus"));
}

TEST(WindowList, SingleWindowFocusMovesCallNothing) {
  FakeShell f;
  f.open(ViewKind::Users);
  f.take_log();
  // With one window these three moves end where they began. The view must not hear a blur and a
  // focus for that.
  focus_next(f.shell);
  focus_prev(f.shell);
  focus_window(f.shell, 1);
  EXPECT_THAT(f.take_log(), IsEmpty());
  EXPECT_EQ(f.shell.focused, 1u);
}

TEST(WindowList, FocusWindowById) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.take_log();
  focus_window(f.shell, 1);
  EXPECT_EQ(f.shell.focused, 1u);
  EXPECT_THAT(f.take_log(), ElementsAre("grids2:on_blur", "plots1:on_focus"));
}

TEST(WindowList, EmptyListFocusMovesDoNothing) {
  FakeShell f;
  focus_next(f.shell);
  focus_prev(f.shell);
  EXPECT_EQ(f.shell.focused, 0u);
  EXPECT_EQ(focused_view(f.shell), nullptr);
  // The result says whether the list is now empty, so it is true here although there was nothing
  // to close.
  EXPECT_TRUE(close_focused(f.shell));
}

TEST(WindowList, CloseMiddleFocusesTheOneTakingItsPlace) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  focus_window(f.shell, 2);
  f.take_log();
  // Window 3 slides into the place of window 2 and gets the focus. The closed view is shut down
  // first and blurred afterwards.
  EXPECT_FALSE(close_focused(f.shell));
  EXPECT_THAT(f.ids(), ElementsAre(1, 3));
  EXPECT_EQ(f.shell.focused, 3u);
  EXPECT_THAT(f.take_log(), ElementsAre("grids2:shutdown", "grids2:on_blur", "docs3:on_focus"));
}

TEST(WindowList, CloseLastFocusesNewLast) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  // No window follows the closed one, so the focus falls back to the new last window, id 2.
  EXPECT_FALSE(close_focused(f.shell));
  EXPECT_EQ(f.shell.focused, 2u);
}

TEST(WindowList, CloseOnlyWindowEmptiesTheList) {
  FakeShell f;
  f.open(ViewKind::Users);
  EXPECT_TRUE(close_focused(f.shell));
  EXPECT_EQ(f.shell.focused, 0u);
  EXPECT_THAT(f.shell.windows, IsEmpty());
}

TEST(Launch, RefusedKindLeavesEverythingAndUsesNoId) {
  FakeShell f;  // no flags
  // Set beforehand to show that a refused launch leaves the error line alone, while the successful
  // one below clears it.
  f.shell.error_line = "old";
  launch(f.shell, launch_request_for(ViewKind::Jobs));
  EXPECT_THAT(f.shell.windows, IsEmpty());
  EXPECT_EQ(f.shell.error_line, "old");
  f.open(ViewKind::Plots);
  // Id 1 shows that the refused launch used up no number.
  EXPECT_EQ(f.shell.windows[0].id, 1u);
  EXPECT_EQ(f.shell.error_line, std::nullopt);
}

TEST(Launch, InsertsAfterFocusedAndFocusesNewWindow) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  focus_window(f.shell, 2);
  f.take_log();
  // The new window goes directly after the focused one, so id 4 stands between 2 and 3. Its view
  // gets the launch request before the focus moves, so it knows its target when on_focus arrives.
  f.open(ViewKind::Mails);
  EXPECT_THAT(f.ids(), ElementsAre(1, 2, 4, 3));
  EXPECT_EQ(f.shell.focused, 4u);
  EXPECT_THAT(f.take_log(), ElementsAre("mails4:apply_launch", "grids2:on_blur", "mails4:on_focus"));
}

TEST(Launch, FirstWindowGetsIdOneAndNoBlur) {
  FakeShell f;
  f.open(ViewKind::Users);
  EXPECT_THAT(f.take_log(), ElementsAre("users1:apply_launch", "users1:on_focus"));
  EXPECT_EQ(f.shell.windows[0].title, "users");
}

TEST(Launch, TitlesFollowTheKindTable) {
  // These flags cover the gated kinds in the table. Without them open() would run into a refused
  // launch.
  FakeShell f({"f_jobs", "f_veltrin", "f_images", "f_spaces", "f_repos"});
  const std::pair<ViewKind, std::string_view> cases[] = {
      {ViewKind::Assistant, "veltrin"}, {ViewKind::Computers, "computers"}, {ViewKind::Jobs, "jobs"},
      {ViewKind::Plots, "plots"},       {ViewKind::Grids, "grids"},         {ViewKind::Docs, "docs"},
      {ViewKind::Mails, "mails"},       {ViewKind::Spaces, "spaces"},       {ViewKind::Repos, "repos"},
      {ViewKind::Users, "users"},       {ViewKind::Explorer, "explore"},    {ViewKind::Organisations, "orgs"},
  };
  for (const auto& [kind, title] : cases) {
    f.open(kind);
    // A new window takes the focus, so focused_index() finds it wherever it was inserted.
    EXPECT_EQ(f.shell.windows[*focused_index(f.shell)].title, title);
  }
  f.open(ViewKind::Jobs);
  f.open(ViewKind::Jobs);
  // The twelve kinds above plus two more Jobs windows: a kind can be open more than once.
  EXPECT_EQ(f.shell.windows.size(), 14u);
}

TEST(Launch, KindWithoutAViewShowsANoticeAndOpensNothing) {
  FakeShell f({"f_jobs"});
  // The flag lets the kind through, but there is no factory to build its view. Unlike a launch
  // refused for its flag, this one is reported in the error line, and it uses no id either.
  f.shell.factories[static_cast<std::size_t>(ViewKind::Jobs)] = nullptr;
  launch(f.shell, launch_request_for(ViewKind::Jobs));
  EXPECT_THAT(f.shell.windows, IsEmpty());
  EXPECT_EQ(f.shell.error_line, "Jobs is not available yet");
  f.open(ViewKind::Plots);
  EXPECT_EQ(f.shell.windows[0].id, 1u);
}

TEST(Launch, ViewReceivesTheRequestAndSettings) {
  FakeShell f;
  f.shell.profile_name = "work";
  std::optional<LaunchRequest> seen;
  std::string user;
  std::optional<std::string> profile;
  // This factory does not add its view to f.views, so the test calls launch() itself and not
  // open(), which returns the last entry there.
  f.shell.factories[static_cast<std::size_t>(ViewKind::Users)] = [&](const ViewContext& c) {
    seen = c.request;
    user = c.username;
    profile = c.profile_name;
    return std::make_unique<testing::FakeView>("u", c.kind, f.log);
  };
  LaunchRequest request = launch_request_for(ViewKind::Users);
  request.target = "@bob";
  launch(f.shell, request);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "@bob");
  EXPECT_EQ(user, "ann");
  EXPECT_EQ(profile, "work");
}

view_contract::SessionUpdate update_from(const Shell& shell, std::string user, services::features::FlagSet flags) {
  view_contract::SessionUpdate u;
  u.username = std::move(user);
  u.connection = shell.connection;
  // The update gets a flag set of its own, so that replace() works on this one and not on the one
  // copied from the shell.
  u.connection.feature_flags = services::features::FeatureFlags();
  u.connection.feature_flags.replace(std::move(flags));
  return u;
}

TEST(ApplySession, ConnectionChangeKeepsOnlyTheGivingExplorer) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Explorer);
  f.open(ViewKind::Users);
  focus_window(f.shell, 2);
  f.take_log();
  auto u = update_from(f.shell, "ann", {});
  // A new token counts as another connection. The second argument of apply_session names the
  // window that gave the update: it stays open and the others are shut down. It had the focus
  // already, so no focus calls appear.
  u.connection.token = "other";
  apply_session(f.shell, 2, std::move(u));
  EXPECT_THAT(f.ids(), ElementsAre(2));
  EXPECT_EQ(f.shell.focused, 2u);
  EXPECT_EQ(f.shell.connection.token, "other");
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:shutdown", "users3:shutdown"));
}

TEST(ApplySession, ConnectionChangeClosingFocusedFocusesFirstRemaining) {
  FakeShell f;
  f.open(ViewKind::Explorer);
  f.open(ViewKind::Plots);
  f.take_log();
  auto u = update_from(f.shell, "ann", {});
  // A new api_root alone also counts as another connection. This time the focused window is among
  // the closed ones, so it is blurred after its shutdown and the first remaining window gets the
  // focus.
  u.connection.api_root = "https://elsewhere/v1/";
  apply_session(f.shell, 1, std::move(u));
  EXPECT_THAT(f.ids(), ElementsAre(1));
  EXPECT_EQ(f.shell.focused, 1u);
  EXPECT_THAT(f.take_log(), ElementsAre("plots2:shutdown", "plots2:on_blur", "explore1:on_focus"));
}

TEST(ApplySession, OwnCheckClosesNothingForTheConnection) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  // Id 0 belongs to no window, so no Explorer is spared here. The connection is unchanged, and
  // nothing is closed.
  apply_session(f.shell, 0, update_from(f.shell, "ann", {}));
  EXPECT_THAT(f.ids(), ElementsAre(1));
  EXPECT_THAT(f.take_log(), IsEmpty());
}

TEST(ApplySession, RemovedFlagClosesItsWindowsBlurFirst) {
  FakeShell f({"f_jobs"});
  f.open(ViewKind::Jobs);
  f.open(ViewKind::Plots);
  f.open(ViewKind::Jobs);
  focus_window(f.shell, 3);
  f.take_log();
  // Losing f_jobs closes windows 1 and 3. Here the blur comes before the shutdown, the reverse of
  // a connection change, and window 1 is blurred although it did not have the focus. The remaining
  // window gets the focus first and then hears that the flags changed.
  apply_session(f.shell, 0, update_from(f.shell, "ann", {}));
  EXPECT_THAT(f.ids(), ElementsAre(2));
  EXPECT_EQ(f.shell.focused, 2u);
  EXPECT_THAT(f.take_log(), ElementsAre("jobs1:on_blur", "jobs1:shutdown", "jobs3:on_blur", "jobs3:shutdown",
                                        "plots2:on_focus", "plots2:flags_changed"));
  EXPECT_FALSE(view_contract::allows_view(f.shell.launcher.flags, view_contract::ViewKind::Jobs));
}

TEST(ApplySession, SameEverythingCallsNothingButReplacesProfile) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  auto u = update_from(f.shell, "ann", {});
  // The profile name is taken over even if nothing else differs, and no view is told about it.
  u.profile_name = "p2";
  apply_session(f.shell, 0, std::move(u));
  EXPECT_THAT(f.take_log(), IsEmpty());
  EXPECT_EQ(f.shell.profile_name, "p2");
}

TEST(ApplySession, NewUserNameReachesEveryWindowAndFlagsAreShared) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Users);
  // Not 0, so that the reset is visible: new flags change the list of rows, and the selection goes
  // back to the first.
  f.shell.launcher.selected = 3;
  f.take_log();
  apply_session(f.shell, 0, update_from(f.shell, "bob", {"f_jobs"}));
  // The windows first hear about the flags, one after the other, and then about the name.
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:flags_changed", "users2:flags_changed", "plots1:set_username bob",
                                        "users2:set_username bob"));
  EXPECT_EQ(f.shell.username, "bob");
  EXPECT_EQ(f.shell.launcher.selected, 0u);
  EXPECT_TRUE(view_contract::allows_view(f.shell.launcher.flags, view_contract::ViewKind::Jobs));
  EXPECT_TRUE(f.shell.launcher.flags.same_set(f.shell.connection.feature_flags));
}

TEST(ApplySession, DisallowingEveryWindowEmptiesTheList) {
  FakeShell f({"f_jobs"});
  f.open(ViewKind::Jobs);
  // The only window goes with its flag, so the focus value drops to 0.
  apply_session(f.shell, 0, update_from(f.shell, "ann", {}));
  EXPECT_THAT(f.shell.windows, IsEmpty());
  EXPECT_EQ(f.shell.focused, 0u);
}

}  // namespace
}  // namespace kavro::shell
