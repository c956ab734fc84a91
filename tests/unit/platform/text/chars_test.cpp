/*
 * Checks UTF-8 counting, decoding and encoding, then the character properties and lower-casing
 * built on single code points. Expected values are written out by hand, except in the counting
 * sweep, where char_count is compared with a loop over decode_at.
 */
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::platform::text {
namespace {

TEST(UnicodeChars, Decoding) {
  EXPECT_EQ(char_count(""), 0u);
  // Sequences of 1, 2, 3 and 4 bytes: ten bytes, four characters.
  EXPECT_EQ(char_count("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 4u);
  // A broken byte counts as one replacement character.
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);
  EXPECT_EQ(decode_at("\xFF", 0).ch, kReplacement);
  // A length of 1 steps over the lead byte alone, so each byte of a cut sequence counts
  // separately.
  EXPECT_EQ(decode_at("\xC3", 0).len, 1u);  // truncated sequence
  // The characters start at bytes 0, 1 and 3, so index 2 gives 3. The literal is split because b
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(byte_offset_of_char("a\xC3\xA9" "b", 2), 3u);
  // An index past the last character gives the text's length.
  EXPECT_EQ(byte_offset_of_char("ab", 5), 2u);

  std::string out;
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x1F600}}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xF0\x9F\x98\x80");
}

// The count skips runs of ASCII several bytes at a time: wherever a multi-byte or broken
// sequence falls against those steps, it agrees with decoding one character at a time.
TEST(UnicodeChars, CountingAgreesWithDecodingWhereverTheSequenceFalls) {
  // The slow reference count; it ends only because decode_at returns a length of at least 1, even
  // for broken bytes.
  auto decoded = [](std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) pos += decode_at(text, pos).len;
    return n;
  };
  // Whole sequences of two, three and four bytes, then an impossible byte, cut sequences and a
  // lone continuation byte.
  const std::string inserts[] = {"\xC3\xA9", "\xE2\x94\x82", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x94", "\x80", "\xF0\x9F"};
  for (const std::string& insert : inserts) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        // With before at 7, a two-byte insert fills bytes 7 and 8, across an eight-byte edge. The
        // second copy puts the same sequence at the very end, where a cut one has nothing after
        // it.
        const std::string text = std::string(before, 'a') + insert + std::string(after, 'b') + insert;
        EXPECT_EQ(char_count(text), decoded(text)) << before << " " << after << " " << insert.size();
      }
    }
  }
  EXPECT_EQ(char_count(std::string(40, 'x')), 40u);
}

TEST(UnicodeChars, Properties) {
  // The flags are independent: U+2160 is upper, alphabetic and numeric at once, while U+4E2D is
  // alphabetic with no case.
  struct Case {
    char32_t c;
    bool upper, lower, alpha, numeric, space;
  };
  for (const auto& k : std::vector<Case>{
           {U'A', true, false, true, false, false},
           {U'z', false, true, true, false, false},
           {U'5', false, false, false, true, false},
           {U'-', false, false, false, false, false},
           {U' ', false, false, false, false, true},
           {0xC9, true, false, true, false, false},     // É
           {0xDF, false, true, true, false, false},     // ß
           {0xAA, false, true, true, false, false},     // ª (Other_Lowercase)
           {0x2160, true, false, true, true, false},    // Ⅰ (Nl, Other_Uppercase)
           {0x24D0, false, true, true, false, false},   // ⓐ
           {0x4E2D, false, false, true, false, false},  // 中
           {0xBD, false, false, false, true, false},    // ½
           {0x0663, false, false, false, true, false},  // Arabic-Indic three
           {0x3000, false, false, false, false, true},
           {0x85, false, false, false, false, true},
       }) {
    EXPECT_EQ(is_uppercase(k.c), k.upper) << static_cast<unsigned>(k.c);
    EXPECT_EQ(is_lowercase(k.c), k.lower) << static_cast<unsigned>(k.c);
    EXPECT_EQ(is_alphabetic(k.c), k.alpha) << static_cast<unsigned>(k.c);
    EXPECT_EQ(is_numeric(k.c), k.numeric) << static_cast<unsigned>(k.c);
    EXPECT_EQ(is_white_space(k.c), k.space) << static_cast<unsigned>(k.c);
  }
}

TEST(UnicodeChars, FullLowerCase) {
  // The number after the code points is how many of them are used; a character that is already
  // lower case maps to itself.
  EXPECT_EQ(to_lower(U'Q'), (LowerCase{{U'q'}, 1}));
  EXPECT_EQ(to_lower(U'q'), (LowerCase{{U'q'}, 1}));
  EXPECT_EQ(to_lower(0xC9), (LowerCase{{0xE9}, 1}));
  EXPECT_EQ(to_lower(0x212A), (LowerCase{{U'k'}, 1}));           // Kelvin sign
  // One character can become two, here i followed by a combining dot above, so callers must honour
  // the count.
  EXPECT_EQ(to_lower(0x0130), (LowerCase{{U'i', 0x0307}, 2}));   // İ
  EXPECT_EQ(to_lower(0x03A3), (LowerCase{{0x03C3}, 1}));         // Σ, not final
}

}  // namespace
}  // namespace kavro::platform::text
