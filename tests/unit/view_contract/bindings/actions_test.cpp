/*
 * Checks how command text such as "nav::down" becomes an Action, and which exact message comes
 * back when it does not. The first test walks the whole action table, and the others cover
 * spellings, errors and the window number that switchWindow takes in parentheses.
 * strip_switch_window is also tested alone, as it removes the leading "switchWindow(" and leaves
 * the rest of the text as it was.
 */
#include "view_contract/bindings/actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::view_contract::bindings {
namespace {

TEST(ParseAction, EveryTableRowRoundTrips) {
  // A new action changes this count, and with it the ids that BindingMatch uses for pending and no
  // match.
  ASSERT_EQ(action_table().size(), 69u);
  for (std::size_t i = 0; i < action_table().size(); ++i) {
    const ActionInfo& info = action_table()[i];
    // The rows must stand in the order of the enum, so that an id is also the index of its row.
    ASSERT_EQ(static_cast<std::size_t>(info.id), i);
    // The bare name is an error for this action, since it needs a window number.
    if (info.id == ActionId::SwitchWindow) continue;
    std::string text = std::string(info.ns) + "::" + std::string(info.name);
    auto got = parse_action(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, (Action{info.id, 0})) << text;
  }
}

TEST(ParseAction, Spellings) {
  EXPECT_EQ(*parse_action("computer::tag"), (Action{ActionId::ResourceTag, 0}));
  // Two namespaces lead to the same action, so the namespace alone does not tell which ActionId
  // comes out.
  EXPECT_EQ(*parse_action("resource::tag"), (Action{ActionId::ResourceTag, 0}));
  EXPECT_EQ(*parse_action("shell::refresh"), (Action{ActionId::Refresh, 0}));
  EXPECT_FALSE(parse_action("nav::refresh").has_value());
  EXPECT_TRUE(parse_action("shell::closeWindow")->run_by_shell());
  EXPECT_TRUE(parse_action("shell::shiftWindowRight")->run_by_shell());
  EXPECT_FALSE(parse_action("shell::refresh")->run_by_shell());
}

TEST(ParseAction, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A single colon does not separate, so "shell:closeWindow" counts as having no command. Names
  // are compared with case, and unknown commands are quoted in full. In the last row the digits
  // overflow before the x is reached, so the message is about size and not about the invalid
  // digit.
  for (auto [text, error] : std::vector<Case>{
           {"", "Missing command after ''"},
           {"shell", "Missing command after 'shell'"},
           {"shell:closeWindow", "Missing command after 'shell:closeWindow'"},
           {"Shell::closeWindow", "Unknown shell command: Shell::closeWindow"},
           {"shell::CloseWindow", "Unknown shell command: shell::CloseWindow"},
           {"bogus::up", "Unknown shell command: bogus::up"},
           {"nav::up::down", "Unknown shell command: nav::up::down"},
           {"shell::switchWindow", "Unknown shell command: shell::switchWindow"},
           {"shell::switchWindow(", "Unknown shell command: shell::switchWindow("},
           {"nav::switchWindow(1)", "Unknown shell command: nav::switchWindow(1)"},
           {"shell::switchWindow()", "Invalid window number: cannot parse integer from empty string"},
           {"shell::switchWindow(-1)", "Invalid window number: invalid digit found in string"},
           {"shell::switchWindow(x1)", "Invalid window number: invalid digit found in string"},
           {"shell::switchWindow(+)", "Invalid window number: invalid digit found in string"},
           {"shell::switchWindow( 1)", "Invalid window number: invalid digit found in string"},
           {"shell::switchWindow(99999999999999999999)", "Invalid window number: number too large to fit in target type"},
           {"shell::switchWindow(99999999999999999999x)", "Invalid window number: number too large to fit in target type"},
       }) {
    auto got = parse_action(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(ParseAction, SwitchWindowNumbers) {
  struct Case {
    const char* text;
    std::size_t window;
  };
  // A leading plus and leading zeros are accepted, and closing parentheses at the end are dropped
  // however many there are: "12)))" gives 12. The last row is the largest 64-bit value, 2^64 - 1,
  // which must still fit.
  for (auto [text, window] : std::vector<Case>{
           {"shell::switchWindow(3)", 3},
           {"shell::switchWindow(0)", 0},
           {"shell::switchWindow(+7)", 7},
           {"shell::switchWindow(007)", 7},
           {"shell::switchWindow(12)))", 12},
           {"shell::switchWindow(switchWindow(4))", 4},
           {"shell::switchWindow(18446744073709551615)", 18446744073709551615ULL},
       }) {
    auto got = parse_action(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, (Action{ActionId::SwitchWindow, window})) << text;
  }
}

TEST(StripSwitchWindow, RemovesEveryLeadingRepetition) {
  // Only the front is cut. Both prefixes go, while the two closing parentheses stay for the caller
  // to deal with.
  EXPECT_EQ(strip_switch_window("switchWindow(switchWindow(2))"), "2))");
  EXPECT_EQ(strip_switch_window("switchWindow(2)"), "2)");
  EXPECT_EQ(strip_switch_window("nextWindow"), "nextWindow");
  EXPECT_EQ(strip_switch_window(""), "");
}

}  // namespace
}  // namespace kavro::view_contract::bindings
