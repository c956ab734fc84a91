/*
 * Checks the code that measures a cell's visible width, fits its text to a column, builds flag
 * cells and finds escape sequences. Tables of cases pin results worked out by hand, and two tests
 * with fixed seeds compare the code with a second source on random strings. One holds find_ansi to
 * the regular expression, the other holds truncate_cell to reference_fit. Since reference_fit
 * itself calls find_ansi and visible_columns, a fault in either can also show up in, or be hidden
 * from, the truncation comparison.
 */
#include <random>

#include <gtest/gtest.h>

#include "cli/output.hpp"
#include "cli/output/detail.hpp"
#include "platform/regex.hpp"
#include "platform/text/width.hpp"

namespace out = kavro::cli::output;
using out::Align;

TEST(OutputVisibleColumns, EscapeSequencesCountNothing) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"plain", 5},
      {"\x1b[32mabc\x1b[0m", 3},
      {"\x1b[38;5;246mgrey\x1b[39m", 4},
      {"\x1b[1m\xE6\x97\xA5\xE6\x9C\xAC\x1b[0m", 4},  // wide characters inside colour
      {"e\xCC\x81" "a", 2},
      {"\x1b", 0},
      {"\x1b[", 1},                                   // not a sequence: "[" is text
      {"\x1b[12", 3},                                 // no final byte: "[12" is text
      {"\x1bX!", 1},                                  // two-byte sequence
      {"\x1b]8;;http://x\x1b\\link", 15},             // ESC "]" and ESC "\" are two-byte sequences
      {"a\x1b[?25lb", 2},
      {"ab\xE6\x97\xA5", 4},  // ASCII, then a wide character
      {"tab\there", 7},         // a control character counts nothing
  };
  for (const auto& c : cases) EXPECT_EQ(out::visible_columns(c.text), c.width) << c.text;
}

TEST(OutputTruncateCell, Table) {
  struct Case {
    std::string text;
    std::size_t width;
    Align align;
    std::string fitted;
  };
  // With width 6 the text may use 3 columns: one wide character takes 2, a second would reach 4,
  // so the dots follow and one space pads 5 to 6.
  const Case cases[] = {
      {"abcdefghij", 8, Align::Left, "abcde..."},
      {"abcdefghij", 3, Align::Left, "abc"},
      {"abcdefghij", 1, Align::Left, "a"},
      {"abcdefghij", 0, Align::Left, ""},
      {"abcdefghij", 4, Align::Left, "a..."},
      {"abcdefghij", 10, Align::Left, "abcdefghij"},
      {"", 0, Align::Left, ""},
      {"", 3, Align::Right, "   "},
      {"ab", 7, Align::Centre, "  ab   "},
      {"ab", 5, Align::Right, "   ab"},
      {"ab", 5, Align::Left, "ab   "},
      // Colour kept, and closed with the default foreground because the reset was cut off.
      {"\x1b[32mgarden\x1b[0m", 5, Align::Left, "\x1b[32mga...\x1b[39m"},
      {"\x1b[31mabcdef", 2, Align::Left, "\x1b[31mab\x1b[39m"},
      {"\x1b[32mok\x1b[0m", 4, Align::Right, "  \x1b[32mok\x1b[0m"},
      // A wide character that would straddle the budget is left out whole, then padded.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ex", 6, Align::Left, "\xE6\x97\xA5... "},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ex", 6, Align::Right, " \xE6\x97\xA5..."},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, Align::Left, "\xE6\x97\xA5 "},
      // Combining marks stay with their base letter.
      {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 4, Align::Left, "e\xCC\x81..."},
      {"ae\xCC\x81" "bcdef", 5, Align::Left, "ae\xCC\x81..."},
      // A flag (two regional indicators) is one cluster of width 2.
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7xyz", 6, Align::Left,
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA... "},
      // Escape sequences after the cut are not copied.
      {"abcdef\x1b[1mgh", 4, Align::Left, "a..."},
  };
  for (const auto& c : cases) {
    std::string fitted = out::truncate_cell(c.text, c.width, c.align);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.width;
    if (!(c.text.empty() && c.width == 0)) {
      EXPECT_EQ(out::visible_columns(fitted), c.width) << c.text;
    }
  }
}

TEST(OutputFlagCell, Forms) {
  auto colour = out::kColourPalette;
  auto plain = out::kPlainPalette;
  // An unset flag is a bare dash, with no colour codes even under the colour palette.
  EXPECT_EQ(out::flag_cell(false, "P", colour.green, colour), "-");
  EXPECT_EQ(out::flag_cell(true, "P", plain.green, plain), "P");
  EXPECT_EQ(out::flag_cell(true, "P", colour.green, colour), "\x1b[92mP\x1b[39m");
}

// The hand-written scanner must find exactly what the published pattern finds.
TEST(OutputAnsi, ScannerAgreesWithThePattern) {
  // The escape byte is listed three times and the bracket twice, so that random strings often
  // begin a sequence.
  const std::string alphabet = std::string("\x1b\x1b\x1b[[0;9? /@AZm\\]^_`a~") + '\x7f';
  const auto& pattern = out::ansi_pattern();
  // The standard fixes this generator's output for a given seed, so a failing string comes back on
  // the next run.
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    int length = static_cast<int>(random() % 10);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    std::size_t from = 0;
    while (true) {
      auto scanned = out::detail::find_ansi(text, from);
      auto searched = pattern.search(text, from);
      // Both must agree on whether there is a match before either match is read below.
      ASSERT_EQ(scanned.has_value(), bool(searched)) << ::testing::PrintToString(text);
      if (!scanned) break;
      ASSERT_EQ(scanned->begin, searched.match.begin) << ::testing::PrintToString(text);
      ASSERT_EQ(scanned->end, searched.match.end) << ::testing::PrintToString(text);
      // Searching on from the end of the match compares every sequence in the text, not just the
      // first. The loop relies on matches not being empty.
      from = scanned->end;
    }
  }
}

namespace {

// The cell-fitting rule as worded, one cluster at a time, to hold the writer's shortcuts to.
std::string reference_fit(std::string_view text, std::size_t width, Align align) {
  namespace tw = kavro::platform::text;
  std::string result;
  // Text that fits is kept as it is, escapes included, and gets no closing colour.
  if (out::visible_columns(text) <= width) {
    result = std::string(text);
  } else if (width > 0) {
    // Three columns are held back for the dots from width 4 up: width 8 leaves 5 for text, while
    // width 3 leaves all 3 and shows no dots.
    std::size_t budget = width >= 4 ? width - 3 : width;
    std::size_t used = 0;
    bool escape_copied = false;
    std::size_t pos = 0;
    bool stop = false;
    while (pos < text.size() && !stop) {
      auto escape = out::detail::find_ansi(text, pos);
      // Clusters are looked for only up to the next escape, so a cluster never spans one.
      std::string_view piece = text.substr(pos, (escape ? escape->begin : text.size()) - pos);
      for (std::size_t p = 0; p < piece.size();) {
        std::size_t end = tw::grapheme_end(piece, p);
        std::size_t w = tw::columns(piece.substr(p, end - p));
        // A cluster goes in whole or ends the copying. One of width 0 still fits when the budget
        // is used up.
        if (used + w > budget) {
          stop = true;
          break;
        }
        result.append(piece.substr(p, end - p));
        used += w;
        p = end;
      }
      // This must come before the copy below, or an escape after the cut would end up in the
      // result. An escape met before the first cluster that does not fit is still copied, even
      // with the budget full.
      if (stop || !escape) break;
      result.append(text.substr(escape->begin, escape->end - escape->begin));
      escape_copied = true;
      pos = escape->end;
    }
    if (width >= 4) result += "...";
    // The closing code follows the dots, so they take the colour of the text. Any copied escape
    // brings it on, a reset too.
    if (escape_copied) result += "\x1b[39m";
  }
  // The result is measured afresh because a wide character left out can leave it a column short.
  std::size_t shown = out::visible_columns(result);
  std::size_t spaces = width > shown ? width - shown : 0;
  if (align == Align::Left) return result + std::string(spaces, ' ');
  if (align == Align::Right) return std::string(spaces, ' ') + result;
  // An odd space goes to the right: "ab" in 7 has 5 spaces, 2 before and 3 after.
  return std::string(spaces / 2, ' ') + result + std::string(spaces - spaces / 2, ' ');
}

}  // namespace

TEST(OutputTruncateCell, AgreesWithTheClusterRule) {
  // Pieces can combine when joined: two regional indicators make a flag, and a lone escape before
  // "Z" makes a two-byte sequence. The byte FF is not valid UTF-8.
  const std::vector<std::string> alphabet{"a", "b", "Z", " ", "\t", "\r", "\n", "\xCC\x81" /* combining */,
                                          "\xE6\x97\xA5" /* wide */, "\xF0\x9F\x98\x80" /* emoji */, "\xE2\x80\x8D" /* ZWJ */,
                                          "\xF0\x9F\x87\xA9" /* regional indicator */, "\x1b[31m", "\x1b[0m", "\x1b", "\xFF"};
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    std::size_t width = random() % 12;
    // The cast takes the values of Align to be 0 to 2.
    auto align = static_cast<Align>(random() % 3);
    ASSERT_EQ(out::truncate_cell(text, width, align), reference_fit(text, width, align))
        << ::testing::PrintToString(text) << " in " << width;
  }
}
