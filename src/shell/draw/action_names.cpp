/*
 * Makes the labels shown in the help: one from an action value, the other by splitting a
 * "group::action" name into words.
 */
#include "shell/draw/action_names.hpp"

#include <fmt/format.h>

namespace kavro::shell::draw {

std::string action_label(const view_contract::bindings::Action& action) {
  if (action.id == view_contract::bindings::ActionId::SwitchWindow) return fmt::format("Window {}", action.window);
  return std::string(view_contract::bindings::action_info(action.id).label);
}

std::string readable_action_name(std::string_view name) {
  std::string group;
  std::string words;
  // Without "::" the cut is npos, so head is the whole name, rest is empty and the group alone is
  // returned.
  const std::size_t cut = name.find("::");
  const std::string_view head = name.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : name.substr(cut + 2);
  for (char c : head) group += c == '_' ? ' ' : c;
  if (!group.empty() && group[0] >= 'a' && group[0] <= 'z') group[0] = static_cast<char>(group[0] - 'a' + 'A');
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      if (i + 1 < rest.size() && rest[i + 1] == ':') ++i;
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else if (c == '_') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else if (c >= 'A' && c <= 'Z') {
      // Each capital starts a word, so "openURL" gives "open u r l"; the test of the last
      // character prevents double blanks after a separator.
      if (!words.empty() && words.back() != ' ') words += ' ';
      words += static_cast<char>(c - 'A' + 'a');
    } else {
      words += c;
    }
  }
  return words.empty() ? group : fmt::format("{}: {}", group, words);
}

}  // namespace kavro::shell::draw
