/*
 * Turns one terminal event into a change of the shell's state and a bool that is true only when
 * the shell must end. A stage of dispatch_event that takes an event returns at once, so the order
 * of its tests is the order of precedence. Command outcomes go through carry_out and bound actions
 * through run_action; both close windows by close_window, whose result decides whether the shell
 * ends. The focused window is looked up at the moment it is needed, and the steps that need one do
 * nothing when there is none.
 */
#include "shell/dispatch.hpp"

#include <utility>

namespace kavro::shell {

namespace tui = platform::tui;
using view_contract::bindings::ActionId;

namespace {

// The modifiers are compared for equality, so Ctrl+C with a further modifier held is an ordinary
// key.
bool is_ctrl_c(const tui::KeyEvent& key) {
  return key.code.key == tui::Key::Char && key.code.ch == U'c' && key.modifiers == tui::key_mod::CONTROL;
}

// Closing the focused window ends the shell when none is left.
bool close_window(Shell& shell) { return close_focused(shell); }

// Swaps the focused window with its neighbour and does not wrap round: of three windows, index 2
// shifted right tests 3 < 3 and stays.
void shift_window(Shell& shell, bool right) {
  auto i = focused_index(shell);
  if (!i) return;
  if (right) {
    if (*i + 1 < shell.windows.size()) std::swap(shell.windows[*i], shell.windows[*i + 1]);
  } else if (*i > 0) {
    std::swap(shell.windows[*i], shell.windows[*i - 1]);
  }
}

// Only Close and Quit can give true here; the other outcomes change state and let the shell go on.
bool carry_out(Shell& shell, const command::CommandOutcome& outcome) {
  using Tag = command::CommandOutcome::Tag;
  switch (outcome.tag) {
    case Tag::Rename:
      if (auto i = focused_index(shell)) shell.windows[*i].title = outcome.text;
      return false;
    case Tag::Reload:
      if (AppView* view = focused_view(shell)) view->handle_action(view_contract::bindings::Action{ActionId::Refresh, 0});
      return false;
    case Tag::Help:
      shell.help.open_overlay();
      return false;
    case Tag::Launcher:
      shell.launcher.open_launcher();
      return false;
    case Tag::Close:
      return close_window(shell);
    case Tag::Quit:
      return true;
    case Tag::Dismissed:
      return false;
    case Tag::Error:
      shell.error_line = outcome.text;
      return false;
  }
  // Reached only by a tag outside the enumerators; with no default in the switch, a compiler can
  // warn about an unhandled new Tag.
  return false;
}

void to_view(Shell& shell, const tui::Event& event) {
  if (AppView* view = focused_view(shell)) view->handle_key(event);
}

}  // namespace

bool run_action(Shell& shell, const view_contract::bindings::Action& action) {
  switch (action.id) {
    case ActionId::CloseWindow:
      return close_window(shell);
    case ActionId::NextWindow:
      focus_next(shell);
      return false;
    case ActionId::PrevWindow:
      focus_prev(shell);
      return false;
    case ActionId::SwitchWindow:
      // Window numbers start at 1, so window 1 is index 0. Zero must be refused before the
      // subtraction, and a number past the last window is ignored.
      if (action.window >= 1 && action.window <= shell.windows.size()) {
        focus_window(shell, shell.windows[action.window - 1].id);
      }
      return false;
    case ActionId::Help:
      shell.help.open_overlay();
      return false;
    case ActionId::OpenLauncher:
      shell.launcher.open_launcher();
      return false;
    case ActionId::OpenCommand:
      shell.command.open_line();
      return false;
    case ActionId::RenameWindow:
      if (auto i = focused_index(shell)) shell.rename.open_with(shell.windows[*i].title);
      return false;
    case ActionId::ShiftWindowLeft:
      shift_window(shell, false);
      return false;
    case ActionId::ShiftWindowRight:
      shift_window(shell, true);
      return false;
    // An action without a case above belongs to the focused view, so a new action of the shell
    // itself needs its own case or the view gets it.
    default:
      if (AppView* view = focused_view(shell)) view->handle_action(action);
      return false;
  }
}

bool dispatch_event(Shell& shell, const tui::Event& event, Instant now) {
  // An error has been seen once the user goes on: the next key press takes
  // it away (a key that fails again sets it again).
  if (const auto* pressed = std::get_if<tui::KeyEvent>(&event); pressed && pressed->kind == tui::KeyEventKind::Press) {
    shell.error_line.reset();
  }
  // A paste is settled before any key rule. Its outcome is dropped, so pasted text cannot carry
  // out a command, and it goes nowhere while the rename prompt, launcher or help is open.
  if (std::holds_alternative<tui::Paste>(event)) {
    if (shell.command.open) {
      (void)shell.command.handle_event(event);
    } else if (!shell.rename.open && !shell.launcher.open && !shell.help.open) {
      to_view(shell, event);
    }
    return false;
  }

  // An open command line takes the remaining events whole, Ctrl+C included, so a Ctrl+C typed
  // there does not count towards the double press.
  if (shell.command.open) {
    auto outcome = shell.command.handle_event(event);
    return outcome ? carry_out(shell, *outcome) : false;
  }

  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (key && !shell.rename.open && !shell.launcher.open && !shell.help.open) {
    AppView* view = focused_view(shell);
    // Such a view gets key events of every kind, not only presses, and gets Ctrl+C as well,
    // because this comes before both tests.
    if (view && view->captures_keys()) {
      view->handle_key(event);
      return false;
    }
  }
  if (!key || key->kind != tui::KeyEventKind::Press) return false;

  if (is_ctrl_c(*key)) {
    // The limit is strict: a second press 499 ms after the first quits, one at 500 ms does not.
    // The time is stored even when the press only closes an overlay, so a quick second press still
    // ends the shell.
    if (shell.last_ctrl_c && now - *shell.last_ctrl_c < kDoubleCtrlC) return true;
    shell.last_ctrl_c = now;
    if (shell.launcher.open) {
      shell.launcher.open = false;
    } else if (shell.help.open) {
      // The overlay is what the user sees: it closes, not the window under it.
      shell.help.close();
    } else if (shell.rename.open) {
      shell.rename.close();
    } else {
      return close_window(shell);
    }
    return false;
  }

  // The prompt keeps every press, whether or not it yields a title yet, so no binding fires while
  // a name is typed.
  if (shell.rename.open) {
    if (auto title = shell.rename.handle_key(*key)) {
      if (auto i = focused_index(shell)) shell.windows[*i].title = std::move(*title);
    }
    return false;
  }

  if (shell.launcher.open) {
    const launcher::LauncherOutcome outcome = shell.launcher.handle_key(*key);
    if (const auto* open = std::get_if<launcher::OpenView>(&outcome)) {
      launch(shell, launch_request_for(open->kind));
    } else if (std::holds_alternative<launcher::QuitShell>(outcome)) {
      return true;
    }
    return false;
  }

  // There is no test of help.open here, so handle_key has to answer false for a closed overlay or
  // no key would get further.
  if (shell.help.handle_key(*key)) return false;

  AppView* view = focused_view(shell);
  // While text is typed, only the global Ctrl bindings are tried; other keys go to the view, so a
  // plain letter is not taken for a shortcut.
  if (view && view->is_text_input_active()) {
    if (auto action = view_contract::bindings::match_global_ctrl(shell.bindings.bindings, *key)) return run_action(shell, *action);
    view->handle_key(event);
    return false;
  }

  const view_contract::bindings::BindingMatch match = view_contract::bindings::match_key(shell.bindings, *key, view_contract::bindings::kGlobalScope);
  if (match.is_pending()) {
    // A dialog's keys are single keys (a page's g is its top): the shell's sequences do
    // not begin over one, or its first key would be held back from the dialog for good.
    if (view && view->is_modal_open()) {
      // The begun sequence is forgotten, so the next key is matched from the start.
      shell.bindings.pending.clear();
      view->handle_key(event);
    }
    return false;
  }
  if (match.is_no_match()) {
    to_view(shell, event);
    return false;
  }
  return run_action(shell, match.action());
}

}  // namespace kavro::shell
