/*
 * Tests the text field of the job dialogs by itself: moving between lines, pasting and single
 * keys. A case is written as text with a bar for the cursor; field turns it into a TextField, one
 * call changes that, and marked turns it back, so text and cursor are compared in a single string.
 */
#include "apps/jobs/text_edit.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::jobs {
namespace {

namespace tui = platform::tui;

// Returns the bare KeyEvent, which is what handle_key takes.
tui::KeyEvent key(tui::Key k, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = k;
  e.modifiers = mods;
  return e;
}
tui::KeyEvent ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  tui::KeyEvent e;
  e.code.key = tui::Key::Char;
  e.code.ch = c;
  e.modifiers = mods;
  return e;
}

// "|" marks the cursor in both texts.
TextField field(std::string_view marked, std::size_t limit = 100) {
  TextField f{.limit = limit};
  // The bar must be there: without it find gives npos, npos + 1 wraps to 0, and the text would be
  // doubled with the cursor far outside it.
  const std::size_t at = marked.find('|');
  f.text = std::string(marked.substr(0, at)) + std::string(marked.substr(at + 1));
  f.cursor = at;
  return f;
}
// The cursor is a byte offset into the UTF-8 text, so it must lie between characters for both
// halves to stay whole.
std::string marked(const TextField& f) { return f.text.substr(0, f.cursor) + "|" + f.text.substr(f.cursor); }

TEST(JobsTextField, MoveLineKeepsTheColumnWhereTheLineAllows) {
  // The column is taken from where the cursor is now, not remembered. From column 6 a step down
  // lands at the end of "kl", column 2, and the next step goes to column 2 of the third line, not
  // back to 6.
  struct Case {
    const char* before;
    int step;
    const char* after;
  };
  for (const Case& c : std::vector<Case>{
           {"abcdef|ghij\nkl\nmnopqrst", 1, "abcdefghij\nkl|\nmnopqrst"},  // a short line: its end
           {"abcdefghij\nkl|\nmnopqrst", 1, "abcdefghij\nkl\nmn|opqrst"},
           {"abcdefghij\nkl\nmn|opqrst", -1, "abcdefghij\nkl|\nmnopqrst"},
           {"abcdefghij\nkl|\nmnopqrst", -1, "ab|cdefghij\nkl\nmnopqrst"},
           {"ab|c\nxyz", -1, "ab|c\nxyz"},      // the first line: nothing above
           {"abc\nx|yz", 1, "abc\nx|yz"},       // the last line: nothing below
           {"abc|\n\nxyz", 1, "abc\n|\nxyz"},   // onto an empty line: its start
           {"|\nabc", 1, "\n|abc"},
           {"\n|abc", -1, "|\nabc"},
           {"日本語|\nab", 1, "日本語\nab|"},     // columns in characters, not bytes
           {"ab\n日本|語", -1, "ab|\n日本語"},
       }) {
    TextField f = field(c.before);
    f.move_line(c.step);
    EXPECT_EQ(marked(f), c.after) << c.before << " step " << c.step;
  }
}

TEST(JobsTextField, PastesOneLineAndMultiLine) {
  // A one-line field drops line breaks, tabs and other control characters, the two-byte U+0085
  // included. A multi-line one turns a tab into a space and makes one newline of CRLF or of a lone
  // CR, so "\r\r\n" gives two.
  struct Case {
    bool multiline;
    const char* pasted;
    std::size_t limit;
    const char* after;
  };
  for (const Case& c : std::vector<Case>{
           {false, "a\r\nb\tc\x1b[1m\xc2\x85", 100, "ababc[1m|cd"},
           {true, "a\r\nb\tc\x1b\rd\ne", 100, "aba\nb c\nd\ne|cd"},
           {true, "x\r\r\ny", 100, "abx\n\ny|cd"},
           {false, "12345", 7, "ab123|cd"},  // only as many as the limit leaves room for
           {true, "\n\n", 4, "ab|cd"},       // a full field takes nothing
       }) {
    // The four characters already there count towards the limit: with 7 there is room for "123"
    // out of "12345".
    TextField f = field("ab|cd", c.limit);
    if (c.multiline) {
      f.insert_multiline(c.pasted);
    } else {
      f.insert_line(c.pasted);
    }
    EXPECT_EQ(marked(f), c.after) << c.pasted;
  }
}

TEST(JobsTextField, KeysOfTheJobDialogFields) {
  // Ctrl+H and Ctrl+L move like the arrows, in either case of the letter as the L shows. Shift
  // still types, while Alt and an unused Ctrl letter do not; Enter and Tab change nothing here.
  struct Case {
    tui::KeyEvent key;
    const char* after;
  };
  for (const Case& c : std::vector<Case>{
           {key(tui::Key::Backspace), "a|cd"},
           {key(tui::Key::Delete), "ab|d"},
           {key(tui::Key::Left), "a|bcd"},
           {ch(U'h', tui::key_mod::CONTROL), "a|bcd"},
           {ch(U'L', tui::key_mod::CONTROL), "abc|d"},
           {key(tui::Key::Home), "|abcd"},
           {key(tui::Key::End), "abcd|"},
           {ch(U'u', tui::key_mod::CONTROL), "|"},  // the whole field, text after the cursor too
           {ch(U'w', tui::key_mod::CONTROL), "ab|cd"},
           {ch(U'x', tui::key_mod::ALT), "ab|cd"},
           {ch(U'Q', tui::key_mod::SHIFT), "abQ|cd"},
           {key(tui::Key::Enter), "ab|cd"},
           {key(tui::Key::Tab), "ab|cd"},
       }) {
    TextField f = field("ab|cd");
    f.handle_key(c.key);
    EXPECT_EQ(marked(f), c.after) << c.after;
  }
  TextField full = field("abc|", 3);
  full.handle_key(ch(U'd'));
  EXPECT_EQ(marked(full), "abc|") << "a full field takes no more";
}

}  // namespace
}  // namespace kavro::apps::jobs
