/*
 * Checks the text form of key bindings in both directions. parse_key_spec turns a spec into a list
 * of chords or an error message, and format_key_spec writes the chords back in one canonical
 * spelling. The accepted and rejected tables fix the grammar and the exact error texts. The format
 * table parses its input first, so it depends on the parser, while key codes that the parser
 * rejects are built by hand and passed to format_chord.
 */
#include "common/key_sequence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::common::key_sequence {
namespace {

constexpr KeyModifiers S = key_mod::SHIFT;
constexpr KeyModifiers C = key_mod::CONTROL;
constexpr KeyModifiers M = key_mod::ALT;

// Adds no SHIFT for a capital, so expected values have to state it, as in ch('G', S).
KeyChord ch(char32_t c, KeyModifiers m = key_mod::NONE) { return KeyChord::key(KeyCode::character(c), m); }
KeyChord named(Key k, KeyModifiers m = key_mod::NONE) { return KeyChord::key(KeyCode::of(k), m); }
KeyChord fn(std::uint8_t n, KeyModifiers m = key_mod::NONE) { return KeyChord::key(KeyCode::function(n), m); }

TEST(ParseKeySpec, Accepted) {
  struct Case {
    const char* text;
    KeySpec spec;
  };
  // A capital brings SHIFT with it, but <S-a> keeps the lower-case a and adds SHIFT. Modifiers may
  // come in any order or twice. BackTab is fixed to SHIFT and Char to no modifier, whatever stands
  // before them; for BackTab even unknown prefixes such as x-y- are ignored. Key names match in
  // any case, and <f> without digits is the plain letter.
  const std::vector<Case> cases = {
      {"j", {ch('j')}},
      {"G", {ch('G', S)}},
      {"{", {ch('{')}},
      {">", {ch('>')}},
      {"-", {ch('-')}},
      {" ", {ch(' ')}},
      {"gg", {ch('g'), ch('g')}},
      {"gT", {ch('g'), ch('T', S)}},
      {"m<Char>", {ch('m'), KeyChord::any_char()}},
      {"<C-c>", {ch('c', C)}},
      {"<C-S-p>", {ch('p', C | S)}},
      {"<S-C-p>", {ch('p', C | S)}},
      {"<C-C-c>", {ch('c', C)}},
      {"<M-b>", {ch('b', M)}},
      {"<M-Backspace>", {named(Key::Backspace, M)}},
      {"<C-A>", {ch('A', C | S)}},
      {"<S-a>", {ch('a', S)}},
      {"<S-Return>", {named(Key::Enter, S)}},
      {"<Return>", {named(Key::Enter)}},
      {"<RETURN>", {named(Key::Enter)}},
      {"<return>", {named(Key::Enter)}},
      {"<Esc>", {named(Key::Esc)}},
      {"<Tab>", {named(Key::Tab)}},
      {"<BackTab>", {named(Key::BackTab, S)}},
      {"<C-BackTab>", {named(Key::BackTab, S)}},
      {"<x-y-BackTab>", {named(Key::BackTab, S)}},
      {"<Space>", {ch(' ')}},
      {"<Colon>", {ch(':')}},
      {"<S-Colon>", {ch(':', S)}},
      {"<Up><Down><Left><Right>", {named(Key::Up), named(Key::Down), named(Key::Left), named(Key::Right)}},
      {"<Home><End><PageUp><PageDown>", {named(Key::Home), named(Key::End), named(Key::PageUp), named(Key::PageDown)}},
      {"<F1>", {fn(1)}},
      {"<F01>", {fn(1)}},
      {"<f12>", {fn(12)}},
      {"<C-F5>", {fn(5, C)}},
      {"<f>", {ch('f')}},
      {"<<>", {ch('<')}},
      {"\xC3\x89", {ch(0xC9, S)}},        // É is upper case
      {"\xC3\xA9", {ch(0xE9)}},           // é
      {"<C-\xC3\xA9>", {ch(0xE9, C)}},
      {"<C-Char>", {KeyChord::any_char()}},
  };
  for (const auto& c : cases) {
    auto got = parse_key_spec(c.text);
    // got.error() is evaluated only when the check fails, so it is not called on a result that
    // holds a value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.spec) << c.text;
  }
}

TEST(ParseKeySpec, Rejected) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Modifiers are checked from the right: <A-B-x> reports B, but in <A-C-x> the C is valid and A
  // is reported. The first > closes the group, so <C->> is read as <C-> with an empty key. F300
  // does not fit a byte and the twenty digits do not fit 64 bits, yet both must end as unknown
  // keys and not wrap round to a valid number.
  for (auto [text, error] : std::vector<Case>{
           {"", "Empty binding spec: ``"},
           {"<C-c", "Unterminated '<' in `<C-c`"},
           {"g<", "Unterminated '<' in `g<`"},
           {"<->", "`<->` cannot parse char from empty string"},
           {"<C->", "`<C->` cannot parse char from empty string"},
           {"<C->>", "`<C->` cannot parse char from empty string"},
           {"<>", "`<>` cannot parse char from empty string"},
           {"<enter>", "`<enter>` too many characters in string"},
           {"<Delete>", "`<Delete>` too many characters in string"},
           {"<fx>", "`<fx>` too many characters in string"},
           {"<c-x>", "Unknown modifier: c"},
           {"<Ctrl-x>", "Unknown modifier: Ctrl"},
           {"<Shift-x>", "Unknown modifier: Shift"},
           {"<-x>", "Unknown modifier: "},
           {"<A-B-x>", "Unknown modifier: B"},
           {"<A-C-x>", "Unknown modifier: A"},
           {"<q-Char>", "Unknown modifier: q"},
           {"<F0>", "Unknown key: F0"},
           {"<F13>", "Unknown key: F13"},
           {"<F300>", "Unknown key: F300"},
           {"<f99999999999999999999>", "Unknown key: f99999999999999999999"},
           {"<x-F13>", "Unknown key: F13"},     // the key name is checked first
           {"<x-enter>", "`<x-enter>` too many characters in string"},
           {"j<C-q", "Unterminated '<' in `j<C-q`"},
       }) {
    auto got = parse_key_spec(text);
    // Stops here on an accepted spec, because error() may be read only when there is no value.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

TEST(ParseKeySpec, ShiftedLowerIsNotUpper) {
  // Both chords carry SHIFT but differ in the character, g against G, so a binding for one does
  // not equal the other.
  EXPECT_NE(*parse_key_spec("<S-g>"), *parse_key_spec("G"));
  EXPECT_EQ(*parse_key_spec("<S-G>"), *parse_key_spec("G"));
  EXPECT_EQ(*parse_key_spec("<C-BackTab>"), *parse_key_spec("<BackTab>"));
  EXPECT_EQ(*parse_key_spec("<C-Char>"), *parse_key_spec("<Char>"));
  EXPECT_NE(*parse_key_spec("<Char>"), *parse_key_spec("a"));
}

TEST(FormatKeySpec, Table) {
  struct Case {
    const char* spec;
    const char* text;
  };
  // Modifiers come out as C, M, S whatever the input order. SHIFT on a letter is not written by
  // itself, so <S-a> becomes "a", and reading that back gives a chord without SHIFT. On other
  // characters it is kept, as in <S-:>. A space is spelled out as <Space>, since a bare one would
  // be hard to see.
  for (auto [spec, text] : std::vector<Case>{
           {"<C-S-p>", "<C-S-p>"},
           {"<S-C-p>", "<C-S-p>"},
           {"<M-S-C-x>", "<C-M-S-x>"},
           {"G", "G"},
           {"gg", "gg"},
           {"gT", "gT"},
           {"<S-a>", "a"},
           {"<S-Return>", "<S-Enter>"},
           {"<Return>", "<Enter>"},
           {"<BackTab>", "<S-BackTab>"},
           {"<Colon>", ":"},
           {"<S-Colon>", "<S-:>"},
           {"<Space>", "<Space>"},
           {"<C-Space>", "<C-Space>"},
           {"m<Char>", "m<Char>"},
           {"<F5>", "<F5>"},
           {"<C-F12>", "<C-F12>"},
           {"<Esc><Tab><Backspace>", "<Esc><Tab><Backspace>"},
           {"<Up><Down><Left><Right><Home><End><PageUp><PageDown>",
            "<Up><Down><Left><Right><Home><End><PageUp><PageDown>"},
           {"?", "?"},
           {"\xC3\x89", "\xC3\x89"},
           {"<C-\xC3\xA9>", "<C-\xC3\xA9>"},
       }) {
    auto parsed = parse_key_spec(spec);
    ASSERT_TRUE(parsed.has_value()) << spec;
    EXPECT_EQ(format_key_spec(*parsed), text) << spec;
  }
  // An empty list formats to an empty text, which the parser in turn rejects, so this case cannot
  // go through the table.
  EXPECT_EQ(format_key_spec({}), "");
}

TEST(FormatKeySpec, KeyCodesTheParserNeverMakes) {
  EXPECT_EQ(format_chord(named(Key::Delete)), "<Delete>");
  EXPECT_EQ(format_chord(named(Key::Insert, C)), "<C-Insert>");
  EXPECT_EQ(format_chord(named(Key::KeypadBegin)), "<KeypadBegin>");
  EXPECT_EQ(format_chord(named(Key::Null)), "<Null>");
  // SHIFT is written here because ! is not a letter and does not show it by its own form.
  EXPECT_EQ(format_chord(ch('!', S)), "<S-!>");
}

}  // namespace
}  // namespace kavro::common::key_sequence
