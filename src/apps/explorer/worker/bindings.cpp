/*
 * Holds the written names of the explorer's actions in tables laid out by position: a kind's place
 * is its index in the ExplorerAction variant, a sub-action's place is its enum value. action_name
 * goes from value to word through these tables, and the parser in config.cpp searches them from
 * word to value. The context words and the grouping of bindings by context stand beside them, and
 * nothing here keeps state between calls.
 */
#include "apps/explorer/worker/bindings.hpp"

#include <fmt/format.h>

namespace kavro::apps::explorer::worker::bindings {

namespace {

// Binding values are compared with these words letter for letter, so respelling an entry makes
// binding lines that use the old word fail to load.
constexpr std::string_view kKinds[] = {"config", "content", "help",   "focus",     "history", "input",  "log",
                                       "navigate", "search", "selection", "tree",  "quit",    "restart"};
constexpr std::string_view kConfig[] = {"edit", "newProfile", "switchProfile"};
constexpr std::string_view kContent[] = {"focus", "clear"};
constexpr std::string_view kHelp[] = {"show"};
constexpr std::string_view kFocus[] = {"next", "prev"};
constexpr std::string_view kHistory[] = {"show", "close", "selectRevision", "restoreRevision"};
constexpr std::string_view kInput[] = {
    "abort",        "append",     "backspace",           "select",      "cursor_left",
    "cursor_right", "cursor_word_left", "cursor_word_right", "cursor_start", "cursor_end",
    "delete_word_backward", "delete_char", "delete_char_forward", "kill_line",
};
constexpr std::string_view kLog[] = {"cycle_time_fmt", "focus", "toggle"};
constexpr std::string_view kNavigate[] = {"up",   "down",   "in",       "out",        "first",
                                          "last", "pageUp", "pageDown", "halfPageUp", "halfPageDown"};
constexpr std::string_view kSearch[] = {"start", "next", "prev"};
constexpr std::string_view kSelection[] = {
    "abort", "copy",     "duplicate", "create",  "post",    "delete", "edit",   "log",  "markSet",
    "markClear", "markGoto", "options", "refresh", "rename", "toggle", "mail", "view",
};
constexpr std::string_view kTree[] = {"focus", "toggle", "toggleSystem"};
constexpr std::string_view kMail[] = {"send", "test"};
constexpr std::string_view kOpenTypes[] = {"browser", "ansi", "text"};

// The counts catch a missing name, not two names in the wrong order. Tables without an assertion
// need the same care by hand: a new LogAction must get its word at the same position in kLog.
static_assert(std::size(kKinds) == std::variant_size_v<ExplorerAction>);
static_assert(std::size(kInput) == static_cast<std::size_t>(InputOp::KillLine) + 1);
static_assert(std::size(kSelection) == static_cast<std::size_t>(SelectionOp::View) + 1);
static_assert(std::size(kNavigate) == static_cast<std::size_t>(NavigateAction::HalfPageDown) + 1);

template <class E>
std::size_t index_of(E value) {
  return static_cast<std::size_t>(value);
}

}  // namespace

std::string_view display_name(BindingContext context) {
  switch (context) {
    case BindingContext::Browse: return "Browse";
    case BindingContext::Input: return "Input";
    case BindingContext::Log: return "Log";
    case BindingContext::View: return "View";
  }
  return {};
}

// Log gives "log", which load_section looks up as "app:tui.bindings.log". A word that matches no
// heading raises no error: the section counts as absent and its bindings are simply not in the
// table.
std::string_view section_word(BindingContext context) {
  switch (context) {
    case BindingContext::Browse: return "browse";
    case BindingContext::Input: return "input";
    case BindingContext::Log: return "log";
    case BindingContext::View: return "view";
  }
  return {};
}

std::span<const std::string_view> kind_names() { return kKinds; }

// The case numbers are variant indexes, repeated in parse_action's switch and in parse_selection,
// so a kind inserted into the variant means renumbering there too.
std::span<const std::string_view> sub_action_names(std::size_t kind_index) {
  switch (kind_index) {
    case 0: return kConfig;
    case 1: return kContent;
    case 2: return kHelp;
    case 3: return kFocus;
    case 4: return kHistory;
    case 5: return kInput;
    case 6: return kLog;
    case 7: return kNavigate;
    case 8: return kSearch;
    case 9: return kSelection;
    case 10: return kTree;
    default: return {};
  }
}

std::span<const std::string_view> mail_action_names() { return kMail; }
std::span<const std::string_view> open_type_names() { return kOpenTypes; }

std::string action_name(const ExplorerAction& action) {
  const std::size_t kind = action.index();
  const std::string_view group = kKinds[kind];
  return std::visit(
      [&](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Quit> || std::is_same_v<T, Restart>) {
          return std::string(group);
        } else if constexpr (std::is_same_v<T, InputAction>) {
          return fmt::format("{}::{}", group, kInput[index_of(value.op)]);
        } else if constexpr (std::is_same_v<T, SelectionAction>) {
          // Mail and view take a third word from a field of their own, so they must be handled
          // before the general line below, which would stop at "selection::mail".
          if (value.op == SelectionOp::Mail) return fmt::format("selection::mail::{}", kMail[index_of(value.mail)]);
          if (value.op == SelectionOp::View) return fmt::format("selection::view::{}", kOpenTypes[index_of(value.open)]);
          return fmt::format("selection::{}", kSelection[index_of(value.op)]);
        } else {
          // The variant index picks the table and the enum value picks the word: LogAction::Toggle
          // is kind 6, position 2, so "log::toggle".
          return fmt::format("{}::{}", group, sub_action_names(kind)[index_of(value)]);
        }
      },
      action);
}

std::vector<BindingGroup> group_by_context(std::span<const ExplorerBinding> bindings) {
  std::vector<BindingGroup> groups;
  for (const ExplorerBinding& binding : bindings) {
    // Two empty optionals compare equal, so the global bindings share one group like those of a
    // named context.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const BindingGroup& group) { return group.context == binding.context; });
    if (it == groups.end()) {
      groups.push_back(BindingGroup{binding.context, {}});
      // push_back may move the vector's storage and end the old iterator's validity, so it is
      // taken anew before use.
      it = std::prev(groups.end());
    }
    it->bindings.push_back(binding);
  }
  return groups;
}

}  // namespace kavro::apps::explorer::worker::bindings
