#include "shell/draw/action_names.hpp"

#include <fmt/format.h>

namespace kavro::shell::draw {

namespace {

constexpr std::string_view kConfig[] = {"edit", "newProfile", "switchProfile"};
constexpr std::string_view kContent[] = {"focus", "clear"};
constexpr std::string_view kHelp[] = {"show"};
constexpr std::string_view kFocus[] = {"next", "prev"};
constexpr std::string_view kHistory[] = {"show", "close", "selectRevision", "restoreRevision"};
constexpr std::string_view kInput[] = {
    "abort",          "append",         "backspace",        "select",
    "cursor_left",    "cursor_right",   "cursor_word_left", "cursor_word_right",
    "cursor_start",   "cursor_end",     "delete_word_backward", "delete_char",
    "delete_char_forward", "kill_line",
};
constexpr std::string_view kLog[] = {"cycle_time_fmt", "focus", "toggle"};
constexpr std::string_view kNavigate[] = {"up",   "down",   "in",       "out",        "first",
                                          "last", "pageUp", "pageDown", "halfPageUp", "halfPageDown"};
constexpr std::string_view kSearch[] = {"start", "next", "prev"};
constexpr std::string_view kSelection[] = {
    "abort", "copy",      "duplicate", "create",   "post",    "delete",  "edit", "log",  "markSet",
    "markClear", "markGoto", "options", "refresh", "rename", "toggle", "mail", "view",
};
constexpr std::string_view kTree[] = {"focus", "toggle", "toggleSystem"};
constexpr std::string_view kMail[] = {"send", "test"};
constexpr std::string_view kOpenTypes[] = {"browser", "ansi", "text"};

static_assert(kSelection[kSelectionMail] == "mail" && kSelection[kSelectionView] == "view");

std::string_view at(std::span<const std::string_view> names, std::size_t index) {
  return index < names.size() ? names[index] : std::string_view{};
}

}  // namespace

std::string action_label(const bindings::Action& action) {
  if (action.id == bindings::ActionId::SwitchWindow) return fmt::format("Window {}", action.window);
  return std::string(bindings::action_info(action.id).label);
}

std::string_view explorer_context_name(std::size_t context_index) {
  return context_index < kExplorerContextNames.size() ? kExplorerContextNames[context_index] : std::string_view{};
}

std::string_view explorer_kind_name(ExplorerActionKind kind) {
  switch (kind) {
    case ExplorerActionKind::Config: return "config";
    case ExplorerActionKind::Content: return "content";
    case ExplorerActionKind::Help: return "help";
    case ExplorerActionKind::Focus: return "focus";
    case ExplorerActionKind::History: return "history";
    case ExplorerActionKind::Input: return "input";
    case ExplorerActionKind::Log: return "log";
    case ExplorerActionKind::Navigate: return "navigate";
    case ExplorerActionKind::Search: return "search";
    case ExplorerActionKind::Selection: return "selection";
    case ExplorerActionKind::Tree: return "tree";
    case ExplorerActionKind::Quit: return "quit";
    case ExplorerActionKind::Restart: return "restart";
  }
  return {};
}

std::span<const std::string_view> explorer_sub_action_names(ExplorerActionKind kind) {
  switch (kind) {
    case ExplorerActionKind::Config: return kConfig;
    case ExplorerActionKind::Content: return kContent;
    case ExplorerActionKind::Help: return kHelp;
    case ExplorerActionKind::Focus: return kFocus;
    case ExplorerActionKind::History: return kHistory;
    case ExplorerActionKind::Input: return kInput;
    case ExplorerActionKind::Log: return kLog;
    case ExplorerActionKind::Navigate: return kNavigate;
    case ExplorerActionKind::Search: return kSearch;
    case ExplorerActionKind::Selection: return kSelection;
    case ExplorerActionKind::Tree: return kTree;
    case ExplorerActionKind::Quit:
    case ExplorerActionKind::Restart:
      break;
  }
  return {};
}

std::span<const std::string_view> explorer_mail_action_names() { return kMail; }
std::span<const std::string_view> explorer_open_type_names() { return kOpenTypes; }

std::string explorer_action_name(const ExplorerActionRef& action) {
  std::string_view group = explorer_kind_name(action.kind);
  if (action.kind == ExplorerActionKind::Quit || action.kind == ExplorerActionKind::Restart) {
    return std::string(group);
  }
  if (action.kind == ExplorerActionKind::Selection && action.sub == kSelectionMail) {
    return fmt::format("selection::{}", fmt::format("mail::{}", at(kMail, action.nested)));
  }
  if (action.kind == ExplorerActionKind::Selection && action.sub == kSelectionView) {
    return fmt::format("selection::{}", fmt::format("view::{}", at(kOpenTypes, action.nested)));
  }
  return fmt::format("{}::{}", group, at(explorer_sub_action_names(action.kind), action.sub));
}

}  // namespace kavro::shell::draw
