/*
 * Turns the window's key and paste events into changes of the AssistantState and into commands for
 * the engine, and derives the footer, header and redraw pace from that state. An event is offered
 * in a fixed order to a closed conversation, the picker and the tool overlay, and what is left
 * goes to the handler of the current mode. Both mode handlers look keys up in tables and pass the
 * action found to dispatch_input_action, the one place that separates edits, scrolling and engine
 * commands. Enter takes the longer way through submit, which may complete a file name, hold the
 * text back with a reason, or send it. The handlers share one state and two flags by reference,
 * while the text and pace functions only read.
 */
#include "apps/assistant/view_ops.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ui/sanitize.hpp"
#include "view_contract/half_second.hpp"

namespace kavro::apps::assistant {
namespace {

namespace tui = platform::tui;
using tui::Key;
namespace mod = tui::key_mod;

// Esc in NORMAL mode on a turn whose reply is still running: the view stops waiting
// for a reply that may never end, so the input is free again.
bool stop_waiting_for_reply(ViewOps& ops) {
  // False means there was no reply to stop waiting for, and normal_mode_key then lets the key go
  // on to the shared key map.
  ConversationView* conv = ops.state.active();
  if (!conv || !conv->awaiting_reply) return false;
  // A value from stop_waiting is handed on as the index from which cached renderings are stale.
  // forget_from is optional, and calling an empty std::function would throw, hence the test.
  if (auto moved = conv->stop_waiting(); moved && ops.forget_from) ops.forget_from(ops.state.active_conversation, *moved);
  ops.state.status_message = "Stopped waiting for the reply; the input is free again";
  return true;
}

// A key is tried as chip navigation, then against the NORMAL table, then against the shared key
// map. The first one that takes it ends the search, so a binding in an earlier stage hides the
// same key in a later one.
void normal_mode_key(ViewOps& ops, const tui::KeyEvent& key) {
  ConversationView* conv = ops.state.active();
  if (auto step = navigation_step(key); step && conv) {
    // A navigation key is used up only if the chip selection really moved. Otherwise it falls
    // through, so the same key can still reach a binding further down.
    if (conv->move_chip_selection(step->first, step->second, ops.state.content_width)) return;
  }
  // Built on the first key in NORMAL mode and kept for the life of the process, so later changes
  // to what normal_key_map would return have no effect.
  static const std::vector<NormalBinding> normal_keys = normal_key_map();
  if (auto op = lookup_normal_key(normal_keys, key)) {
    switch (*op) {
      case NormalOp::ToggleChip:
        if (conv) conv->toggle_selected_chip();
        return;
      case NormalOp::OpenToolCall:
        if (conv) conv->open_tool_overlay();
        return;
      case NormalOp::StopWaiting:
        if (stop_waiting_for_reply(ops)) return;
        // The only case that leaves the switch instead of the function: with no reply pending, the
        // key still gets its meaning from ops.key_map.
        break;
      case NormalOp::Insert:
        ops.insert_mode = true;
        return;
      case NormalOp::Append:
        ops.insert_mode = true;
        // The cursor steps past the character it stands on, so typing goes in after it; at the end
        // of the input it stays where it is.
        ops.state.move_cursor_right();
        return;
      case NormalOp::AppendAtEnd:
        ops.insert_mode = true;
        ops.state.move_cursor_end();
        return;
      case NormalOp::InsertAtStart:
        ops.insert_mode = true;
        // Zero is the start of the whole input, not of the current line when the text has several.
        ops.state.cursor = 0;
        return;
      case NormalOp::Mounts:
        ops.state.status_message =
            "Session mounts are fixed when Veltrin starts; open a new conversation from Spaces to change them";
        return;
      case NormalOp::HalfPageUp:
        dispatch_input_action(ops, input_action::ScrollHalfPageUp{});
        return;
      case NormalOp::HalfPageDown:
        dispatch_input_action(ops, input_action::ScrollHalfPageDown{});
        return;
    }
  }
  // Edits belong to INSERT mode and are held back here. dispatch_input_action checks insert_mode
  // as well, so an edit arriving by another route is dropped too.
  if (auto action = lookup_key(ops.key_map, key); action && !std::holds_alternative<input_action::Edit>(*action)) {
    dispatch_input_action(ops, *action);
  }
}

// The popup gets first claim on the arrows and the paging chords, and everything else goes through
// the shared key map. Esc is tested before all of that, so it leaves the mode whatever the popup
// shows, and it leaves the popup's own state alone.
void insert_mode_key(ViewOps& ops, const tui::KeyEvent& key) {
  AssistantState& s = ops.state;
  if (key.code.key == Key::Esc) {
    ops.insert_mode = false;
    return;
  }
  // An open popup without candidates doesn't count: the arrows then go to the key map and Ctrl-U
  // and Ctrl-D scroll the transcript.
  const bool popup = s.popup_active && !s.file_candidates.empty();
  if (popup && key.modifiers == mod::NONE && key.code.key == Key::Down) {
    dispatch_input_action(ops, input_action::Edit{EditOp::PopupNext});
    return;
  }
  if (popup && key.modifiers == mod::NONE && key.code.key == Key::Up) {
    dispatch_input_action(ops, input_action::Edit{EditOp::PopupPrev});
    return;
  }
  // The comparison is exact, so Control together with another modifier skips this block and goes
  // straight to the key map.
  if (key.modifiers == mod::CONTROL) {
    if (key.code.is_char(U'u')) {
      if (popup) {
        dispatch_input_action(ops, input_action::Edit{EditOp::PopupPageUp});
      } else {
        dispatch_input_action(ops, input_action::ScrollHalfPageUp{});
      }
      return;
    }
    if (key.code.is_char(U'd')) {
      if (popup) {
        dispatch_input_action(ops, input_action::Edit{EditOp::PopupPageDown});
      } else {
        dispatch_input_action(ops, input_action::ScrollHalfPageDown{});
      }
      return;
    }
    // Any other Control chord closes the popup before its own action runs. Edits such as
    // delete_word_before_cursor don't refresh the candidates, so an open popup would go on showing
    // names for the old text.
    if (s.popup_active) s.close_file_popup();
  }
  if (auto action = lookup_key(ops.key_map, key)) dispatch_input_action(ops, *action);
}

// Applies one edit to the input or one step to the popup selection. A plain character arrives as
// the char32_t alternative and is handled first, so std::get on the EditOp below can't throw.
void edit(ViewOps& ops, const std::variant<EditOp, char32_t>& op) {
  AssistantState& s = ops.state;
  if (const auto* c = std::get_if<char32_t>(&op)) {
    s.insert_char(*c);
    return;
  }
  // The popup steps below test n for zero first: an empty list would otherwise mean a modulo by
  // zero, or n - 1 wrapping round to a huge index.
  const std::size_t n = s.file_candidates.size();
  switch (std::get<EditOp>(op)) {
    case EditOp::DeleteBefore: s.delete_before_cursor(); break;
    case EditOp::Submit: submit(ops); break;
    case EditOp::NewLine: s.insert_char(U'\n'); break;
    case EditOp::CursorLeft: s.move_cursor_left(); break;
    case EditOp::CursorRight: s.move_cursor_right(); break;
    case EditOp::CursorUp: s.move_cursor_up(); break;
    case EditOp::CursorDown: s.move_cursor_down(); break;
    case EditOp::CursorHome: s.cursor = 0; break;
    case EditOp::CursorEnd: s.move_cursor_end(); break;
    case EditOp::DeleteAt: s.delete_at_cursor(); break;
    case EditOp::DeleteWordBefore: s.delete_word_before_cursor(); break;
    case EditOp::DeleteWordAfter: s.delete_word_after_cursor(); break;
    case EditOp::DeleteToEnd: s.delete_to_end(); break;
    case EditOp::WordLeft: s.move_word_left(); break;
    case EditOp::WordRight: s.move_word_right(); break;
    case EditOp::AcceptFile: s.accept_file_completion(); break;
    case EditOp::PopupNext:
      // Wraps at the end: with 3 candidates, the step from index 2 gives 3 % 3 = 0.
      if (n) s.popup_selection = (s.popup_selection + 1) % n;
      break;
    case EditOp::PopupPrev:
      if (n) s.popup_selection = s.popup_selection == 0 ? n - 1 : s.popup_selection - 1;
      break;
    case EditOp::PopupPageUp:
      // Moves five up, and from the first five entries wraps to the last one. With 12 candidates,
      // 7 goes to 2, and 2 goes to 11.
      if (n) s.popup_selection = s.popup_selection >= 5 ? s.popup_selection - 5 : n - 1;
      break;
    case EditOp::PopupPageDown:
      // Moves five down, or to the top when that would pass the end. With 12 candidates, 3 goes to
      // 8, and 8 goes to 0 because 13 is not below 12.
      if (n) s.popup_selection = s.popup_selection + 5 < n ? s.popup_selection + 5 : 0;
      break;
  }
}

// Makes every line ending a single line feed, since the input's line handling and footer height
// look only for '\n'. "a\r\nb\rc" becomes "a\nb\nc". The result is never longer than the text, so
// the reserve is enough.
std::string normalise_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The line feed of a CR LF pair is skipped here, as the CR has already produced one; without
      // this each such line would be followed by an empty one.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Scrolls or switches the tab on view. Only releases are ignored, so a held key that reports
// repeats goes on scrolling. Letters are matched whatever the modifiers, so "u" and Ctrl-U both go
// up half a page, while the arrows and paging keys need no modifier.
void overlay_key(ToolOverlay& overlay, const tui::KeyEvent& key) {
  if (key.kind == tui::KeyEventKind::Release) return;
  OverlayTabState& tab = overlay.current();
  // The largest useful scroll offset. The comparison comes first because these are unsigned:
  // content shorter than the viewport would otherwise wrap instead of giving 0.
  const std::uint64_t max = tab.content_height > overlay.viewport_height ? tab.content_height - overlay.viewport_height : 0;
  const std::uint64_t h = half_page(overlay.viewport_height);
  const auto m = key.modifiers;
  const bool none = m == mod::NONE;
  const auto& c = key.code;
  auto down = [&](std::uint64_t step) {
    const std::uint64_t next = tab.scroll + step;
    tab.scroll = std::min(max, next);
    // Reaching the bottom turns following on, and stopping short of it turns it off. With 100 rows
    // in a viewport of 30, max is 70: a step of 15 from 65 is cut to 70 and follows, while one
    // from 40 lands on 55 and doesn't.
    tab.follow = next >= max;
  };
  if (((c.key == Key::Backspace || c.key == Key::Left) && none) || c.key == Key::BackTab || c.is_char(U'h')) {
    overlay.tab = OverlayTab::Input;
  } else if (((c.key == Key::Right || c.key == Key::Tab) && none) || c.is_char(U'l')) {
    overlay.tab = OverlayTab::Output;
  } else if ((c.key == Key::Up && none) || c.is_char(U'k')) {
    tab.scroll = tab.scroll > 0 ? tab.scroll - 1 : 0;
    // Going up ends following even if the tab was already at the top.
    tab.follow = false;
  } else if ((c.key == Key::Down && none) || c.is_char(U'j') || c.key == Key::Enter) {
    down(1);
  } else if (c.key == Key::Home && none) {
    tab.scroll = 0;
    tab.follow = false;
  } else if (c.key == Key::End && none) {
    tab.scroll = max;
    tab.follow = true;
  } else if ((c.key == Key::PageUp && none) || c.is_char(U'u')) {
    tab.scroll = tab.scroll > h ? tab.scroll - h : 0;
    tab.follow = false;
  } else if ((c.key == Key::PageDown && none) || c.is_char(U'd')) {
    down(h);
  }
}

// ops comes by value, but its state, insert_mode and close_requested are references, so what is
// set here reaches the window. The order of the blocks below is the order of precedence, and each
// of the first three returns even for events it has no use for.
void handle_view_key(ViewOps ops, const tui::Event& event) {
  AssistantState& s = ops.state;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  const auto* paste = std::get_if<tui::Paste>(&event);
  ConversationView* conv = s.active();
  // A closed conversation accepts nothing but the keys that dismiss the window. Pastes and typed
  // text are swallowed, so they can't pile up in an input that has nowhere to go.
  if (conv && conv->closed_reason) {
    if (key && key->is_press() &&
        (key->code.key == Key::Enter || key->code.key == Key::Esc || (key->code.is_char(U'q') && key->modifiers == mod::NONE))) {
      ops.close_requested = true;
    }
    return;
  }
  if (s.picker_open) {
    if (!key || !key->is_press()) return;
    const std::size_t n = s.conversation_list.size();
    if (key->code.key == Key::Down || key->code.is_char(U'j')) {
      if (n) s.picker_selection = (s.picker_selection + 1) % n;
    } else if (key->code.key == Key::Up || key->code.is_char(U'k')) {
      if (n) s.picker_selection = s.picker_selection == 0 ? n - 1 : s.picker_selection - 1;
    } else if (key->code.key == Key::Enter) {
      // The selection is checked against the list again, since the list may be empty or have
      // become shorter. Enter closes the picker either way, but sends a command only for a valid
      // entry.
      if (s.picker_selection < n) {
        ops.send(command::OpenConversation{s.active_conversation, s.conversation_list[s.picker_selection].cid});
      }
      s.picker_open = false;
    } else if (key->code.key == Key::Esc) {
      s.picker_open = false;
    }
    return;
  }
  // The overlay takes keys only in NORMAL mode. While it does, pastes are dropped too, because
  // this block returns before the paste is looked at.
  if (!ops.insert_mode && conv && conv->tool_overlay) {
    if (key) {
      // Closing is handled here because overlay_key gets only the overlay and can't remove it from
      // its conversation.
      if (key->kind != tui::KeyEventKind::Release &&
          (key->code.key == Key::Esc || (key->code.is_char(U'q') && key->modifiers == mod::NONE))) {
        conv->close_tool_overlay();
        return;
      }
      overlay_key(*conv->tool_overlay, *key);
    }
    return;
  }
  if (paste) {
    // A paste turns INSERT mode on even when it arrives in NORMAL mode, so the user can go on
    // typing after it.
    ops.insert_mode = true;
    s.insert_str(normalise_paste(paste->text));
    return;
  }
  if (!key || !key->is_press()) return;
  if (ops.insert_mode) {
    insert_mode_key(ops, *key);
  } else {
    normal_mode_key(ops, *key);
  }
}

// Carries out one action, chosen by its type at compile time. There is no final else: a new
// alternative of InputAction without a branch here still compiles and does nothing.
void dispatch_input_action(ViewOps& ops, const InputAction& action) {
  AssistantState& s = ops.state;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, input_action::Edit>) {
          // This check keeps the input unchanged in NORMAL mode, whichever way the edit got here.
          if (ops.insert_mode) edit(ops, a.op);
        } else if constexpr (std::is_same_v<T, input_action::Fetch>) {
          // The typed text stays: the engine has nothing to fetch it from.
          ops.send(command::FetchData{s.input});
          if (s.popup_active) s.close_file_popup();
        } else if constexpr (std::is_same_v<T, input_action::SubmitText>) {
          ops.send(command::ProcessInput{s.active_conversation, a.text});
        } else if constexpr (std::is_same_v<T, input_action::ToggleContext>) {
          if (auto* c = s.active()) c->show_context = !c->show_context;
        } else if constexpr (std::is_same_v<T, input_action::ToggleLogs>) {
          s.show_logs = !s.show_logs;
        } else if constexpr (std::is_same_v<T, input_action::ScrollLineUp>) {
          s.scroll_line_up();
        } else if constexpr (std::is_same_v<T, input_action::ScrollLineDown>) {
          s.scroll_line_down();
        } else if constexpr (std::is_same_v<T, input_action::ScrollHalfPageUp>) {
          // The row count of the terminal stands in for the page height as long as the viewport
          // hasn't been measured.
          s.scroll_half_page_up(ops.terminal_rows);
        } else if constexpr (std::is_same_v<T, input_action::ScrollHalfPageDown>) {
          s.scroll_half_page_down();
        } else if constexpr (std::is_same_v<T, input_action::SyncNow>) {
          ops.send(command::SyncNow{s.active_conversation});
        } else if constexpr (std::is_same_v<T, input_action::ListConversations>) {
          ops.send(command::ListConversations{s.active_conversation});
        } else if constexpr (std::is_same_v<T, input_action::Detach>) {
          ops.send(command::Detach{s.active_conversation});
          // The command is queued to the engine before the window is marked for closing, so the
          // detach goes out first.
          ops.close_requested = true;
        }
      },
      action);
}

// Each early return leaves the input as it was, apart from a completed file name, so nothing typed
// is lost. take_submission clears the input and writes to the transcript, so every reason not to
// send has to be tested before it.
void submit(ViewOps& ops) {
  AssistantState& s = ops.state;
  if (s.popup_active) {
    if (!s.file_candidates.empty()) {
      // With candidates on view, Enter chooses the highlighted one and sends nothing; a second
      // Enter is needed to send, or more if a folder was chosen, since the popup then stays open.
      s.accept_file_completion();
      return;
    }
    // An open popup that found nothing doesn't block sending: it is put away and the submission
    // goes on.
    s.popup_active = false;
    s.popup_selection = 0;
  }
  // This hold covers input starting with '/' too, unlike the two checks after it, which let such
  // input through.
  if (const auto* c = s.active(); c && c->awaiting_reply) {
    s.status_message = std::string(kInputHeldText);
    return;
  }
  // Nothing can go out: the question stays in the input, and the reason is said.
  if (const auto* c = s.active(); c && c->input_refused && !s.input.empty() && s.input.front() != '/') {
    s.status_message = fmt::format("Message was not sent: {}", *c->input_refused);
    return;
  }
  // The engine would refuse it too, but only after the echo: the text would be gone
  // from the input and the transcript would show it as sent.
  if (!s.input.empty() && s.input.front() != '/' && s.input.size() > kMaxQuestionBytes) {
    // The size is in UTF-8 bytes, not characters, so a text of accented letters reaches the limit
    // with about half as many. A text of exactly kMaxQuestionBytes still passes.
    s.status_message = fmt::format("Message was not sent: it is {} bytes, more than the {} a question may have",
                                   s.input.size(), kMaxQuestionBytes);
    return;
  }
  // The transcript already shows the question when the command goes out. Empty input comes back as
  // an empty text and sends nothing.
  std::string text = s.take_submission();
  if (!text.empty()) ops.send(command::ProcessInput{s.active_conversation, std::move(text)});
}

// Goes to one end of whatever is in front: the current tab of an open tool overlay, otherwise the
// transcript. Following is set along with the offset, off at the top and on at the bottom.
void jump(ViewOps ops, bool to_top) {
  AssistantState& s = ops.state;
  if (auto* c = s.active(); c && c->tool_overlay) {
    ToolOverlay& o = *c->tool_overlay;
    OverlayTabState& tab = o.current();
    if (to_top) {
      tab.scroll = 0;
      tab.follow = false;
    } else {
      tab.scroll = tab.content_height > o.viewport_height ? tab.content_height - o.viewport_height : 0;
      tab.follow = true;
    }
    return;
  }
  if (to_top) {
    s.scroll = 0;
    // Moving the offset alone wouldn't be enough: while auto_scroll is on, the bottom counts as
    // the position, as view_status_text shows.
    s.set_auto_scroll(false, "jump to top");
  } else {
    s.scroll = s.content_height > s.viewport_height ? s.content_height - s.viewport_height : 0;
    s.set_auto_scroll(true, "jump to bottom");
  }
}

// One row per line of input, at least 1 and at most 10: empty input gives 1, and "a\nb\n" gives 3
// because the last line feed opens an empty line. Lines that wrap on the screen aren't counted.
std::uint16_t view_footer_height(const std::string& input) {
  const auto feeds = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  return static_cast<std::uint16_t>(std::min<std::size_t>(feeds + 1, 10));
}

std::string view_status_text(const AssistantState& state, bool insert_mode) {
  const ConversationView* conv = state.active();
  const std::uint64_t items = conv ? conv->items.size() : 0;
  std::uint64_t max = 0;
  std::uint64_t pos = 0;
  // Real positions need both heights. Until they are measured, the range is estimated from the
  // number of items.
  if (state.content_height && state.viewport_height) {
    max = state.content_height > state.viewport_height ? state.content_height - state.viewport_height : 0;
    pos = state.auto_scroll ? max : state.scroll;
  } else {
    // Fifteen items give 2 * 15 - 20 = 10, and ten or fewer give 0, where a plain unsigned
    // subtraction would wrap.
    max = 2 * items > 20 ? 2 * items - 20 : 0;
    pos = state.auto_scroll ? max : std::min(state.scroll, max);
  }
  // An open overlay is named even when INSERT mode is on.
  const char* mode = conv && conv->tool_overlay ? "TOOL" : insert_mode ? "INSERT" : "NORMAL";
  const char* stick = state.auto_scroll ? "S" : "U";
  // A close reason outweighs the connected flag, so an ended conversation isn't shown as live.
  const char* connection = !conv ? "veltrin ○" : conv->closed_reason ? "veltrin ×" : conv->connected ? "veltrin ●" : "veltrin ○";
  std::string runtime;
  // The session states other than these two leave this part of the line out.
  if (conv && conv->session_state == "starting") runtime = " │ py …";
  if (conv && conv->session_state == "ready") runtime = " │ py ●";
  return fmt::format("{} │ {}/{} │ {} │ {} │ {}{}", mode, pos, max, items, stick, connection, runtime);
}

// No list at all gives the bare name, while a list that is there but empty gives the label
// "context". Otherwise the first resource names the space and the rest are only counted.
std::string view_header_badges(const std::optional<std::vector<view_contract::LaunchContextResource>>& resources) {
  if (!resources) return "VELTRIN";
  std::string label = "context";
  if (!resources->empty()) {
    const auto& first = resources->front();
    std::string base = first.path;
    constexpr std::string_view kUsers = "/v1/users/";
    constexpr std::string_view kSpaces = "/code/spaces/";
    if (first.path.starts_with(kUsers)) {
      // "/v1/users/u1/code/spaces/demo" leaves "u1/code/spaces/demo" here, and cutting out the
      // middle gives "@u1/demo". A path without both markers is shown whole.
      const std::string_view rest = std::string_view(first.path).substr(kUsers.size());
      if (auto at = rest.find(kSpaces); at != std::string_view::npos) {
        base = fmt::format("@{}/{}", rest.substr(0, at), rest.substr(at + kSpaces.size()));
      }
    }
    label = base;
    if (!first.selected_paths.empty()) {
      // Only the view is trimmed, not the stored path: "/src/" is joined to the base as "src",
      // without doubled or trailing slashes.
      std::string_view p = first.selected_paths.front();
      while (!p.empty() && p.front() == '/') p.remove_prefix(1);
      while (!p.empty() && p.back() == '/') p.remove_suffix(1);
      label = fmt::format("{}/{}", base, p);
    }
    // The suffix counts one kind of thing only. One space with three paths gives "+2 files"; with
    // two or more spaces it counts the further spaces, and the further paths aren't mentioned.
    if (resources->size() == 1 && first.selected_paths.size() >= 2) {
      const std::size_t more = first.selected_paths.size() - 1;
      label += fmt::format(" +{} {}", more, more == 1 ? "file" : "files");
    } else if (resources->size() >= 2) {
      const std::size_t more = resources->size() - 1;
      label += fmt::format(" +{} {}", more, more == 1 ? "space" : "spaces");
    }
  }
  return fmt::format("VELTRIN  SPACE {}", common::ui::sanitize_line(label));
}

// Time runs from the tick when there is one, otherwise from the anchor. Without an anchor the
// result is 1.0, which counts as finished, so nothing is animated.
double sample_progress(std::optional<std::chrono::steady_clock::time_point> anchor,
                       std::optional<std::chrono::steady_clock::time_point> tick, std::uint64_t interval_ms,
                       std::chrono::steady_clock::time_point now) {
  if (!anchor) return 1.0;
  const auto since = now - (tick ? *tick : *anchor);
  // A tick still in the future gives a negative time, which counts as 0.
  const double secs = std::max(0.0, std::chrono::duration<double>(since).count());
  // With an interval of 2000 ms, half a second gives 0.5 / 2.0 = 0.25. An interval of 0 is treated
  // as 1 ms to avoid dividing by zero.
  const double g = secs / (static_cast<double>(std::max<std::uint64_t>(interval_ms, 1)) / 1000.0);
  return std::min(g, 1.0);
}

// The checks run from the strongest reason to the weakest and the first match decides. A closed
// conversation needs no frames, even if a reply was still pending when it closed.
view_contract::FrameCadence view_frame_cadence(const AssistantState& state, std::chrono::steady_clock::time_point now) {
  using view_contract::FrameCadence;
  const ConversationView* c = state.active();
  if (!c || c->closed_reason) return FrameCadence::None;
  if (c->awaiting_reply) return FrameCadence::Every33ms;
  // What follows concerns the context display, so with it hidden none of it can ask for frames.
  if (!c->show_context) return FrameCadence::None;
  const bool mounting = std::any_of(c->spaces.begin(), c->spaces.end(), [](const auto& s) { return s.state == "mounting"; });
  if (c->session_state == "starting" || c->machine_state == "starting" || mounting) return FrameCadence::Every50ms;
  if (c->perf_samples.empty()) return FrameCadence::None;
  if (c->perf_samples.size() == 1) return FrameCadence::Every500ms;
  const auto& newest = c->perf_samples.back();
  // Stays empty when the newest sample has no arrival time; sample_progress then counts from the
  // anchor.
  std::optional<std::chrono::steady_clock::time_point> tick;
  if (newest.received_at) tick = view_contract::next_half_second_tick(*newest.received_at);
  // Until the newest sample's tick nothing moves: a half-second frame lands on that tick.
  if (c->perf_anchor && tick && now < *tick) return FrameCadence::Every500ms;
  const double progress = sample_progress(c->perf_anchor, tick, newest.interval_ms, now);
  // Quick frames last only while the newest interval is filling. With an interval of 1000 ms, 400
  // ms after the tick gives 0.4 and a frame every 50 ms; from 1000 ms on the pace drops to half a
  // second.
  return progress < 1.0 ? FrameCadence::Every50ms : FrameCadence::Every500ms;
}

}  // namespace kavro::apps::assistant
