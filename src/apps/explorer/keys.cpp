// The explorer's key dispatch: text entries first, then the shell's pane
// keys, then the handler of the current mode, then the actions every mode
// shares.
#include <algorithm>

#include "apps/explorer/ui/draw.hpp"
#include "apps/explorer/view.hpp"
#include "common/ui/line_edit.hpp"
#include "apps/explorer/worker/key_match.hpp"
#include "platform/text/utf8.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/page_list.hpp"

namespace kavro::apps::explorer {

namespace db = worker::bindings;
namespace dt = worker::tree;
namespace op = worker::op;
namespace outcome = ui::views::tree::outcome;
using platform::tui::Event;
using platform::tui::Key;
using platform::tui::KeyEvent;
using platform::tui::Paste;
using view_contract::ActionId;
namespace key_mod = platform::tui::key_mod;

namespace {

// The modifiers that count when a key is compared with a shell binding. Other bits a terminal may
// report are masked out, so they cannot prevent a match.
constexpr platform::tui::KeyModifiers kCompared = key_mod::SHIFT | key_mod::CONTROL | key_mod::ALT;

// Null for a paste, a key release and any other event, so callers can test for a press with one
// check.
const KeyEvent* press_of(const Event& event) {
  const auto* key = std::get_if<KeyEvent>(&event);
  return key && key->is_press() ? key : nullptr;
}

// Covers the C0 range, DEL and the C1 range. Tab and line breaks are among them, so pasting "a", a
// line break and "b" into a search gives "ab" on one line.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string without_controls(std::string_view text) {
  std::string out;
  for (char32_t c : platform::text::utf8_code_points(text)) {
    if (!is_control(c)) platform::text::append_utf8(out, c);
  }
  return out;
}

// Shift is allowed because capitals may arrive with it; Control or Alt makes the key a chord
// rather than text.
bool plain_char(const KeyEvent& key) {
  return key.code.key == Key::Char && (key.modifiers & (key_mod::CONTROL | key_mod::ALT)) == 0;
}

// Cuts from the start of the last character to the end, so a character of several UTF-8 bytes goes
// as a whole and no broken sequence is left.
void pop_char(std::string& text) {
  if (text.empty()) return;
  text.erase(common::ui::line_edit::prev_boundary(text, text.size()));
}

// The fixed keys of a one-line search text (tree, log and popups). Returns
// whether the text changed; `closed` when it was closed.
struct SearchEdit {
  bool changed = false;
  bool closed = false;
  // Enter changes nothing here: the text stays open as it is.
  bool enter = false;
};
// The search must be open: the optional is dereferenced without a check, and both callers test it
// first.
SearchEdit edit_search(std::optional<std::string>& search, const Event& event) {
  SearchEdit edit;
  if (const auto* paste = std::get_if<Paste>(&event)) {
    search->append(without_controls(paste->text));
    edit.changed = true;
    return edit;
  }
  const KeyEvent* key = press_of(event);
  if (!key) return edit;
  if (key->code.key == Key::Esc) {
    search.reset();
    edit.closed = true;
  } else if (key->code.key == Key::Enter) {
    edit.enter = true;
  } else if (key->code.key == Key::Backspace) {
    pop_char(*search);
    // Deleting the last character closes the search instead of leaving it open and empty. This
    // reports closed and not changed, so the caller starts no search for an empty text.
    if (search->empty()) {
      search.reset();
      edit.closed = true;
    } else {
      edit.changed = true;
    }
  } else if (plain_char(*key)) {
    platform::text::append_utf8(*search, key->code.ch);
    edit.changed = true;
  }
  return edit;
}

}  // namespace

void ExplorerView::handle_key(const Event& event) { dispatch_key(event); }

// The order decides who gets a key: an open text entry keeps the shell's pane keys from being
// tried, and a dialog that does not fit stops everything after them except the key that leaves it.
void ExplorerView::dispatch_key(const Event& event) {
  const auto mode = snapshot.mode;
  // 1., 2. The shell's pane keys, unless a text entry of the mode is open.
  const bool text_open = static_cast<std::uint8_t>(mode) <= static_cast<std::uint8_t>(ExplorerMode::ProfileSelector) &&
                         is_text_input_active();
  // text_open is false in modes whose value lies above ProfileSelector, whatever
  // is_text_input_active says, so the pane keys are tried first there. The check depends on the
  // order of the ExplorerMode values.
  if (!text_open) {
    if (const KeyEvent* key = press_of(event); key && shell_pane_key(*key)) return;
  }
  // A dialog the last frame could not show whole takes nothing that acts; Esc still
  // leaves it.
  if (drawn_area_ && !ui::dialog_fits(*this, *drawn_area_) && !view_contract::leaves_dialog(event)) return;
  // 3. The mode's own handling.
  if (mode != ExplorerMode::Tree) snapshot.bindings.pending.clear();
  // Only the tree uses key sequences. The clear above keeps a sequence begun there from being
  // completed after the focus has been elsewhere.
  switch (mode) {
    case ExplorerMode::Tree: tree_key(event); return;
    case ExplorerMode::Content: content_key(event); return;
    case ExplorerMode::Log: log_key(event); return;
    case ExplorerMode::Help:
      // Here and in the next two cases, a key the popup does not take falls through to the shared
      // actions.
      if (!help_popup.handle_key(bindings(), event)) common_dispatch(event);
      return;
    case ExplorerMode::RequestDetails:
      if (!details_popup.handle_key(bindings(), event)) common_dispatch(event);
      return;
    case ExplorerMode::ResourceLog:
      if (!resource_log_popup.handle_key(bindings(), event)) common_dispatch(event);
      return;
    case ExplorerMode::ProfileSelector: profile_key(event); return;
    case ExplorerMode::History: history_key(event); return;
    case ExplorerMode::Confirm: confirm_key(event); return;
    case ExplorerMode::SignIn: sign_in_key(event); return;
    case ExplorerMode::Loading: common_dispatch(event); return;
  }
}

// Returns whether the key was used up. False lets dispatch_key go on with the same key in the
// current mode.
bool ExplorerView::shell_pane_key(const KeyEvent& key) {
  const auto mods = static_cast<platform::tui::KeyModifiers>(key.modifiers & kCompared);
  const view_contract::bindings::Binding* found = nullptr;
  for (const auto& binding : shell_bindings_.bindings) {
    // A single press is compared, so shell bindings made of several chords are passed over.
    if (binding.scope != "explorer" || binding.keys.size() != 1) continue;
    const auto& chord = binding.keys.front();
    if (chord.kind != common::key_sequence::ChordKind::Key) continue;
    if (chord.code == key.code && chord.modifiers == mods) {
      // The first match wins; a later binding on the same key has no effect here.
      found = &binding;
      break;
    }
  }
  if (!found) return false;
  if (found->action.id == ActionId::NavToggleLog) {
    toggle_log();
    return true;
  }
  const auto to = view_contract::focus_of(found->action.id);
  // An action that is no focus move, or a move towards a pane that is not there, leaves the key to
  // the mode.
  return to && focus_pane(*to);
}

// Moves the focus by direction or in turn. False means that there is nowhere to go in that
// direction, for example Right while no notice is shown.
bool ExplorerView::focus_pane(view_contract::PageFocus to) {
  using view_contract::PageFocus;
  const auto mode = snapshot.mode;
  switch (to) {
    case PageFocus::Next:
    case PageFocus::Prev:
      // The confirmation dialog's hint offers Tab to switch its buttons.
      if (mode == ExplorerMode::Confirm && confirm) {
        confirm->swap_selection();
        return true;
      }
      pane_move(to == PageFocus::Next);
      return true;
    case PageFocus::Left:
      // Moving left also brings back a hidden tree, since the focus must not sit on a pane that is
      // not drawn.
      snapshot.tree_visible = true;
      snapshot.mode = ExplorerMode::Tree;
      return true;
    case PageFocus::Down:
      if (!snapshot.log_visible) return false;
      snapshot.mode = ExplorerMode::Log;
      return true;
    case PageFocus::Up:
      // Only the log has something above it: the content when a notice is shown, otherwise the
      // tree.
      if (mode != ExplorerMode::Log) return false;
      snapshot.mode = notice_shown() ? ExplorerMode::Content : ExplorerMode::Tree;
      return true;
    case PageFocus::Right:
      if (!notice_shown()) return false;
      snapshot.mode = ExplorerMode::Content;
      return true;
  }
  return false;
}

// The panes form the ring Tree, Content, Log, and back to Tree; prev walks it the other way. Panes
// that are not shown are skipped: from the tree with no notice and the log open, next goes to the
// log. With no other pane to go to, the focus stays.
void ExplorerView::pane_move(bool next) {
  const bool notice = notice_shown();
  const bool log = snapshot.log_visible;
  const bool tree = snapshot.tree_visible;
  // A reference, so the assignments below move the focus directly.
  auto& mode = snapshot.mode;
  switch (mode) {
    case ExplorerMode::Tree:
      if (next) {
        mode = notice ? ExplorerMode::Content : log ? ExplorerMode::Log : ExplorerMode::Tree;
      } else {
        mode = log ? ExplorerMode::Log : notice ? ExplorerMode::Content : ExplorerMode::Tree;
      }
      break;
    case ExplorerMode::Content:
      if (next) {
        mode = log ? ExplorerMode::Log : tree ? ExplorerMode::Tree : ExplorerMode::Content;
      } else {
        mode = tree ? ExplorerMode::Tree : log ? ExplorerMode::Log : ExplorerMode::Content;
      }
      break;
    case ExplorerMode::Log:
      if (next) {
        mode = tree ? ExplorerMode::Tree : notice ? ExplorerMode::Content : ExplorerMode::Log;
      } else {
        mode = notice ? ExplorerMode::Content : tree ? ExplorerMode::Tree : ExplorerMode::Log;
      }
      break;
    case ExplorerMode::SignIn:
      // The sign-in form is not part of the ring: both directions lead to the log if it is shown,
      // and otherwise nothing happens.
      if (log) mode = ExplorerMode::Log;
      break;
    default: break;
  }
}

// A hidden log is shown and focused. A visible log without the focus is hidden and the focus stays
// where it was. A focused log gives the focus away before it is hidden.
void ExplorerView::toggle_log() {
  auto& mode = snapshot.mode;
  if (!snapshot.log_visible) {
    snapshot.log_visible = true;
    mode = ExplorerMode::Log;
  } else if (mode != ExplorerMode::Log) {
    snapshot.log_visible = false;
  } else {
    // With neither tree nor notice on screen the log is the last pane, so it keeps the focus and
    // stays visible.
    const bool only_pane = !snapshot.tree_visible && !notice_shown();
    mode = snapshot.tree_visible ? ExplorerMode::Tree : notice_shown() ? ExplorerMode::Content : ExplorerMode::Log;
    if (!only_pane) snapshot.log_visible = false;
  }
}

void ExplorerView::focus_content() {
  if (!notice_shown()) {
    // Content mode needs something to draw, so an error notice is put in place when there is none.
    snapshot.notice = std::make_shared<const worker::ExplorerNotice>(
        worker::ExplorerNotice::error("Navigate to some content to view."));
  }
  snapshot.mode = ExplorerMode::Content;
}

void ExplorerView::common_dispatch(const Event& event) {
  // Indexed by the numeric value of ExplorerMode, with one entry for each of the eleven modes
  // dispatch_key handles. A mode added to or moved within the enum needs the same change here, or
  // keys are looked up in the wrong context or past the end of the table.
  static constexpr db::BindingContext kContexts[] = {
      db::BindingContext::Browse, db::BindingContext::View,  db::BindingContext::Browse, db::BindingContext::Log,
      db::BindingContext::View,   db::BindingContext::View,  db::BindingContext::View,   db::BindingContext::View,
      db::BindingContext::Input,  db::BindingContext::View,  db::BindingContext::Input,
  };
  const auto context = kContexts[static_cast<std::size_t>(snapshot.mode)];
  if (auto action = db::match_first(bindings(), event, context)) run_common(*action);
}

// Runs the actions that mean the same in every mode. An action type without a branch, such as
// NavigateAction, is ignored, so pane handlers can pass on whatever they did not use.
void ExplorerView::run_common(const db::ExplorerAction& action) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, db::ConfigAction>) {
          switch (a) {
            case db::ConfigAction::Edit: send_request(op::EditConfig{}); break;
            case db::ConfigAction::NewProfile:
              sign_in.reset_for_new_profile();
              snapshot.mode = ExplorerMode::SignIn;
              break;
            // This only asks for the profiles; profile_key sends the switch itself once a name has
            // been chosen.
            case db::ConfigAction::SwitchProfile: send_request(op::ListProfiles{}); break;
          }
        } else if constexpr (std::is_same_v<A, db::ContentAction>) {
          if (a == db::ContentAction::Focus) {
            // close_overlay both tests and acts: if it closed something, the content stays, so one
            // press removes one layer.
            focus_content();
          } else if (!close_overlay() && snapshot.mode == ExplorerMode::Content) {
            worker::leave_content(snapshot);
          }
        } else if constexpr (std::is_same_v<A, db::SelectionAction>) {
          // The operation is tested first because close_overlay has an effect; in another order
          // any selection action would close the overlay.
          if (a.op == db::SelectionOp::Abort && !close_overlay() && snapshot.mode == ExplorerMode::Content) {
            worker::leave_content(snapshot);
          }
        } else if constexpr (std::is_same_v<A, db::HelpAction>) {
          snapshot.mode = ExplorerMode::Help;
        } else if constexpr (std::is_same_v<A, db::FocusAction>) {
          pane_move(a == db::FocusAction::Next);
        } else if constexpr (std::is_same_v<A, db::HistoryAction>) {
          switch (a) {
            case db::HistoryAction::Show: show_history(); break;
            case db::HistoryAction::Close: close_history(); break;
            case db::HistoryAction::SelectRevision: select_revision(); break;
            case db::HistoryAction::RestoreRevision: restore_revision(); break;
          }
        } else if constexpr (std::is_same_v<A, db::LogAction>) {
          if (a == db::LogAction::Focus) {
            snapshot.log_visible = true;
            snapshot.mode = ExplorerMode::Log;
          } else if (a == db::LogAction::Toggle) {
            toggle_log();
          }
        } else if constexpr (std::is_same_v<A, db::TreeAction>) {
          // Converted by value, so TreeAction and worker::TreeOp must list their operations with
          // the same numbers.
          send_request(op::Tree{static_cast<worker::TreeOp>(a)});
        } else if constexpr (std::is_same_v<A, db::Quit>) {
          request_close();
        } else if constexpr (std::is_same_v<A, db::Restart>) {
          send_request(op::ReloadConfig{});
        }
      },
      action);
}

// Turns the answer of the tree's helpers into an effect on the view. The event is passed along
// only for NotHandled, which gives the same key to the shared actions.
void ExplorerView::apply_outcome(KeyOutcome result, const Event& event) {
  std::visit(
      [&](auto&& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ExplorerOp>) {
          send_request(std::move(o));
        } else if constexpr (std::is_same_v<O, outcome::ShowError>) {
          show_error(std::move(o.message));
        } else if constexpr (std::is_same_v<O, outcome::SearchNext>) {
          search_tree(o.text, tree_pane.tree_state.selected, false);
        } else if constexpr (std::is_same_v<O, outcome::SearchPrevious>) {
          search_tree(o.text, tree_pane.tree_state.selected, true);
        } else if constexpr (std::is_same_v<O, outcome::SearchFrom>) {
          // This start comes with the outcome, while the next and previous searches start from the
          // tree's current selection.
          search_tree(o.text, o.start, false);
        } else if constexpr (std::is_same_v<O, outcome::NotHandled>) {
          common_dispatch(event);
        }
      },
      std::move(result));
}

// ---- tree pane ----------------------------------------------------------------------

void ExplorerView::tree_key(const Event& event) {
  // Three layers are tried in turn: an open name prompt, an open search prompt, then the key
  // sequences of the tree. Both prompts keep what they do not use.
  auto& pane = tree_pane;
  if (pane.name_prompt) {
    using Purpose = ui::views::tree::NamePrompt::Purpose;
    using ui::components::input::InputOutcome;
    const InputOutcome answer = pane.name_prompt->input.handle_event(bindings(), event);
    if (answer == InputOutcome::Abort) {
      pane.name_prompt.reset();
      return;
    }
    if (answer == InputOutcome::Select) {
      // Text, purpose and target are taken out before the reset, which destroys the prompt. The
      // request goes to the target stored in the prompt, not to whatever is selected now.
      std::string text = std::move(pane.name_prompt->input.text);
      const Purpose purpose = pane.name_prompt->purpose;
      const dt::Path target = std::move(pane.name_prompt->target);
      pane.name_prompt.reset();
      switch (purpose) {
        case Purpose::Create: send_request(op::Create{std::move(text)}, target); break;
        case Purpose::Post: send_request(op::Post{std::move(text)}, target); break;
        case Purpose::Rename: send_request(op::Rename{std::move(text)}, target); break;
        case Purpose::Duplicate: send_request(op::Duplicate{std::move(text)}, target); break;
      }
      return;
    }
    // The prompt has the keyboard: a key it has no use for must not move
    // the tree (or anything else) behind it.
    return;
  }
  if (pane.search_prompt) {
    const bool is_event = std::holds_alternative<Paste>(event) || press_of(event);
    if (!is_event) return;
    const KeyEvent* key = press_of(event);
    // Enter is handled before edit_search, which would leave the prompt open. The text is kept as
    // last_search and the selection is not touched.
    if (key && key->code.key == Key::Enter) {
      pane.last_search = *pane.search_prompt;
      pane.search_prompt.reset();
      return;
    }
    if (key && key->code.key == Key::Char && !plain_char(*key)) return;
    const SearchEdit edit = edit_search(pane.search_prompt, event);
    // Every change to the text searches again from the current selection. Esc, or a Backspace that
    // empties the text, closes the prompt without a search.
    if (edit.changed && pane.search_prompt) {
      apply_outcome(outcome::SearchFrom{*pane.search_prompt, pane.tree_state.selected}, event);
    }
    return;
  }
  const KeyEvent* key = press_of(event);
  if (!key) {
    snapshot.bindings.pending.clear();
    pane.message.reset();
    common_dispatch(event);
    return;
  }
  const auto match = db::match_sequence(snapshot.bindings, *key);
  using Kind = db::SequenceMatch::Kind;
  // The keys so far begin a longer binding, so nothing runs yet and the pending keys are shown as
  // the pane's message.
  if (match.kind == Kind::Prefix) {
    pane.message = db::pending_keys_text(snapshot.bindings.pending);
    return;
  }
  pane.message.reset();
  // No tree binding fits, but the key may still be bound to a shared action.
  if (match.kind == Kind::None) {
    common_dispatch(event);
    return;
  }
  const db::ExplorerAction& action = *match.action;
  if (const auto* nav = std::get_if<db::NavigateAction>(&action)) {
    apply_outcome(ui::views::tree::navigate(pane, *nav), event);
  } else if (const auto* search = std::get_if<db::SearchAction>(&action)) {
    apply_outcome(ui::views::tree::search_command(pane, *search), event);
  } else if (const auto* selection = std::get_if<db::SelectionAction>(&action)) {
    if (selection->op == db::SelectionOp::Copy) {
      // Copies the last part of the selected path, or an empty text when nothing is selected. The
      // copy is made by the view, so this operation does not reach selection_action.
      copy_to_clipboard(pane.tree_state.selected.empty() ? std::string() : pane.tree_state.selected.back());
      return;
    }
    // A clipboard that is not set is passed as null.
    const ui::views::tree::Clipboard* board = clipboard ? &clipboard : nullptr;
    apply_outcome(ui::views::tree::selection_action(pane, *selection, board, now()), event);
  } else {
    common_dispatch(event);
  }
}

// ---- content pane ---------------------------------------------------------------------

void ExplorerView::content_key(const Event& event) {
  // The action is matched once, and what this pane does not use goes straight to run_common rather
  // than through a second lookup. A key without a binding ends here.
  const auto action = db::match_first(bindings(), event, db::BindingContext::View);
  if (!action) return;
  auto& pane = content_pane;
  const std::size_t rows = pane.visible_rows();
  const std::size_t max = pane.max_offset();
  // The offset is unsigned, so going up is cut off at zero instead of wrapping: at offset 3, a
  // page of 10 rows leads to 0.
  auto up = [&](std::size_t n) { pane.offset = pane.offset >= n ? pane.offset - n : 0; };
  // Going down stops at the largest offset: from 95 with 10 rows and a largest offset of 100, it
  // ends at 100.
  auto down = [&](std::size_t n) { pane.offset = std::min(pane.offset + n, max); };
  // The notice goes together with the focus, so leaving closes the content instead of only moving
  // away from it.
  auto leave = [&] {
    snapshot.notice.reset();
    snapshot.mode = ExplorerMode::Tree;
  };
  if (const auto* nav = std::get_if<db::NavigateAction>(&*action)) {
    switch (*nav) {
      case db::NavigateAction::Up: up(1); return;
      case db::NavigateAction::Down: down(1); return;
      case db::NavigateAction::First: pane.offset = 0; return;
      case db::NavigateAction::Last: pane.offset = max; return;
      case db::NavigateAction::PageUp: up(rows); return;
      case db::NavigateAction::PageDown: down(rows); return;
      case db::NavigateAction::HalfPageUp: up(rows / 2); return;
      case db::NavigateAction::HalfPageDown: down(rows / 2); return;
      case db::NavigateAction::Out: leave(); return;
      case db::NavigateAction::In: break;
    }
  } else if (const auto* sel = std::get_if<db::SelectionAction>(&*action)) {
    switch (sel->op) {
      case db::SelectionOp::Abort: leave(); return;
      case db::SelectionOp::Copy: copy_to_clipboard(pane.message); return;
      case db::SelectionOp::Edit: send_request(op::Edit{}); return;
      case db::SelectionOp::Refresh: send_request(op::Refresh{}); return;
      case db::SelectionOp::View:
        // Another conversion by value: the open types of the bindings and worker::ViewKind must
        // agree in their numbers.
        send_request(op::View{static_cast<worker::ViewKind>(static_cast<std::uint8_t>(sel->open))});
        return;
      default: break;
    }
  }
  run_common(*action);
}

// ---- request-log pane ------------------------------------------------------------------

void ExplorerView::log_key(const Event& event) {
  auto& log = log_pane;
  // While the search is open it takes every event. Enter closes it and drops the text, whereas the
  // tree keeps its text as last_search.
  if (log.search) {
    const KeyEvent* key = press_of(event);
    if (key && key->code.key == Key::Enter) {
      log.search.reset();
      return;
    }
    if (key && key->code.key == Key::Char && !plain_char(*key)) return;
    (void)edit_search(log.search, event);
    return;
  }
  const auto action = db::match_first(bindings(), event, db::BindingContext::Log);
  if (!action) return;
  if (const auto* nav = std::get_if<db::NavigateAction>(&*action)) {
    switch (*nav) {
      case db::NavigateAction::Up: log.select_previous(); return;
      case db::NavigateAction::Down: log.select_next(); return;
      case db::NavigateAction::PageUp: log.page_up(); return;
      case db::NavigateAction::PageDown: log.page_down(); return;
      case db::NavigateAction::HalfPageUp: log.half_page_up(); return;
      case db::NavigateAction::HalfPageDown: log.half_page_down(); return;
      // The remaining moves, such as First and Last, have no meaning in this pane and end here.
      default: return;
    }
  }
  if (const auto* l = std::get_if<db::LogAction>(&*action); l && *l == db::LogAction::CycleTimeFmt) {
    using T = services::config::TimestampMode;
    // Each press goes one step round: None, Time, Full, then None again.
    log.timestamps = log.timestamps == T::None ? T::Time : log.timestamps == T::Time ? T::Full : T::None;
    return;
  }
  if (const auto* s = std::get_if<db::SearchAction>(&*action); s && *s == db::SearchAction::Start) {
    // An empty string, as opposed to no value, means that the search is open and nothing has been
    // typed.
    log.search = std::string();
    return;
  }
  if (const auto* sel = std::get_if<db::SelectionAction>(&*action)) {
    if (sel->op == db::SelectionOp::Toggle) {
      snapshot.mode = ExplorerMode::RequestDetails;
      return;
    }
    // Here Abort only clears the selected request; it returns before run_common could close an
    // overlay.
    if (sel->op == db::SelectionOp::Abort) {
      log.selected.reset();
      return;
    }
  }
  run_common(*action);
}

// ---- history, confirmation, profiles ----------------------------------------------------

void ExplorerView::history_key(const Event& event) {
  const auto action = db::match_first(bindings(), event, db::BindingContext::View);
  if (!action) {
    common_dispatch(event);
    return;
  }
  auto& modal = history_modal;
  auto& selected = modal.list.selected;
  // Zero while no history is loaded, so the helpers below treat that like an empty list.
  const std::size_t n = snapshot.history ? snapshot.history->revisions.size() : 0;
  // Moves one revision and wraps at both ends: with three revisions, down from 2 gives 0 and up
  // from 0 gives 2. With nothing selected, either direction picks 0. The test for zero comes first
  // because the remainder by n would otherwise divide by zero.
  auto step = [&](bool down) {
    if (n == 0) {
      selected.reset();
    } else if (!selected) {
      selected = 0;
    } else if (down) {
      selected = (*selected + 1) % n;
    } else {
      selected = *selected == 0 ? n - 1 : *selected - 1;
    }
  };
  auto preview_up = [&](std::size_t k) { modal.preview_offset = modal.preview_offset >= k ? modal.preview_offset - k : 0; };
  auto preview_down = [&](std::size_t k) {
    modal.preview_offset = std::min(modal.preview_offset + k, modal.preview_largest_offset);
  };
  if (const auto* nav = std::get_if<db::NavigateAction>(&*action)) {
    using N = db::NavigateAction;
    // At least one line, so the page keys still move when the preview has no rows recorded.
    const std::size_t page = std::max<std::size_t>(modal.preview_rows, 1);
    switch (*nav) {
      // In, Out, First and Last work the same whichever side has the focus; the other moves depend
      // on preview_focused.
      case N::In: modal.preview_focused = true; return;
      case N::Out: modal.preview_focused = false; return;
      case N::First:
      case N::Last:
        change_revision(n == 0 ? std::nullopt : std::optional<std::size_t>(*nav == N::Last ? n - 1 : 0));
        return;
      default: break;
    }
    if (modal.preview_focused) {
      switch (*nav) {
        case N::Up: preview_up(1); break;
        case N::Down: preview_down(1); break;
        case N::PageUp: preview_up(page); break;
        case N::PageDown: preview_down(page); break;
        // A half page is a fixed five lines here, whatever the height of the preview.
        case N::HalfPageUp: preview_up(5); break;
        case N::HalfPageDown: preview_down(5); break;
        default: break;
      }
      return;
    }
    switch (*nav) {
      case N::Up:
      case N::Down: step(*nav == N::Down); break;
      case N::PageUp:
      case N::PageDown:
        // A page is five single steps, so it wraps as they do: with three revisions, page down
        // from 0 ends at 2.
        for (int i = 0; i < 5; ++i) step(*nav == N::PageDown);
        break;
      // Half pages do nothing in the revision list, and returning here skips the select_revision
      // call below.
      default: return;
    }
    // Called once after the last step, so a page of five steps makes one call and not five.
    select_revision();
    return;
  }
  if (const auto* c = std::get_if<db::ContentAction>(&*action); c && *c == db::ContentAction::Clear) {
    close_history();
    return;
  }
  if (const auto* h = std::get_if<db::HistoryAction>(&*action)) {
    // The history is already open, so Show closes it and one key can both open and close it.
    if (*h == db::HistoryAction::Show || *h == db::HistoryAction::Close) close_history();
    if (*h == db::HistoryAction::RestoreRevision) restore_revision();
    return;
  }
  if (const auto* sel = std::get_if<db::SelectionAction>(&*action); sel && sel->op == db::SelectionOp::Toggle) {
    restore_revision();
  }
}

void ExplorerView::confirm_key(const Event& event) {
  if (!confirm) {
    common_dispatch(event);
    return;
  }
  const auto action = db::match_first(bindings(), event, db::BindingContext::Input);
  // The dialog is gone and the tree has the focus before the request is sent. Either answer sends
  // an operation, so a refusal is reported to the worker as well.
  auto finish = [&](bool confirmed) {
    confirm->discard();
    confirm.reset();
    snapshot.mode = ExplorerMode::Tree;
    if (confirmed) {
      send_request(op::Confirm{});
    } else {
      send_request(op::CancelConfirm{});
    }
  };
  const auto* input = action ? std::get_if<db::InputAction>(&*action) : nullptr;
  if (input && (input->op == db::InputOp::Abort || input->op == db::InputOp::Select)) {
    // Only Select with the confirm button chosen confirms. Abort cancels even then. The button is
    // read before finish runs, because finish destroys the dialog.
    finish(confirm->confirm_selected() && input->op == db::InputOp::Select);
    return;
  }
  if (action) {
    if (std::holds_alternative<db::FocusAction>(*action)) {
      // There are two buttons, so next and previous both mean a swap.
      confirm->swap_selection();
      return;
    }
    // Left and right choose a fixed button instead of swapping, so repeating left stays on cancel.
    if (input && input->op == db::InputOp::CursorLeft) {
      confirm->select_cancel();
      return;
    }
    if (input && input->op == db::InputOp::CursorRight) {
      confirm->select_confirm();
      return;
    }
  }
  common_dispatch(event);
}

void ExplorerView::profile_key(const Event& event) {
  namespace ps = ui::components::profile_selector;
  if (!profile_selector) {
    common_dispatch(event);
    return;
  }
  // Any outcome other than a cancel or a choice leaves the selector open, and the key is not
  // passed on to the shared actions.
  const ps::SelectorOutcome result = ps::handle_event(*profile_selector, bindings(), event);
  if (std::holds_alternative<ps::Cancelled>(result)) {
    profile_selector.reset();
    snapshot.mode = ExplorerMode::Tree;
  } else if (const auto* chosen = std::get_if<ps::Selected>(&result)) {
    std::string name = chosen->name;
    profile_selector.reset();
    snapshot.mode = ExplorerMode::Tree;
    send_request(op::SwitchProfile{std::move(name)});
  }
}

void ExplorerView::sign_in_key(const Event& event) {
  namespace login = ui::views::login;
  // Tells the form whether it stands over a session that is already ready or is the first screen.
  const bool over_ready = snapshot.screen == ExplorerScreen::Ready;
  auto result = sign_in.handle_key(bindings(), event, over_ready);
  std::visit(
      [&](auto&& o) {
        using O = std::decay_t<decltype(o)>;
        // These outcomes are already worker operations and are sent as they are; an outcome with
        // no branch here needs nothing more from the view.
        if constexpr (std::is_same_v<O, op::SignIn> || std::is_same_v<O, op::EditConfig> ||
                      std::is_same_v<O, op::ListProfiles>) {
          send_request(std::move(o));
        } else if constexpr (std::is_same_v<O, login::CloseForm>) {
          (void)close_overlay();
        } else if constexpr (std::is_same_v<O, login::NotTaken>) {
          common_dispatch(event);
        }
      },
      std::move(result));
}

}  // namespace kavro::apps::explorer
