/*
 * Drives a single text field through keys, typed text, pastes and line moves, then checks the text
 * and cursor left behind. Cases are written as one string with the cursor marked in it; field
 * turns that into a TextField and marked turns the result back, so both are compared at once. The
 * cursor is a byte offset, while limits and columns count characters and drawing counts cells,
 * which is why many cases mix one-, two- and three-byte characters. The Edit result tells a key
 * the field took from one it left alone.
 */
#include "view_contract/widgets/text_field.hpp"

#include <gtest/gtest.h>
#include "support/keys.hpp"

namespace kavro::view_contract::widgets {
namespace {

namespace tui = platform::tui;

using kavro::test::key;
// "|" marks the cursor.
TextField field(std::string_view marked, FieldOptions options = {.limit = 100}) {
  // The string must hold one "|": without it, at would be npos, and npos + 1 wraps to 0. The text
  // is not cut to the limit here.
  const std::size_t at = marked.find('|');
  return TextField{std::string(marked.substr(0, at)) + std::string(marked.substr(at + 1)), at, options};
}
std::string marked(const TextField& f) { return f.text.substr(0, f.cursor) + "|" + f.text.substr(f.cursor); }

// Names instead of enum values, so that a failed comparison can be read.
const char* edit_name(Edit e) {
  switch (e) {
    case Edit::Ignored: return "ignored";
    case Edit::Unchanged: return "unchanged";
    case Edit::Moved: return "moved";
    case Edit::Changed: return "changed";
  }
  return "?";
}

// Unchanged and Ignored both leave the field as it was but differ in meaning: Backspace at the
// start is an editing key with nothing to do, while Enter, Tab and Up are not the field's keys.
// Control accepts a letter in either case, yet Ctrl+U with Shift held is ignored.
TEST(TextField, KeysEveryFieldShares) {
  struct Case {
    const char* before;
    tui::KeyEvent key;
    const char* after;
    Edit edit;
  };
  const Case cases[] = {
      {"ab|cd", key(tui::Key::Backspace), "a|cd", Edit::Changed},
      {"|abcd", key(tui::Key::Backspace), "|abcd", Edit::Unchanged},
      {"ab|cd", key(tui::Key::Delete), "ab|d", Edit::Changed},
      {"abcd|", key(tui::Key::Delete), "abcd|", Edit::Unchanged},
      {"ab|cd", key(tui::Key::Left), "a|bcd", Edit::Moved},
      {"|abcd", key(tui::Key::Left), "|abcd", Edit::Unchanged},
      {"ab|cd", key(U'h', tui::key_mod::CONTROL), "a|bcd", Edit::Moved},
      {"ab|cd", key(U'L', tui::key_mod::CONTROL), "abc|d", Edit::Moved},
      {"ab|cd", key(tui::Key::Home), "|abcd", Edit::Moved},
      {"ab|cd", key(tui::Key::End), "abcd|", Edit::Moved},
      {"ab|cd", key(U'u', tui::key_mod::CONTROL), "|", Edit::Changed},  // the whole field, text after the cursor too
      {"ab|cd", key(U'u', tui::key_mod::CONTROL | tui::key_mod::SHIFT), "ab|cd", Edit::Ignored},
      {"one two|", key(U'w', tui::key_mod::CONTROL), "one |", Edit::Changed},
      {"foo-bar|", key(U'w', tui::key_mod::CONTROL), "foo-|", Edit::Changed},  // words are letters and digits
      {"ab|cd", key(U'x', tui::key_mod::ALT), "ab|cd", Edit::Ignored},
      {"ab|cd", key(U'q', tui::key_mod::CONTROL), "ab|cd", Edit::Ignored},
      {"ab|cd", key(U'Q', tui::key_mod::SHIFT), "abQ|cd", Edit::Changed},
      {"ab|cd", key(U'\u00e9'), "ab\u00e9|cd", Edit::Changed},
      {"ab|cd", key(U'\x1b'), "ab|cd", Edit::Ignored},
      {"ab|cd", key(tui::Key::Enter), "ab|cd", Edit::Ignored},
      {"ab|cd", key(tui::Key::Tab), "ab|cd", Edit::Ignored},
      {"ab|cd", key(tui::Key::Up), "ab|cd", Edit::Ignored},
      {"ab|cd", key(U'x', tui::key_mod::NONE, tui::KeyEventKind::Release), "ab|cd",
       Edit::Ignored},
      // Whole characters, never bytes of one.
      {"a\u00e9|\u6f22b", key(tui::Key::Backspace), "a|\u6f22b", Edit::Changed},
      {"a|\u6f22b", key(tui::Key::Delete), "a|b", Edit::Changed},
      {"a|\u6f22b", key(tui::Key::Right), "a\u6f22|b", Edit::Moved},
  };
  for (const Case& c : cases) {
    TextField f = field(c.before);
    EXPECT_STREQ(edit_name(f.edit(c.key)), edit_name(c.edit)) << c.before << " -> " << c.after;
    EXPECT_EQ(marked(f), c.after) << c.before;
  }
}

// The default clears "ab|cd" to nothing; BeforeCursor removes only "ab" and leaves the cursor at
// the start.
TEST(TextField, CtrlUFollowsTheClearRule) {
  TextField whole = field("ab|cd");
  whole.edit(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(marked(whole), "|");
  TextField before = field("ab|cd", {.limit = 100, .ctrl_u = ClearRule::BeforeCursor});
  before.edit(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(marked(before), "|cd");
}

// Room is the limit less the characters already held: with 4 of 7 used, "12345" gives up only
// "123". Control characters go first, including the two-byte U+0085, and insert returns false when
// nothing is left to put in.
TEST(TextField, TypingAndPastesStopAtTheLimit) {
  struct Case {
    const char* before;
    std::size_t limit;
    std::string typed;
    const char* after;
    bool inserted;
  };
  const Case cases[] = {
      {"ab|cd", 7, "12345", "ab123|cd", true},  // only as many as the limit leaves room for
      {"abc|", 3, "d", "abc|", false},          // a full field takes nothing
      {"|", 2, "\u6f22\u5b57\u3042", "\u6f22\u5b57|", true},  // the limit counts characters, not bytes
      {"a|", 5, "\x1b\x7f\xc2\x85", "a|", false},             // nothing left once controls go
  };
  for (const Case& c : cases) {
    TextField f = field(c.before, {.limit = c.limit});
    EXPECT_EQ(f.insert(c.typed), c.inserted) << c.typed;
    EXPECT_EQ(marked(f), c.after) << c.typed;
  }
  TextField full = field("abc|", {.limit = 3});
  // Unchanged, not Ignored: a printable character is still the field's key when there is no room
  // for it.
  EXPECT_STREQ(edit_name(full.edit(key(U'd'))), "unchanged") << "a full field takes no more";
}

// Drop removes breaks and tabs along with other controls, but only the escape character of
// "\x1b[1m" goes and "[1m" stays as text. Keep turns a tab into a space and both CRLF and a lone
// CR into one line feed, so "\r\r\n" becomes two.
TEST(TextField, PastesByTheLineBreakRule) {
  struct Case {
    LineBreaks breaks;
    const char* pasted;
    std::size_t limit;
    const char* after;
  };
  const Case cases[] = {
      {LineBreaks::Drop, "a\r\nb\tc\x1b[1m\xc2\x85", 100, "ababc[1m|cd"},
      {LineBreaks::Keep, "a\r\nb\tc\x1b\rd\ne", 100, "aba\nb c\nd\ne|cd"},
      {LineBreaks::Keep, "x\r\r\ny", 100, "abx\n\ny|cd"},
      {LineBreaks::Keep, "\n\n", 4, "ab|cd"},  // a full field takes nothing
  };
  for (const Case& c : cases) {
    TextField f = field("ab|cd", {.limit = c.limit, .breaks = c.breaks});
    const Edit e = f.handle(tui::Paste{c.pasted});
    EXPECT_EQ(marked(f), c.after) << c.pasted;
    // Inserted text lands before the cursor, so an unmoved mark means that nothing went in.
    EXPECT_STREQ(edit_name(e), marked(f) == "ab|cd" ? "unchanged" : "changed") << c.pasted;
  }
}

// The column is counted in characters from the start of the cursor's line and held to the length
// of the target line: column 6 lands at the end of "kl", column 2. Moving on from there uses 2.
// With no line in that direction the cursor stays put rather than going to the line's start or
// end.
TEST(TextField, MoveLineKeepsTheColumnWhereTheLineAllows) {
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

// with keeps all six characters despite the limit of 3, whereas replace cuts four characters to
// three. Both leave the cursor at the end.
TEST(TextField, LoadedTextsStayWholeAndChosenOnesAreCut) {
  // A loaded record longer than the limit is kept: cutting it would lose data on a save.
  const TextField loaded = TextField::with("abcdef", {.limit = 3});
  EXPECT_EQ(marked(loaded), "abcdef|");
  TextField chosen = field("x|", {.limit = 3});
  chosen.replace("\u6f22\u5b57\u3042\u3044");
  EXPECT_EQ(marked(chosen), "\u6f22\u5b57\u3042|");
}

// Each stray continuation byte counts as one step: left goes from 3 to 2, then backspace removes
// the single byte before the cursor.
TEST(TextField, StepsOverBytesThatAreNotUtf8) {
  // A text set by the owner need not be UTF-8; the cursor still moves and deletes.
  TextField f = field("a\x80\x80|");
  EXPECT_TRUE(f.left());
  EXPECT_EQ(f.cursor, 2u);
  EXPECT_TRUE(f.backspace());
  EXPECT_EQ(f.text, "a\x80");
  // This lead byte announces four bytes but stands alone, so the step must stop at the end of the
  // text.
  TextField lead = field("|\xF0");
  EXPECT_TRUE(lead.right());
  EXPECT_EQ(lead.cursor, 1u);
}

// Four characters in five bytes give four stars, and the cursor at byte 4 sits at cell 3. Stars
// made per byte would reveal which characters are not ASCII.
TEST(TextField, MaskedFieldsShowAndPlaceTheCursorByCharacter) {
  TextField f = field("p\u00e4s|s", {.limit = 100, .masked = true});
  EXPECT_EQ(f.shown(), "****");
  EXPECT_EQ(f.cursor_cells(), 3u);
  const auto spans = cursor_spans(f, tui::Style{}, tui::Style{}.with(tui::Modifier::BOLD));
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].content, "***");
  EXPECT_EQ(spans[1].content, "*");
  EXPECT_EQ(spans[2].content, "");
}

// The spans are always three, empty ones included, so they can be read by position. At the end of
// the text the middle one is a space, which gives the cursor's style a cell to show on.
TEST(TextField, CursorSpansShowTheCharacterUnderTheCursor) {
  struct Case {
    const char* marked_text;
    const char* before;
    const char* at;
    const char* after;
  };
  const Case cases[] = {
      {"ab|\u6f22d", "ab", "\u6f22", "d"},
      {"abc|", "abc", " ", ""},  // at the end, a blank cell
      {"|", "", " ", ""},
  };
  for (const Case& c : cases) {
    const auto spans = cursor_spans(field(c.marked_text), tui::Style{}, tui::Style{});
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].content, c.before) << c.marked_text;
    EXPECT_EQ(spans[1].content, c.at) << c.marked_text;
    EXPECT_EQ(spans[2].content, c.after) << c.marked_text;
  }
  // The cursor is at byte 6, after two characters; neither number would place it correctly on
  // screen.
  EXPECT_EQ(field("\u65e5\u672c|").cursor_cells(), 4u) << "wide characters take two cells";
}

}  // namespace
}  // namespace kavro::view_contract::widgets
