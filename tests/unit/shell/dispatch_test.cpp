/*
 * Feeds synthetic key, paste, resize and focus events to dispatch_event, and actions to
 * run_action, on a FakeShell, then checks the shell's state, the returned bool (true means quit)
 * and the log written by the fake views. take_log empties that log, so calling it after open
 * discards what opening recorded, and each later call shows only what happened since the previous
 * one. Window ids count from 1 in order of opening and the window opened last has the focus;
 * expected strings such as "grids2:on_blur" rely on both. Time is passed in through at, so no test
 * has to sleep.
 */
#include "shell/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_view.hpp"
#include "support/keys.hpp"

namespace kavro::shell {
namespace {

namespace tui = platform::tui;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeShell;

using kavro::test::key;const tui::Event kCtrlC = key(U'c', tui::key_mod::CONTROL);

// The base lies 100 seconds past a default-constructed Instant, so a time still at its default is
// never within 500 ms of a test's events.
Instant at(int ms) { return Instant{} + std::chrono::seconds(100) + std::chrono::milliseconds(ms); }

TEST(Dispatch, CapturingViewGetsCtrlCAndDoubleCtrlCDoesNotQuit) {
  FakeShell f;
  auto& pane = f.open(ViewKind::Plots);
  // With captures set, the view itself receives Ctrl+C, so two presses 10 ms apart neither close
  // the window nor quit.
  pane.captures = true;
  f.take_log();
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(0)));
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(10)));
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:key key C-c", "plots1:key key C-c"));
  EXPECT_EQ(f.shell.windows.size(), 1u);
}

TEST(Dispatch, CtrlCClosesLauncherThenQuitsWithin500ms) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.shell.launcher.open_launcher();
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(0)));
  EXPECT_FALSE(f.shell.launcher.open);
  EXPECT_EQ(f.shell.windows.size(), 1u);
  // The first press counts towards the pair although it only closed the launcher. 499 ms later the
  // second one quits, with a window still open.
  EXPECT_TRUE(dispatch_event(f.shell, kCtrlC, at(499)));
}

TEST(Dispatch, CtrlCSlowlyClosesWindowsOneByOneThenQuits) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(0)));
  EXPECT_EQ(f.shell.windows.size(), 1u);
  // After 600 ms this is not a double press. It returns true because it closes the last window.
  EXPECT_TRUE(dispatch_event(f.shell, kCtrlC, at(600)));
}

// Ctrl+C acts on what is on top: with the help overlay open it closes the
// overlay and leaves the window underneath alone.
TEST(Dispatch, CtrlCWithHelpOpenClosesTheOverlayNotTheWindow) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.shell.help.open_overlay();
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(0)));
  EXPECT_EQ(f.shell.windows.size(), 2u);
  EXPECT_FALSE(f.shell.help.open);
  // Far enough from the first press to stand alone: with the overlay gone it closes one window,
  // and since another remains the result is false.
  EXPECT_FALSE(dispatch_event(f.shell, kCtrlC, at(600)));
  EXPECT_EQ(f.shell.windows.size(), 1u);
}

// The error line stays until the user's next key: Esc, or any other.
TEST(Dispatch, NextKeyClearsTheErrorLine) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.shell.command.open_line();
  f.shell.command.text = "foo";
  // The text is assigned directly rather than typed, so the cursor has to be moved to its end by
  // hand.
  f.shell.command.cursor = 3;
  dispatch_event(f.shell, key(tui::Key::Enter), at(0));
  EXPECT_EQ(f.shell.error_line, "Unknown command: foo");
  dispatch_event(f.shell, key(tui::Key::Esc), at(10));
  EXPECT_FALSE(f.shell.error_line);
  f.shell.error_line = "x";
  dispatch_event(f.shell, key(U'j', tui::key_mod::NONE, tui::KeyEventKind::Release),
                 at(20));
  EXPECT_EQ(f.shell.error_line, "x");  // a release is not a new key
  dispatch_event(f.shell, key(U'j'), at(30));
  EXPECT_FALSE(f.shell.error_line);
}

TEST(Dispatch, CtrlShiftCIsMatchedLikeAnyKey) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  // Ctrl+Shift+C arrives as an upper-case C with both modifiers. It is not taken for Ctrl+C, so
  // the window stays and the view gets the key.
  EXPECT_FALSE(dispatch_event(f.shell, key(U'C', tui::key_mod::CONTROL | tui::key_mod::SHIFT), at(0)));
  EXPECT_EQ(f.shell.windows.size(), 1u);
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:key key C-S-C"));
}

TEST(Dispatch, CommandLineTakesEverythingFirst) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.shell.command.open_line();
  // Help is open as well, to show that the command line comes before it.
  f.shell.help.open_overlay();
  f.take_log();
  for (char c : std::string_view("rename x1")) dispatch_event(f.shell, key(static_cast<char32_t>(c)), at(0));
  // The paste is inserted after the typed "x1", so Enter renames the window to "x12". The empty
  // log below proves that neither the keys nor the paste reached the view.
  dispatch_event(f.shell, tui::Paste{"2"}, at(0));
  EXPECT_FALSE(dispatch_event(f.shell, key(tui::Key::Enter), at(0)));
  EXPECT_EQ(f.shell.windows[0].title, "x12");
  EXPECT_THAT(f.take_log(), IsEmpty());
}

TEST(Dispatch, CommandOutcomes) {
  FakeShell f;
  f.open(ViewKind::Plots);
  // Opens the line afresh, fills it and presses Enter, returning the quit flag. Surfaces opened by
  // earlier commands stay open, so "nope" runs with both help and the launcher showing and still
  // reaches the command line.
  auto run = [&](std::string_view text) {
    f.shell.command.open_line();
    f.shell.command.text = std::string(text);
    f.shell.command.cursor = text.size();
    return dispatch_event(f.shell, key(tui::Key::Enter), at(0));
  };
  f.take_log();
  EXPECT_FALSE(run("reload"));
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:action 30"));
  EXPECT_FALSE(run("help"));
  EXPECT_TRUE(f.shell.help.open);
  EXPECT_FALSE(run("open"));
  EXPECT_TRUE(f.shell.launcher.open);
  EXPECT_FALSE(run("nope"));
  EXPECT_EQ(f.shell.error_line, "Unknown command: nope");
  // An unknown command leaves the line open, so the user can correct it.
  EXPECT_TRUE(f.shell.command.open);
  // Quitting is only reported through the return value; the window is still there for "close" to
  // act on.
  EXPECT_TRUE(run("quit"));
  EXPECT_TRUE(run("close"));  // the last window
}

TEST(Dispatch, PasteGoesToTheViewUnlessASurfaceIsOpen) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  dispatch_event(f.shell, tui::Paste{"ab"}, at(0));
  f.shell.launcher.open_launcher();
  dispatch_event(f.shell, tui::Paste{"cd"}, at(0));
  // The first paste reaches the view, logged by its size. The second, sent while the launcher is
  // open, leaves no entry.
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:key paste(2 bytes)"));
}

TEST(Dispatch, RenamePromptConfirmsTitle) {
  FakeShell f;
  f.open(ViewKind::Plots);
  run_action(f.shell, view_contract::bindings::Action{view_contract::bindings::ActionId::RenameWindow, 0});
  ASSERT_TRUE(f.shell.rename.open);
  EXPECT_EQ(f.shell.rename.text, "plots");
  // The prompt starts with the current title and the cursor at its end: Backspace turns "plots"
  // into "plot", and the 2 makes it "plot2".
  dispatch_event(f.shell, key(tui::Key::Backspace), at(0));
  dispatch_event(f.shell, key(U'2'), at(0));
  dispatch_event(f.shell, key(tui::Key::Enter), at(0));
  EXPECT_EQ(f.shell.windows[0].title, "plot2");
  EXPECT_FALSE(f.shell.rename.open);
}

TEST(Dispatch, LauncherOpensWindowsAndQuits) {
  FakeShell f;
  dispatch_event(f.shell, key(U'o', tui::key_mod::CONTROL), at(0));
  ASSERT_TRUE(f.shell.launcher.open);
  // Typing narrows the launcher's list, so Enter opens the grids entry without any selection key.
  for (char c : std::string_view("grid")) dispatch_event(f.shell, key(static_cast<char32_t>(c)), at(0));
  dispatch_event(f.shell, key(tui::Key::Enter), at(0));
  ASSERT_EQ(f.shell.windows.size(), 1u);
  EXPECT_EQ(f.shell.windows[0].view->kind(), ViewKind::Grids);

  dispatch_event(f.shell, key(U'o', tui::key_mod::CONTROL), at(0));
  // Quit is an entry of the launcher too, and choosing it returns true although a window is open.
  for (char c : std::string_view("quit")) dispatch_event(f.shell, key(static_cast<char32_t>(c)), at(0));
  EXPECT_TRUE(dispatch_event(f.shell, key(tui::Key::Enter), at(0)));
}

TEST(Dispatch, ReleasesRepeatsAndOtherEventsAreDropped) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  dispatch_event(f.shell, key(U'x', 0, tui::KeyEventKind::Release), at(0));
  dispatch_event(f.shell, key(U'x', 0, tui::KeyEventKind::Repeat), at(0));
  dispatch_event(f.shell, tui::Resize{80, 24}, at(0));
  dispatch_event(f.shell, tui::FocusLost{}, at(0));
  EXPECT_THAT(f.take_log(), IsEmpty());
}

TEST(Dispatch, HelpOverlayConsumesKeysBeforeBindings) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  dispatch_event(f.shell, key(U'?'), at(0));
  ASSERT_TRUE(f.shell.help.open);
  f.take_log();
  // Ctrl+N would move the focus from window 2 to window 1, but the open overlay swallows it, so
  // there is neither a focus change nor a log entry.
  dispatch_event(f.shell, key(U'n', tui::key_mod::CONTROL), at(0));
  EXPECT_EQ(f.shell.focused, 2u);
  EXPECT_THAT(f.take_log(), IsEmpty());
}

TEST(Dispatch, TextInputViewsGetKeysExceptGlobalCtrlBindings) {
  FakeShell f;
  f.open(ViewKind::Plots);
  auto& v = f.open(ViewKind::Grids);
  v.text_input = true;
  f.take_log();
  // For a view that takes text, "?" is a character to type, so it goes to the view instead of
  // opening help.
  dispatch_event(f.shell, key(U'?'), at(0));
  EXPECT_FALSE(f.shell.help.open);
  dispatch_event(f.shell, key(U'n', tui::key_mod::CONTROL), at(0));
  EXPECT_EQ(f.shell.focused, 1u);
  // Ctrl+N still works as a shell binding, and the old window is blurred before the new one is
  // focused.
  EXPECT_THAT(f.take_log(), ElementsAre("grids2:key key ?", "grids2:on_blur", "plots1:on_focus"));
}

TEST(Dispatch, SequencesWaitAndUnmatchedKeysReachTheView) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.take_log();
  // The first g may begin a sequence, so it is held back and nothing is logged until the second
  // completes it.
  dispatch_event(f.shell, key(U'g'), at(0));
  EXPECT_THAT(f.take_log(), IsEmpty());
  dispatch_event(f.shell, key(U'g'), at(0));
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:action 24"));  // nav::first
  // No sequence begins with z, so it is passed on at once.
  dispatch_event(f.shell, key(U'z'), at(0));
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:key key z"));
}

// A dialog takes single keys (a log's g is its top): a key that would begin one of the
// shell's sequences reaches it at once instead of waiting for a second key.
TEST(Dispatch, OverADialogTheFirstKeyOfASequenceIsTheDialogs) {
  struct Case {
    view_contract::InputLayer layer;
    std::vector<std::string> after_g, after_gg;
  };
  const std::vector<Case> cases{
      {view_contract::InputLayer::Root, {}, {"plots1:action 24"}},
      {view_contract::InputLayer::Secondary, {}, {"plots1:action 24"}},
      {view_contract::InputLayer::Dialog, {"plots1:key key g"}, {"plots1:key key g"}},
  };
  for (const Case& c : cases) {
    FakeShell f;
    f.open(ViewKind::Plots).layer = c.layer;
    f.take_log();
    dispatch_event(f.shell, key(U'g'), at(0));
    EXPECT_EQ(f.take_log(), c.after_g) << static_cast<int>(c.layer);
    dispatch_event(f.shell, key(U'g'), at(0));
    // The log was emptied after the first g, so after_gg holds only what the second one caused:
    // the completed action, or in a dialog another plain key.
    EXPECT_EQ(f.take_log(), c.after_gg) << static_cast<int>(c.layer);
  }
}

TEST(Dispatch, WithoutWindowsUnmatchedKeysAreDroppedAndLauncherWorks) {
  FakeShell f;
  EXPECT_FALSE(dispatch_event(f.shell, key(U'z'), at(0)));
  dispatch_event(f.shell, key(U'o', tui::key_mod::CONTROL), at(0));
  EXPECT_TRUE(f.shell.launcher.open);
}

TEST(ShellActions, SwitchAndShiftWindows) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  using view_contract::bindings::ActionId;
  // Neither 0 nor 4 names one of the three windows, so the focus stays on 3, the last opened.
  run_action(f.shell, {ActionId::SwitchWindow, 0});
  run_action(f.shell, {ActionId::SwitchWindow, 4});
  EXPECT_EQ(f.shell.focused, 3u);
  run_action(f.shell, {ActionId::SwitchWindow, 1});
  EXPECT_EQ(f.shell.focused, 1u);
  // Window 1 is already leftmost; shifting does not wrap round.
  run_action(f.shell, {ActionId::ShiftWindowLeft, 0});
  EXPECT_THAT(f.ids(), ElementsAre(1, 2, 3));
  run_action(f.shell, {ActionId::ShiftWindowRight, 0});
  EXPECT_THAT(f.ids(), ElementsAre(2, 1, 3));
  // The focus follows the window's id, not its position: window 1 keeps it after moving to second
  // place.
  EXPECT_EQ(f.shell.focused, 1u);
  run_action(f.shell, {ActionId::SwitchWindow, 3});
  run_action(f.shell, {ActionId::ShiftWindowRight, 0});
  EXPECT_THAT(f.ids(), ElementsAre(2, 1, 3));
  run_action(f.shell, {ActionId::OpenCommand, 0});
  EXPECT_TRUE(f.shell.command.open);
}

TEST(ShellActions, RenameWithoutWindowDoesNothing) {
  FakeShell f;
  run_action(f.shell, {view_contract::bindings::ActionId::RenameWindow, 0});
  EXPECT_FALSE(f.shell.rename.open);
  // With no window to close, closing means quitting, as it does for the last window.
  EXPECT_TRUE(run_action(f.shell, {view_contract::bindings::ActionId::CloseWindow, 0}));
}

}  // namespace
}  // namespace kavro::shell
