/*
 * Checks the command prompt on two levels: parse turns a finished line into an outcome, and
 * CommandLine edits the text through handle_event. Most events change text, cursor or completion
 * and return nothing; Enter, Esc and Ctrl+C return an outcome. The completion state lives on
 * between Tab presses, so the order of events matters in those tests.
 */
#include "shell/command.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::shell::command {
namespace {

namespace tui = platform::tui;
using Tag = CommandOutcome::Tag;

using kavro::test::key;
// The cursor is a byte offset into text, not a character count, and defaults to the end of the
// text.
CommandLine with(std::string text, std::optional<std::size_t> cursor = std::nullopt) {
  CommandLine line;
  line.open_line();
  line.text = std::move(text);
  line.cursor = cursor.value_or(line.text.size());
  return line;
}

TEST(CommandParse, Table) {
  struct Case {
    std::string_view line;
    Tag tag;
    std::string_view text;
  };
  // Leading colons and then blanks are skipped once, so ":::  Quit  now" is quit, while ": :quit"
  // leaves ":quit" as the unknown word. Command words ignore case and are lowercased in the error,
  // but a window name keeps its case. A name loses a matching pair of quotes; a single quote mark
  // stays part of it.
  const Case cases[] = {
      {":::  Quit  now", Tag::Quit, ""},
      {"   ", Tag::Dismissed, ""},
      {":", Tag::Dismissed, ""},
      {"q", Tag::Quit, ""},
      {"RELOAD", Tag::Reload, ""},
      {"refresh", Tag::Reload, ""},
      {"help me", Tag::Help, ""},
      {"open", Tag::Launcher, ""},
      {"launcher", Tag::Launcher, ""},
      {"close", Tag::Close, ""},
      {"rename My Window", Tag::Rename, "My Window"},
      {"rename 'a b'", Tag::Rename, "a b"},
      {"rename", Tag::Error, "rename requires a window name"},
      {"rename \"\"", Tag::Error, "rename requires a window name"},
      {"rename \"x", Tag::Rename, "\"x"},
      {"frobnicate now", Tag::Error, "Unknown command: frobnicate"},
      {"FROBNICATE", Tag::Error, "Unknown command: frobnicate"},
      {": :quit", Tag::Error, "Unknown command: :quit"},
  };
  for (const auto& c : cases) {
    const CommandOutcome got = parse(c.line);
    EXPECT_EQ(got.tag, c.tag) << c.line;
    EXPECT_EQ(got.text, c.text) << c.line;
  }
}

// A failed command keeps the prompt open with the text as typed, so it can be corrected. A valid
// one closes the prompt and empties it.
TEST(CommandLineKeys, EnterWithErrorStaysOpenWithText) {
  CommandLine line = with("FROBNICATE");
  auto out = line.handle_event(key(tui::Key::Enter));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tag, Tag::Error);
  EXPECT_TRUE(line.open);
  EXPECT_EQ(line.text, "FROBNICATE");

  line = with("quit");
  out = line.handle_event(key(tui::Key::Enter));
  EXPECT_EQ(out->tag, Tag::Quit);
  EXPECT_FALSE(line.open);
  EXPECT_EQ(line.text, "");
}

TEST(CommandLineKeys, EscAndCtrlCDismiss) {
  for (const tui::KeyEvent& e : {key(tui::Key::Esc), key(U'c', tui::key_mod::CONTROL)}) {
    CommandLine line = with("abc");
    auto out = line.handle_event(e);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->tag, Tag::Dismissed);
    EXPECT_FALSE(line.open);
  }
}

TEST(CommandLineKeys, EditingKeys) {
  // é takes two bytes in UTF-8, so the cursor after "hé" is 3. Backspace has to remove both bytes
  // and land on 1, or half a character would remain.
  CommandLine line = with("héllo", 3);  // after "hé"
  line.handle_event(key(tui::Key::Backspace));
  EXPECT_EQ(line.text, "hllo");
  EXPECT_EQ(line.cursor, 1u);
  line.handle_event(key(U'd', tui::key_mod::CONTROL));
  EXPECT_EQ(line.text, "hlo");
  line.handle_event(key(U'e', tui::key_mod::CONTROL));
  EXPECT_EQ(line.cursor, 3u);
  // From the end at 3, Ctrl+B steps back to 2, and Ctrl+K then cuts the "o" after the cursor.
  line.handle_event(key(U'b', tui::key_mod::CONTROL));
  line.handle_event(key(U'k', tui::key_mod::CONTROL));
  EXPECT_EQ(line.text, "hl");
  line.handle_event(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(line.text, "");
  EXPECT_EQ(line.cursor, 0u);
  line.handle_event(key(U'X', tui::key_mod::SHIFT));
  // Neither a character with ALT nor a control character is inserted, so X from the line before
  // stays alone.
  line.handle_event(key(U'y', tui::key_mod::ALT));
  line.handle_event(key(U'\x01'));
  EXPECT_EQ(line.text, "X");
  EXPECT_EQ(line.handle_event(key(U'z', tui::key_mod::NONE)), std::nullopt);
  line.handle_event(key(tui::KeyCode::character(U'q'), 0, tui::KeyEventKind::Release));
  EXPECT_EQ(line.text, "Xz");
}

TEST(CommandLineKeys, CtrlWDeletesTheWordBefore) {
  CommandLine line = with("open  foo  ");
  // The two trailing blanks go together with "foo", but the blanks before the word stay: 11 bytes
  // shrink to 6.
  line.handle_event(key(U'w', tui::key_mod::CONTROL));
  EXPECT_EQ(line.text, "open  ");
  EXPECT_EQ(line.cursor, 6u);
}

TEST(CommandLineKeys, LimitOf256CharactersForTypingAndPaste) {
  CommandLine line = with(std::string(256, 'a'));
  line.handle_event(key(U'b'));
  EXPECT_EQ(line.text.size(), 256u);

  line = with(std::string(250, 'a'));
  // Six places are left. The newline is dropped without using one, and the paste is cut after
  // "123456" rather than refused as a whole.
  line.handle_event(tui::Paste{"1\n2345678910"});
  EXPECT_EQ(line.text, std::string(250, 'a') + "123456");
  EXPECT_EQ(line.cursor, 256u);
}

TEST(CommandCompletion, CyclesForwardAndBackward) {
  CommandLine line = with("re");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "refresh");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "reload");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "rename");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "refresh");
  // Releasing Tab must neither advance nor end the cycle. Had it ended, the next Tab would take
  // "refresh" as a new prefix and stay there instead of moving to "reload".
  line.handle_event(key(tui::KeyCode::of(tui::Key::Tab), 0, tui::KeyEventKind::Release));
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "reload");

  line = with("re");
  // Going backward starts from the last candidate, and Shift+Tab does the same as BackTab.
  line.handle_event(key(tui::Key::BackTab));
  EXPECT_EQ(line.text, "rename");
  line = with("re");
  line.handle_event(key(tui::Key::Tab, tui::key_mod::SHIFT));
  EXPECT_EQ(line.text, "rename");
}

TEST(CommandCompletion, ReplacesTheWholeWordAndKeepsArguments) {
  CommandLine line = with("l  word", 1);
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "launcher  word");
  EXPECT_EQ(line.cursor, 8u);

  // The prefix is the part before the cursor, "re", but the whole word is replaced, so "load" does
  // not stay behind.
  line = with("reload", 2);
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "refresh");

  // With the cursor inside the argument, Tab changes nothing.
  line = with("open arg", 7);
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "open arg");

  // An empty prefix matches every command, so Tab gives the first and BackTab the last, with the
  // colon kept.
  line = with(":");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, ":close");
  line = with(":");
  line.handle_event(key(tui::Key::BackTab));
  EXPECT_EQ(line.text, ":rename");

  line = with("zz");
  line.handle_event(key(tui::Key::Tab));
  EXPECT_EQ(line.text, "zz");
}

TEST(CommandCompletion, OtherKeysEndTheCompletion) {
  CommandLine line = with("re");
  line.handle_event(key(tui::Key::Tab));
  ASSERT_TRUE(line.completion);
  // Up leaves the completed text in place and only drops the cycling state.
  line.handle_event(key(tui::Key::Up));
  EXPECT_FALSE(line.completion);
  line.handle_event(key(tui::Key::Tab));  // fresh prefix "refresh": one candidate
  EXPECT_EQ(line.text, "refresh");
}

}  // namespace
}  // namespace kavro::shell::command
