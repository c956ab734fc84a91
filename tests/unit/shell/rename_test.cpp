#include "shell/rename.hpp"

#include <gtest/gtest.h>

#include "shell/shell_keys.hpp"

namespace kavro::shell::rename {
namespace {

namespace tui = platform::tui;

using keys::ch;
using keys::k;

TEST(RenamePrompt, OnlyLowerCaseLettersDigitsDashAndSlash) {
  RenamePrompt p;
  p.open_with("");
  for (tui::KeyEvent e : {ch(U'A', tui::key_mod::SHIFT), ch(U'b'), ch(U'-', tui::key_mod::SHIFT), ch(U'C'), ch(U'd'),
                          ch(U'e', tui::key_mod::CONTROL), ch(U'/'), ch(U'7'), ch(U' ')}) {
    p.handle_key(e);
  }
  EXPECT_EQ(p.text, "b-d/7");
}

TEST(RenamePrompt, EnterOnEmptyStaysOpenElseConfirms) {
  RenamePrompt p;
  p.open_with("");
  EXPECT_EQ(p.handle_key(k(tui::Key::Enter)), std::nullopt);
  EXPECT_TRUE(p.open);
  p.open_with("jobs");
  EXPECT_EQ(p.cursor, 4u);
  p.handle_key(k(tui::Key::Left));
  p.handle_key(k(tui::Key::Backspace));
  p.handle_key(ch(U'x'));
  EXPECT_EQ(p.handle_key(k(tui::Key::Enter)), "joxs");
  EXPECT_FALSE(p.open);
}

TEST(RenamePrompt, EscClosesWithoutTitle) {
  RenamePrompt p;
  p.open_with("a");
  EXPECT_EQ(p.handle_key(k(tui::Key::Esc)), std::nullopt);
  EXPECT_FALSE(p.open);
}

}  // namespace
}  // namespace kavro::shell::rename
