#include "apps/jobs/run_dialog.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::jobs::run_dialog {
namespace {

namespace tui = platform::tui;
using records::OutputMode;

tui::Event key(tui::Key k, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = k;
  e.modifiers = mods;
  return e;
}
tui::Event ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = tui::Key::Char;
  e.code.ch = c;
  e.modifiers = mods;
  return e;
}
void type(RunDialog& d, std::string_view text) {
  for (char c : text) handle_event(d, ch(static_cast<char32_t>(c)));
}

TEST(RunDialog, QIsTypedOnTextFieldsAndClosesElsewhere) {
  RunDialog d = open("me", "job");
  d.focus = Arguments;
  EXPECT_FALSE(handle_event(d, ch(U'q')).close);
  EXPECT_EQ(d.arguments.text, "q");
  d.focus = RunButton;
  EXPECT_TRUE(handle_event(d, ch(U'q')).close);
  d.focus = Input;
  EXPECT_FALSE(handle_event(d, ch(U'q', tui::key_mod::CONTROL)).close) << "Ctrl+Q reaches the field";
}

TEST(RunDialog, InputsAddedOnLeavingAndRemovedByBackspace) {
  RunDialog d = open("me", "job");
  type(d, "a.csv");
  handle_event(d, key(tui::Key::Tab));
  EXPECT_EQ(d.inputs, (std::vector<std::string>{"a.csv"}));
  EXPECT_TRUE(d.input.text.empty());
  EXPECT_EQ(d.focus, Output);
  handle_event(d, key(tui::Key::BackTab));
  type(d, "a.csv");
  handle_event(d, key(tui::Key::Enter));
  EXPECT_EQ(d.inputs.size(), 1u) << "a path already listed only clears the field";
  EXPECT_TRUE(d.input.text.empty());
  handle_event(d, key(tui::Key::Backspace));
  EXPECT_TRUE(d.inputs.empty());
  for (int i = 0; i < 33; ++i) {
    type(d, std::to_string(i));
    handle_event(d, key(tui::Key::Enter));
  }
  EXPECT_EQ(d.inputs.size(), kMaxInputs);
  EXPECT_EQ(d.input.text, "32") << "a 33rd path stays in the field";
}

TEST(RunDialog, OutputCycleAndIgnoreSkipsDestination) {
  RunDialog d = open("me", "job");
  d.focus = Output;
  handle_event(d, key(tui::Key::Left));
  EXPECT_EQ(d.output, OutputMode::Ignore);
  handle_event(d, key(tui::Key::Tab));
  EXPECT_EQ(d.focus, Arguments);
  handle_event(d, key(tui::Key::BackTab));
  EXPECT_EQ(d.focus, Output);
  handle_event(d, ch(U' '));
  EXPECT_EQ(d.output, OutputMode::Local);
}

TEST(RunDialog, SubmitValidatesInOrder) {
  struct Case {
    OutputMode output;
    std::vector<std::string> inputs;
    const char* destination;
    std::optional<std::string> error;
    std::uint8_t focus;
  };
  const std::vector<Case> cases{
      {OutputMode::Ignore, {}, "", "Add at least one input file", Input},
      {OutputMode::Local, {"a"}, "  ", "Choose a local output file or directory", Destination},
      {OutputMode::Space, {"a"}, "nospace", "Use @owner/space or @owner/space/path", Destination},
      {OutputMode::Space, {"a"}, "@/space", "Use @owner/space or @owner/space/path", Destination},
      {OutputMode::Space, {"a"}, "@ann/space", std::nullopt, RunButton},
      {OutputMode::Local, {"a"}, " out/ ", std::nullopt, RunButton},
  };
  for (const Case& c : cases) {
    RunDialog d = open("me", "job");
    d.output = c.output;
    d.inputs = c.inputs;
    d.destination.replace_text(c.destination);
    d.arguments.replace_text("  -v ");
    d.focus = RunButton;
    auto spec = submit(d);
    EXPECT_EQ(d.error, c.error) << c.destination;
    EXPECT_EQ(d.focus, c.focus) << c.destination;
    EXPECT_EQ(spec.has_value(), !c.error);
    if (spec) {
      EXPECT_TRUE(d.running);
      EXPECT_EQ(spec->args, "-v");
      EXPECT_EQ(spec->name, "job");
    }
  }
}

TEST(RunDialog, RunningIgnoresEverythingAndPasteDropsLineBreaks) {
  RunDialog d = open("me", "job");
  d.running = true;
  EXPECT_FALSE(handle_event(d, key(tui::Key::Esc)).close);
  d.running = false;
  d.focus = Arguments;
  handle_event(d, tui::Paste{"a\nb\x1b[31m"});
  EXPECT_EQ(d.arguments.text, "ab[31m");
}

TEST(RunDialog, WordAndLineDeletion) {
  RunDialog d = open("me", "job");
  d.focus = Arguments;
  type(d, "one two");
  handle_event(d, ch(U'w', tui::key_mod::CONTROL));
  EXPECT_EQ(d.arguments.text, "one ");
  type(d, "three");
  for (int i = 0; i < 3; ++i) handle_event(d, key(tui::Key::Left));
  handle_event(d, ch(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(d.arguments.text, "ree");
  EXPECT_EQ(d.arguments.cursor, 0u);
}

TEST(RunDialog, EnterAfterSuccessCloses) {
  RunDialog d = open("me", "job");
  d.outcome = records::RunOutcome{true, "Ran @me/job"};
  d.focus = Arguments;
  EXPECT_TRUE(handle_event(d, key(tui::Key::Enter)).close);
  d.outcome = records::RunOutcome{true, "Ran @me/job"};
  handle_event(d, ch(U'x'));
  EXPECT_FALSE(d.outcome.has_value()) << "any other key clears the outcome";
}

}  // namespace
}  // namespace kavro::apps::jobs::run_dialog
