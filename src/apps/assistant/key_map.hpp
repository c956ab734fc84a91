#pragma once
// The assistant window's own keys: the key map rows (first match wins), what each yields,
// and the navigation keys that walk the tool chips in NORMAL mode.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "apps/assistant/conversation_view.hpp"
#include "platform/tui/event.hpp"
#include "view_contract/key_help.hpp"

namespace kavro::apps::assistant {

enum class EditOp : std::uint8_t {
  DeleteBefore,
  Submit,
  NewLine,
  CursorLeft,
  CursorRight,
  CursorUp,
  CursorDown,
  CursorHome,
  CursorEnd,
  DeleteAt,
  DeleteWordBefore,
  DeleteWordAfter,
  DeleteToEnd,
  WordLeft,
  WordRight,
  AcceptFile,
  PopupNext,
  PopupPrev,
  PopupPageUp,
  PopupPageDown,
};

namespace input_action {
struct Edit { std::variant<EditOp, char32_t> op; };
struct Fetch {};
struct SubmitText { std::string text; };
struct ToggleContext {};
struct ToggleLogs {};
struct ScrollLineUp {};
struct ScrollLineDown {};
struct ScrollHalfPageUp {};
struct ScrollHalfPageDown {};
struct SyncNow {};
struct ListConversations {};
struct Detach {};
}  // namespace input_action

using InputAction =
    std::variant<input_action::Edit, input_action::Fetch, input_action::SubmitText, input_action::ToggleContext,
                 input_action::ToggleLogs, input_action::ScrollLineUp, input_action::ScrollLineDown,
                 input_action::ScrollHalfPageUp, input_action::ScrollHalfPageDown, input_action::SyncNow,
                 input_action::ListConversations, input_action::Detach>;

struct KeyBinding {
  InputAction action;
  platform::tui::KeyCode code;
  platform::tui::KeyModifiers modifiers = platform::tui::key_mod::NONE;
};

std::vector<KeyBinding> default_key_map();

// The first row whose key and exact modifiers match a press; else a character typed
// alone or with Shift is an Edit of that character; else nothing.
std::optional<InputAction> lookup_key(const std::vector<KeyBinding>& key_map, const platform::tui::KeyEvent& key);

// The keys of NORMAL mode besides the key map's actions and the chip walk.
enum class NormalOp : std::uint8_t {
  Insert,          // i
  Append,          // a: after the cursor
  AppendAtEnd,     // A
  InsertAtStart,   // I
  ToggleChip,      // Enter: the selected tool call's details
  OpenToolCall,    // Shift+Enter: the tool-call overlay
  StopWaiting,     // Esc on a turn whose reply still runs
  Mounts,          // m
  HalfPageUp,      // Ctrl+U
  HalfPageDown,    // Ctrl+D
};

struct NormalBinding {
  NormalOp op;
  platform::tui::KeyCode code;
  platform::tui::KeyModifiers modifiers = platform::tui::key_mod::NONE;
};

std::vector<NormalBinding> normal_key_map();
// The first row whose key and exact modifiers match a press.
std::optional<NormalOp> lookup_normal_key(const std::vector<NormalBinding>& key_map,
                                          const platform::tui::KeyEvent& key);

// A NORMAL-mode key that walks the chips.
struct ChipStep {
  platform::tui::KeyCode code;
  platform::tui::KeyModifiers modifiers = platform::tui::key_mod::NONE;
  bool any_modifiers = false;
  ChipAxis axis = ChipAxis::Sequence;
  int step = 1;
};
const std::vector<ChipStep>& chip_steps();

// The chip walk of a NORMAL-mode key: (axis, step).
std::optional<std::pair<ChipAxis, int>> navigation_step(const platform::tui::KeyEvent& key);

// Every key above for the help overlay, named and labelled: the keys of both modes, then
// NORMAL mode's, then INSERT mode's. Built from the tables, so the help lists what the
// window does.
std::vector<view_contract::HelpGroup> key_help();

}  // namespace kavro::apps::assistant
