/*
 * Pins the spelling and the order of the names shown for binding contexts and actions. The action
 * test expands add_names_of_kind for each alternative of the ExplorerAction variant, and each
 * expansion appends its names to one shared vector. That vector is then compared with a literal
 * list, so a reordered enum, a reordered variant and a changed spelling all show up in the same
 * comparison.
 */
#include "apps/explorer/worker/bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kavro::apps::explorer::worker::bindings {
namespace {

TEST(ExplorerBindingNames, ContextsInOrder) {
  std::vector<std::string_view> names;
  for (BindingContext context : kBindingContexts) names.push_back(display_name(context));
  EXPECT_EQ(names, (std::vector<std::string_view>{"Browse", "Input", "Log", "View"}));
}

// Every action of one kind, its sub-actions in enum order (mail and view once per
// mail action and open type).
template <std::size_t Kind>
void add_names_of_kind(std::vector<std::string>& names) {
  using T = std::variant_alternative_t<Kind, ExplorerAction>;
  // The number of names drives the loops below and each index is cast straight to the enum, so the
  // name list has to line up with enum values that count up from 0.
  const auto subs = sub_action_names(Kind);
  // These two have no sub-action, so the variant is built by index and gives a single one-word
  // name.
  if constexpr (std::is_same_v<T, Quit> || std::is_same_v<T, Restart>) {
    names.push_back(action_name(ExplorerAction{std::in_place_index<Kind>}));
  } else if constexpr (std::is_same_v<T, InputAction>) {
    for (std::size_t i = 0; i < subs.size(); ++i) names.push_back(action_name(InputAction{static_cast<InputOp>(i)}));
  } else if constexpr (std::is_same_v<T, SelectionAction>) {
    for (std::size_t i = 0; i < subs.size(); ++i) {
      const auto op = static_cast<SelectionOp>(i);
      if (op == SelectionOp::Mail) {
        for (std::size_t j = 0; j < mail_action_names().size(); ++j) {
          names.push_back(action_name(SelectionAction{op, static_cast<MailAction>(j)}));
        }
      } else if (op == SelectionOp::View) {
        for (std::size_t j = 0; j < open_type_names().size(); ++j) {
          // MailAction::Send only fills the position before the open type; the expected view
          // names, such as selection::view::ansi, carry no trace of it.
          names.push_back(action_name(SelectionAction{op, MailAction::Send, static_cast<OpenType>(j)}));
        }
      } else {
        names.push_back(action_name(SelectionAction{op}));
      }
    }
  } else {
    // The alternatives left are plain enums, so casting the index to T already gives the value to
    // store in the variant.
    for (std::size_t i = 0; i < subs.size(); ++i) names.push_back(action_name(ExplorerAction{static_cast<T>(i)}));
  }
}

TEST(ExplorerBindingNames, EveryAction) {
  std::vector<std::string> names;
  // The comma fold runs from left to right over 0 to N-1, which gives the names in variant order.
  // A new alternative is picked up here by itself, and the list below then has to grow at the same
  // place.
  [&]<std::size_t... Kind>(std::index_sequence<Kind...>) {
    (add_names_of_kind<Kind>(names), ...);
  }(std::make_index_sequence<std::variant_size_v<ExplorerAction>>{});

  const std::vector<std::string> want = {
      "config::edit", "config::newProfile", "config::switchProfile", "content::focus", "content::clear",
      "help::show", "focus::next", "focus::prev", "history::show", "history::close", "history::selectRevision",
      "history::restoreRevision", "input::abort", "input::append", "input::backspace", "input::select",
      "input::cursor_left", "input::cursor_right", "input::cursor_word_left", "input::cursor_word_right",
      "input::cursor_start", "input::cursor_end", "input::delete_word_backward", "input::delete_char",
      "input::delete_char_forward", "input::kill_line", "log::cycle_time_fmt", "log::focus", "log::toggle",
      "navigate::up", "navigate::down", "navigate::in", "navigate::out", "navigate::first", "navigate::last",
      "navigate::pageUp", "navigate::pageDown", "navigate::halfPageUp", "navigate::halfPageDown", "search::start",
      "search::next", "search::prev", "selection::abort", "selection::copy", "selection::duplicate",
      "selection::create", "selection::post", "selection::delete", "selection::edit", "selection::log",
      "selection::markSet", "selection::markClear", "selection::markGoto", "selection::options",
      "selection::refresh", "selection::rename", "selection::toggle", "selection::mail::send",
      "selection::mail::test", "selection::view::browser", "selection::view::ansi", "selection::view::text",
      "tree::focus", "tree::toggle", "tree::toggleSystem", "quit", "restart",
  };
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::bindings
