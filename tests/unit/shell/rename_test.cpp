/*
 * Sends keys to a RenamePrompt, whose handle_key returns the new title when Enter confirms a text
 * that is not empty.
 */
#include "shell/rename.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::shell::rename {
namespace {

namespace tui = platform::tui;

using kavro::test::key;
TEST(RenamePrompt, OnlyLowerCaseLettersDigitsDashAndSlash) {
  RenamePrompt p;
  p.open_with("");
  // Of these nine keys b, dash, d, slash and 7 are kept, the dash even with Shift. The capitals,
  // Ctrl+E and the blank are dropped.
  for (tui::KeyEvent e : {key(U'A', tui::key_mod::SHIFT), key(U'b'), key(U'-', tui::key_mod::SHIFT), key(U'C'), key(U'd'),
                          key(U'e', tui::key_mod::CONTROL), key(U'/'), key(U'7'), key(U' ')}) {
    p.handle_key(e);
  }
  EXPECT_EQ(p.text, "b-d/7");
}

TEST(RenamePrompt, EnterOnEmptyStaysOpenElseConfirms) {
  RenamePrompt p;
  p.open_with("");
  EXPECT_EQ(p.handle_key(key(tui::Key::Enter)), std::nullopt);
  EXPECT_TRUE(p.open);
  p.open_with("jobs");
  // The cursor starts behind the text. Left puts it before the s, Backspace removes the b and x
  // takes its place: "jobs", "jos", "joxs".
  EXPECT_EQ(p.cursor, 4u);
  p.handle_key(key(tui::Key::Left));
  p.handle_key(key(tui::Key::Backspace));
  p.handle_key(key(U'x'));
  EXPECT_EQ(p.handle_key(key(tui::Key::Enter)), "joxs");
  EXPECT_FALSE(p.open);
}

TEST(RenamePrompt, EscClosesWithoutTitle) {
  RenamePrompt p;
  p.open_with("a");
  EXPECT_EQ(p.handle_key(key(tui::Key::Esc)), std::nullopt);
  EXPECT_FALSE(p.open);
}

}  // namespace
}  // namespace kavro::shell::rename
