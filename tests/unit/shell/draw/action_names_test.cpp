/*
 * Checks the readable labels that action_label gives to a sample of actions.
 */
#include "shell/draw/action_names.hpp"

#include <gtest/gtest.h>

namespace kavro::shell::draw {
namespace {

using view_contract::bindings::Action;
using view_contract::bindings::ActionId;

TEST(ActionLabel, Table) {
  EXPECT_EQ(action_label(Action{ActionId::CloseWindow, 0}), "Close window");
  // The action's second field becomes part of this label: 4 gives "Window 4". The other actions
  // are built with 0, and no number shows in their labels.
  EXPECT_EQ(action_label(Action{ActionId::SwitchWindow, 4}), "Window 4");
  EXPECT_EQ(action_label(Action{ActionId::NavFirst, 0}), "Go to top");
  EXPECT_EQ(action_label(Action{ActionId::NavDrill, 0}), "Shift context");
  EXPECT_EQ(action_label(Action{ActionId::ResourceChat, 0}), "Chat with Veltrin");
  EXPECT_EQ(action_label(Action{ActionId::ComputerManage, 0}), "Start, reboot, or shut down computer");
  EXPECT_EQ(action_label(Action{ActionId::PlotLogs, 0}), "View visual-resource log");
}

}  // namespace
}  // namespace kavro::shell::draw
