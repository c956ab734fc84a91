/*
 * Covers a one-line text field from key press to drawn box. handle_event() looks a key up in the
 * binding table, edits the text or moves the cursor, and reports through InputOutcome whether
 * something changed or the caller has to act. The cursor is a byte offset into UTF-8 text, while
 * drawing needs a cell column, so multi-byte and wide characters appear in both the editing and
 * the drawing tests.
 */
#include "apps/explorer/ui/components/text_input.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/config.hpp"
#include "platform/tui/buffer.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::ui::components::input {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
using apps::explorer::worker::bindings::ExplorerBindings;
using Lines = std::vector<std::string>;

// The built-in table plus the two editing actions it leaves unbound.
const ExplorerBindings& table() {
  // Built on the first call and shared afterwards, so a config error is reported in whichever test
  // gets there first. The value_or fallbacks let that test go on after the failed expectation
  // instead of reading a missing value.
  static const ExplorerBindings loaded = [] {
    auto user = services::config::parse_ini_text(
        "[app:tui.bindings.input]\n<F9> = input::delete_char_forward\n<C-x> = input::kill_line\n", "kavro.conf");
    EXPECT_TRUE(user) << user.error();
    auto table = apps::explorer::worker::config::load_app_config(user.value_or(services::config::ConfigFile{}));
    EXPECT_TRUE(table) << table.error();
    return table.value_or(ExplorerBindings{});
  }();
  return loaded;
}

tui::Event press(std::string_view spec) {
  const auto chord = common::key_sequence::parse_key_spec(spec).value().front();
  return key(chord.code, chord.modifiers);
}
tui::Event typed(char32_t ch) { return key(ch); }

// Lets a failed comparison print a word instead of a raw enum value. The switch has no default, so
// compilers that check enum switches can point out a missing case.
const char* outcome_name(InputOutcome o) {
  switch (o) {
    case InputOutcome::Abort: return "abort";
    case InputOutcome::Select: return "select";
    case InputOutcome::Changed: return "changed";
    case InputOutcome::PassOn: return "pass on";
    case InputOutcome::None: return "none";
  }
  return "?";
}

TEST(ExplorerTextInput, EditingKeys) {
  struct Case {
    const char* name;
    std::string text;
    // Counted in bytes and expected to lie on a character boundary: after "a" and é it is 3, not
    // 2.
    std::size_t cursor;
    tui::Event event;
    std::string want_text;
    std::size_t want_cursor;
    // None means the event had no effect here, and PassOn hands the key to the caller. Left at the
    // start and Right at the end pass on, while Backspace at 0 gives None.
    InputOutcome want;
  };
  const std::string e_acute = "\xC3\xA9";          // é, two bytes
  const std::string grin = "\xF0\x9F\x98\x80";     // four bytes
  // A word move to the left skips separators and then the word: in "abc, def" it goes from 8 to 5,
  // then to 0. To the right it skips the word and then the separators, so 0 leads to 5, the start
  // of the next word. Letters and digits of other scripts count as word characters. Killing to the
  // end of the line reports Changed even with nothing to remove, unlike a forward delete there.
  // Pastes lose control characters, including DEL and the two-byte U+0085; the seven bytes left
  // move the cursor from 1 to 8.
  const Case cases[] = {
      {"append at cursor", "ac", 1, typed(U'b'), "abc", 2, InputOutcome::Changed},
      {"append shifted", "", 0, key(U'Q', tui::key_mod::SHIFT), "Q", 1,
       InputOutcome::Changed},
      {"append two-byte", "a", 1, typed(U'\u00E9'), "a" + e_acute, 3, InputOutcome::Changed},
      {"backspace at 0", "abc", 0, press("<Backspace>"), "abc", 0, InputOutcome::None},
      {"backspace two-byte", "a" + e_acute, 3, press("<Backspace>"), "a", 1, InputOutcome::Changed},
      {"delete_char at 0", "abc", 0, press("<C-h>"), "abc", 0, InputOutcome::None},
      {"delete_char mid", "abc", 2, press("<C-h>"), "ac", 1, InputOutcome::Changed},
      {"left at 0 passes on", "abc", 0, press("<Left>"), "abc", 0, InputOutcome::PassOn},
      {"right at end passes on", "abc", 3, press("<Right>"), "abc", 3, InputOutcome::PassOn},
      {"left over two-byte", "a" + e_acute, 3, press("<Left>"), "a" + e_acute, 1, InputOutcome::Changed},
      {"right over four-byte", grin + "x", 0, press("<C-f>"), grin + "x", 4, InputOutcome::Changed},
      {"word left at 0", "abc def", 0, press("<M-b>"), "abc def", 0, InputOutcome::None},
      {"word right at end", "abc def", 7, press("<M-f>"), "abc def", 7, InputOutcome::None},
      {"word left", "abc, def", 8, press("<M-b>"), "abc, def", 5, InputOutcome::Changed},
      {"word left from separators", "abc, def", 5, press("<M-b>"), "abc, def", 0, InputOutcome::Changed},
      {"word right from 0", "abc, def", 0, press("<M-f>"), "abc, def", 5, InputOutcome::Changed},
      {"word right from 5", "abc, def", 5, press("<M-f>"), "abc, def", 8, InputOutcome::Changed},
      {"word over other scripts", "x \u0436\u0436\u0661", 8, press("<M-b>"), "x \u0436\u0436\u0661", 2,
       InputOutcome::Changed},
      {"delete word backward", "abc, def", 8, press("<C-w>"), "abc, ", 5, InputOutcome::Changed},
      {"delete word backward alt", "abc, def", 8, press("<M-Backspace>"), "abc, ", 5, InputOutcome::Changed},
      {"delete word at 0", "abc", 0, press("<C-w>"), "abc", 0, InputOutcome::None},
      {"home at 0", "abc", 0, press("<C-a>"), "abc", 0, InputOutcome::None},
      {"home", "abc", 2, press("<C-a>"), "abc", 0, InputOutcome::Changed},
      {"end at end", "abc", 3, press("<C-e>"), "abc", 3, InputOutcome::None},
      {"end", "abc", 1, press("<C-e>"), "abc", 3, InputOutcome::Changed},
      {"delete forward", "a" + e_acute + "b", 1, press("<F9>"), "ab", 1, InputOutcome::Changed},
      {"delete forward at end", "abc", 3, press("<F9>"), "abc", 3, InputOutcome::None},
      {"kill line", "abcdef", 2, press("<C-x>"), "ab", 2, InputOutcome::Changed},
      {"kill line at end", "abc", 3, press("<C-x>"), "abc", 3, InputOutcome::Changed},
      {"up passes on", "abc", 1, press("<Up>"), "abc", 1, InputOutcome::PassOn},
      {"down passes on empty", "", 0, press("<Down>"), "", 0, InputOutcome::PassOn},
      {"control+j is down", "abc", 3, press("<C-j>"), "abc", 3, InputOutcome::PassOn},
      {"other navigation unused", "abc", 1, press("<Home>"), "abc", 1, InputOutcome::None},
      {"enter submits", "abc", 1, press("<Return>"), "abc", 1, InputOutcome::Select},
      {"esc leaves", "abc", 1, press("<Esc>"), "abc", 1, InputOutcome::Abort},
      {"control+[ leaves", "abc", 1, key(U'[', tui::key_mod::CONTROL), "abc", 1,
       InputOutcome::Abort},
      {"other global action", "abc", 1, press("<F1>"), "abc", 1, InputOutcome::None},
      {"unbound key", "abc", 1, press("<F11>"), "abc", 1, InputOutcome::None},
      {"release", "abc", 1,
       key(U'x', tui::key_mod::NONE, tui::KeyEventKind::Release), "abc", 1,
       InputOutcome::None},
      {"paste drops controls", "<>", 1, tui::Paste{"ab\tcd\nef\x7f\xC2\x85g"}, "<abcdefg>", 8,
       InputOutcome::Changed},
      {"paste of controls only", "x", 1, tui::Paste{"\r\n"}, "x", 1, InputOutcome::None},
      {"paste keeps non-ascii", "", 0, tui::Paste{e_acute}, e_acute, 2, InputOutcome::Changed},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh field, so no text or cursor carries over from the one before.
    TextInput field{"Label", c.text, c.cursor};
    const InputOutcome got = field.handle_event(table().bindings, c.event);
    EXPECT_STREQ(outcome_name(got), outcome_name(c.want)) << c.name;
    EXPECT_EQ(field.text, c.want_text) << c.name;
    EXPECT_EQ(field.cursor, c.want_cursor) << c.name;
  }
}

TEST(ExplorerTextInput, EmptyTableTakesNothing) {
  TextInput field{"Label", "abc", 1};
  EXPECT_EQ(field.handle_event({}, typed(U'x')), InputOutcome::None);
  // A paste does not depend on the bindings, so it is inserted even where a typed letter is
  // refused.
  EXPECT_EQ(field.handle_event({}, tui::Paste{"x"}), InputOutcome::Changed);
  EXPECT_EQ(field.text, "axbc");
}

TEST(ExplorerTextInput, CharacterSteps) {
  // The cursor sits after the two-byte é. prev_boundary() gives an offset, 1, while next_width()
  // gives a length, the four bytes of the next character. At either end of the text the matching
  // call returns nullopt.
  const TextInput mixed{"", "a\xC3\xA9\xF0\x9F\x98\x80", 3};
  EXPECT_EQ(mixed.prev_boundary(), 1u);
  EXPECT_EQ(mixed.next_width(), 4u);
  EXPECT_EQ((TextInput{"", "abc", 0}.prev_boundary()), std::nullopt);
  EXPECT_EQ((TextInput{"", "abc", 3}.next_width()), std::nullopt);
  // A text that is not UTF-8 still lets the cursor move.
  EXPECT_EQ((TextInput{"", "a\x80\x80\x80\x80\x80", 6}.prev_boundary()), 5u);
  // The lead byte announces four bytes but only one is there, so the width stops at the end of the
  // text.
  EXPECT_EQ((TextInput{"", "\xF0", 0}.next_width()), 1u);
}

struct Drawn {
  Lines lines;
  // Stays empty unless rendering placed a cursor in the frame.
  std::optional<tui::Position> cursor;
};

Drawn draw(const TextInput& field, tui::Rect area) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  field.render(frame, area);
  return {tui::to_styled_lines(buf), frame.cursor_position()};
}

TEST(ExplorerTextInput, DrawsFocusedAndUnfocused) {
  TextInput field{"Username:", "alice", 2, true};
  // The box uses three rows and leaves the fourth blank. The cursor column is the border plus two
  // characters, 3.
  Drawn focused = draw(field, {0, 0, 14, 4});
  EXPECT_EQ(focused.lines, (Lines{"{fg=#6482aa}┌Username:───┐",
                                  "{fg=#6482aa}│{}alice       {fg=#6482aa}│",
                                  "{fg=#6482aa}└────────────┘",
                                  "              "}));
  ASSERT_TRUE(focused.cursor);
  EXPECT_EQ(*focused.cursor, (tui::Position{3, 1}));

  field.focused = false;
  field.text = "a much longer name";
  // Eight cells remain inside the borders, so both label and text are cut on the right. The area
  // starts at (2, 1) to show that drawing follows its origin.
  Drawn plain = draw(field, {2, 1, 10, 3});
  EXPECT_EQ(plain.lines, (Lines{"{fg=darkgray}┌Username┐", "{fg=darkgray}│{}a much l{fg=darkgray}│",
                                "{fg=darkgray}└────────┘"}));
  EXPECT_FALSE(plain.cursor);
}

TEST(ExplorerTextInput, MaskedShowsOneStarPerCharacter) {
  // Eight characters, three of them two bytes long.
  TextInput field{"Password:", "p\xC3\xA4ss\xC3\xB6rd\xC3\xBC", 0, true, true};
  // The end is byte 11, yet the column is 1 + 8 = 9, because the mask draws one cell per
  // character.
  field.cursor = field.text.size();
  Drawn end = draw(field, {0, 0, 14, 3});
  EXPECT_EQ(end.lines[1], "{fg=#6482aa}│{}********    {fg=#6482aa}│");
  EXPECT_EQ(end.cursor->x, 9);
  field.cursor = 3;  // after "pä"
  EXPECT_EQ(draw(field, {0, 0, 14, 3}).cursor->x, 3);
}

TEST(ExplorerTextInput, CursorColumnCountsCells) {
  TextInput field{"", "\xE6\x97\xA5\xE6\x9C\xAC", 6, true};  // two wide characters
  // Each character is three bytes and two cells wide, so the column is 1 + 4 = 5; counting bytes
  // would give 7 and counting characters 3.
  EXPECT_EQ(draw(field, {0, 0, 10, 3}).cursor->x, 5);
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::components::input
