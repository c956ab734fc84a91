#pragma once
// The explorer's actions and its key-binding table: each binding is a key
// sequence, the action it stands for, and the context it applies in (none:
// every context). The table's order is its precedence; the key dispatch takes
// the first binding that matches.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/key_sequence.hpp"

namespace kavro::apps::explorer::worker::bindings {

enum class BindingContext : std::uint8_t { Browse, Input, Log, View };
inline constexpr BindingContext kBindingContexts[] = {BindingContext::Browse, BindingContext::Input,
                                                      BindingContext::Log, BindingContext::View};
// "Browse", "Input", "Log", "View".
std::string_view display_name(BindingContext context);
// "browse", ...; the binding sections are "app:tui.bindings.{}" with it ("global" for none).
std::string_view section_word(BindingContext context);

enum class ConfigAction : std::uint8_t { Edit, NewProfile, SwitchProfile };
enum class ContentAction : std::uint8_t { Focus, Clear };
enum class HelpAction : std::uint8_t { Show };
enum class FocusAction : std::uint8_t { Next, Prev };
enum class HistoryAction : std::uint8_t { Show, Close, SelectRevision, RestoreRevision };
enum class InputOp : std::uint8_t {
  Abort,
  Append,
  Backspace,
  Select,
  CursorLeft,
  CursorRight,
  CursorWordLeft,
  CursorWordRight,
  CursorStart,
  CursorEnd,
  DeleteWordBackward,
  DeleteChar,
  DeleteCharForward,
  KillLine,
};
enum class LogAction : std::uint8_t { CycleTimeFmt, Focus, Toggle };
enum class NavigateAction : std::uint8_t {
  Up,
  Down,
  In,
  Out,
  First,
  Last,
  PageUp,
  PageDown,
  HalfPageUp,
  HalfPageDown,
};
enum class SearchAction : std::uint8_t { Start, Next, Prev };
enum class SelectionOp : std::uint8_t {
  Abort,
  Copy,
  Duplicate,
  Create,
  Post,
  Delete,
  Edit,
  Log,
  MarkSet,
  MarkClear,
  MarkGoto,
  Options,
  Refresh,
  Rename,
  Toggle,
  Mail,
  View,
};
enum class MailAction : std::uint8_t { Send, Test };
enum class OpenType : std::uint8_t { Browser, Ansi, Text };
enum class TreeAction : std::uint8_t { Focus, Toggle, ToggleSystem };

// input::append carries the typed character; 0 in a parsed binding, filled
// when a <Char> key matches.
struct InputAction {
  InputOp op = InputOp::Abort;
  char32_t ch = 0;
  bool operator==(const InputAction&) const = default;
};
// mail carries its mail action, view its open type, the mark actions a
// character (as input::append does); the other fields are unused.
struct SelectionAction {
  SelectionOp op = SelectionOp::Abort;
  MailAction mail = MailAction::Send;
  OpenType open = OpenType::Browser;
  char32_t ch = 0;
  bool operator==(const SelectionAction&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct Restart {
  bool operator==(const Restart&) const = default;
};

// The kinds in their order: config, content, help, focus, history, input,
// log, navigate, search, selection, tree, quit, restart.
using ExplorerAction = std::variant<ConfigAction, ContentAction, HelpAction, FocusAction, HistoryAction, InputAction,
                                    LogAction, NavigateAction, SearchAction, SelectionAction, TreeAction, Quit,
                                    Restart>;

// The names of the kinds in variant order, the sub-action names of each kind
// in enum order (none for quit and restart), the mail actions and open types.
std::span<const std::string_view> kind_names();
std::span<const std::string_view> sub_action_names(std::size_t kind_index);
std::span<const std::string_view> mail_action_names();
std::span<const std::string_view> open_type_names();

// The name as the binding sections write it: "content::focus",
// "selection::mail::send", "quit". A carried character is not part of it.
std::string action_name(const ExplorerAction& action);

struct ExplorerBinding {
  common::key_sequence::KeySpec keys;
  ExplorerAction action;
  std::optional<BindingContext> context;  // none: global
};

struct ExplorerBindings {
  std::vector<ExplorerBinding> bindings;
  std::vector<common::key_sequence::KeyChord> pending;  // keys of a sequence typed so far
};

struct BindingGroup {
  std::optional<BindingContext> context;
  std::vector<ExplorerBinding> bindings;
};

// Groups in the order their context first appears, bindings in table order.
std::vector<BindingGroup> group_by_context(std::span<const ExplorerBinding> bindings);

}  // namespace kavro::apps::explorer::worker::bindings
