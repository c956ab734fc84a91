#pragma once
// Display names of actions: the labels of the shell's actions in the help
// overlay, and the names of the explorer's binding contexts and actions (the
// names its binding sections use, "content::focus", "selection::mail::send").
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "apps/view_contract/bindings/actions.hpp"

namespace kavro::shell::draw {

// "Close window", "Go to top", ...; switchWindow(N) shows as "Window N".
std::string action_label(const bindings::Action& action);

// The explorer's binding contexts in its order: Browse, Input, Log, View.
// Its global bindings have no context; the help overlay heads them "Global".
inline constexpr std::array<std::string_view, 4> kExplorerContextNames = {"Browse", "Input", "Log", "View"};

// Name of a context given by its position in that order ("" past the end).
std::string_view explorer_context_name(std::size_t context_index);
template <class Context>
  requires std::is_enum_v<Context>
std::string_view explorer_context_name(Context context) {
  return explorer_context_name(static_cast<std::size_t>(std::to_underlying(context)));
}

// The explorer's action kinds, in the order of its action type.
enum class ExplorerActionKind : std::uint8_t {
  Config,
  Content,
  Help,
  Focus,
  History,
  Input,
  Log,
  Navigate,
  Search,
  Selection,
  Tree,
  Quit,
  Restart,
};

// An explorer action by position: its kind, the index of its sub-action in
// the kind's list, and for selection::mail and selection::view the index of
// the mail action or open type. A character an action carries is never part
// of its name.
struct ExplorerActionRef {
  ExplorerActionKind kind = ExplorerActionKind::Quit;
  std::uint8_t sub = 0;
  std::uint8_t nested = 0;
};

inline constexpr std::uint8_t kSelectionMail = 15;
inline constexpr std::uint8_t kSelectionView = 16;

// "config", ..., "tree"; "quit" and "restart" for the bare kinds.
std::string_view explorer_kind_name(ExplorerActionKind kind);
// The sub-action names of a kind in order (empty for quit and restart).
std::span<const std::string_view> explorer_sub_action_names(ExplorerActionKind kind);
std::span<const std::string_view> explorer_mail_action_names();  // send, test
std::span<const std::string_view> explorer_open_type_names();    // browser, ansi, text

// "group::name", "selection::mail::send", or the bare "quit"/"restart".
// Indices past a list's end give an empty name part.
std::string explorer_action_name(const ExplorerActionRef& action);

}  // namespace kavro::shell::draw
