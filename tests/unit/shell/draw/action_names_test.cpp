#include "shell/draw/action_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::shell::draw {
namespace {

using bindings::Action;
using bindings::ActionId;

TEST(ActionLabel, Table) {
  EXPECT_EQ(action_label(Action{ActionId::CloseWindow, 0}), "Close window");
  EXPECT_EQ(action_label(Action{ActionId::SwitchWindow, 4}), "Window 4");
  EXPECT_EQ(action_label(Action{ActionId::NavFirst, 0}), "Go to top");
  EXPECT_EQ(action_label(Action{ActionId::NavDrill, 0}), "Shift context");
  EXPECT_EQ(action_label(Action{ActionId::ResourceChat, 0}), "Chat with Veltrin");
  EXPECT_EQ(action_label(Action{ActionId::ComputerManage, 0}), "Start, reboot, or shut down computer");
  EXPECT_EQ(action_label(Action{ActionId::PlotLogs, 0}), "View visual-resource log");
}

TEST(ExplorerContextName, InOrder) {
  enum class Context : std::uint8_t { Browse, Input, Log, View };
  EXPECT_EQ(explorer_context_name(Context::Browse), "Browse");
  EXPECT_EQ(explorer_context_name(Context::Input), "Input");
  EXPECT_EQ(explorer_context_name(Context::Log), "Log");
  EXPECT_EQ(explorer_context_name(Context::View), "View");
  EXPECT_EQ(explorer_context_name(std::size_t{4}), "");
}

TEST(ExplorerActionName, EveryAction) {
  using K = ExplorerActionKind;
  std::vector<std::string> names;
  for (auto kind : {K::Config, K::Content, K::Help, K::Focus, K::History, K::Input, K::Log, K::Navigate, K::Search,
                    K::Selection, K::Tree}) {
    auto subs = explorer_sub_action_names(kind);
    for (std::size_t i = 0; i < subs.size(); ++i) {
      auto sub = static_cast<std::uint8_t>(i);
      if (kind == K::Selection && (sub == kSelectionMail || sub == kSelectionView)) {
        std::size_t n = sub == kSelectionMail ? explorer_mail_action_names().size() : explorer_open_type_names().size();
        for (std::size_t j = 0; j < n; ++j) {
          names.push_back(explorer_action_name({kind, sub, static_cast<std::uint8_t>(j)}));
        }
      } else {
        names.push_back(explorer_action_name({kind, sub, 0}));
      }
    }
  }
  names.push_back(explorer_action_name({K::Quit}));
  names.push_back(explorer_action_name({K::Restart}));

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
}  // namespace kavro::shell::draw
