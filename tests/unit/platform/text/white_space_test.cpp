/*
 * Checks text helpers that take UTF-8 bytes: validity, white space, trimming, splitting, break
 * spaces, ASCII-only case and full lower casing. Non-ASCII input is mostly spelled in hex escapes,
 * and a literal is closed and reopened where the next letter would be read as one more hex digit.
 * Malformed bytes turn up in several tests and have to come out unchanged, neither dropped nor
 * replaced. The tests share no state and can run in any order.
 */
#include "platform/text/white_space.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"

TEST(Unicode, ValidUtf8) {
  using kavro::platform::text::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9t\xc3\xa9"));
  // 0xFF cannot occur in UTF-8 at all, while 0xC3 opens a two-byte sequence that the end of the
  // text cuts short.
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
}

TEST(Unicode, WhiteSpaceProperty) {
  using kavro::platform::text::is_white_space;
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                      0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // U+180E, U+200B and U+FEFF look blank but lack the Unicode White_Space property, so trimming
  // and splitting must leave them alone.
  for (char32_t cp : {0x00, 0x1F, 0x41, 0x180E, 0x200B, 0xFEFF}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Unicode, TrimByCharacters) {
  using namespace kavro::platform::text;
  EXPECT_EQ(trim("\xC2\xA0 a b\xE3\x80\x80\r\n"), "a b");
  EXPECT_EQ(trim_start("\xC2\x85x "), "x ");
  EXPECT_EQ(trim_end(" x\xE2\x80\xA9"), " x");
  EXPECT_EQ(trim("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // U+FEFF is not white space
  EXPECT_EQ(trim(" \xff "), "\xff");                  // broken bytes stay
  EXPECT_EQ(trim_end("\xC2"), "\xC2");
  // The result counts characters, not bytes: U+3000, tab and space give 3 although they fill five
  // bytes.
  EXPECT_EQ(leading_white_space_count("\xE3\x80\x80\t x"), 3u);
  EXPECT_EQ(leading_white_space_count("x "), 0u);
}

TEST(Unicode, SplitAtWhiteSpace) {
  using kavro::platform::text::split_white_space;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), V{});
  EXPECT_EQ(split_white_space(" \t "), V{});
  EXPECT_EQ(split_white_space("TZ=UTC  0 9 * * *"), (V{"TZ=UTC", "0", "9", "*", "*", "*"}));
  // U+3000 and U+00A0 separate fields; the zero width space U+200B does not, so c and d stay in
  // one field.
  EXPECT_EQ(split_white_space("a\xE3\x80\x80" "b\xC2\xA0" "c\xE2\x80\x8B" "d"), (V{"a", "b", "c\xE2\x80\x8B" "d"}));
  EXPECT_EQ(split_white_space("\xFF \xE2\x80"), (V{"\xFF", "\xE2\x80"}));
}

TEST(Unicode, BreakSpacesForWrapping) {
  using kavro::platform::text::is_break_space;
  for (char32_t cp : {0x20, 0x1680, 0x2000, 0x2009, 0x205F, 0x3000}) EXPECT_TRUE(is_break_space(cp)) << std::hex << static_cast<unsigned>(cp);
  // The no-break spaces U+00A0, U+2007 and U+202F are excluded because a line must not be wrapped
  // at them.
  for (char32_t cp : {0x09, 0x0A, 0xA0, 0x2007, 0x202F, 0x2028, 0x41}) EXPECT_FALSE(is_break_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Ascii, CaseOfTheTwentySixLettersOnly) {
  namespace t = kavro::platform::text;
  EXPECT_EQ(t::to_ascii_lower("HTTPS://\xC3\x89X"), "https://\xC3\x89x");
  EXPECT_EQ(t::to_ascii_upper("tz=utc \xC3\xA9"), "TZ=UTC \xC3\xA9");
  EXPECT_TRUE(t::equals_ignoring_ascii_case("No_Proxy", "NO_PROXY"));
  EXPECT_FALSE(t::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(t::equals_ascii_lowered("Ready", "ready"));
  EXPECT_FALSE(t::equals_ascii_lowered("ready", "Ready"));  // the second side is taken as lowered already
  EXPECT_TRUE(t::contains_ignoring_ascii_case("My Report", "y rep"));
  EXPECT_TRUE(t::contains_ignoring_ascii_case("x", ""));
  EXPECT_FALSE(t::contains_ignoring_ascii_case("abc", "abcd"));
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(t::is_ascii_space(c)) << int(c);
  // 0x85 and 0xA0 are white space as code points, but as single bytes they may be part of a longer
  // sequence, so the byte test refuses them.
  for (char c : {'\0', 'x', '\x1c', '\x85', '\xA0'}) EXPECT_FALSE(t::is_ascii_space(c)) << int(c);
  EXPECT_EQ(t::ascii_lower(U'Q'), U'q');
  EXPECT_EQ(t::ascii_lower(char32_t{0xC9}), char32_t{0xC9});
}

TEST(Unicode, FullLowerCasing) {
  using kavro::platform::text::to_lower;
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 -> i + U+0307
  EXPECT_EQ(to_lower("\xC3\x84\xC3\x96"), "\xC3\xA4\xC3\xB6");
  // Final sigma: ΟΔΟΣ -> οδος, Σ alone -> σ, ΣΑ -> σα, ΑΣ. -> ας. (ignorable after)
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");
  // No letter stands before this sigma, so it takes the ordinary form and not the final one.
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(to_lower("\xCE\x91\xCE\xA3."), "\xCE\xB1\xCF\x82.");
  EXPECT_EQ(to_lower("\xCE\x91\xCE\xA3 \xCE\x91"), "\xCE\xB1\xCF\x82 \xCE\xB1");
  EXPECT_EQ(to_lower("\xCE\x91\xCE\xA3'\xCE\x91"), "\xCE\xB1\xCF\x83'\xCE\xB1");  // apostrophe is case-ignorable
  EXPECT_EQ(to_lower("A\xff" "B"), "a\xff" "b");
  EXPECT_EQ(to_lower("\xE2\x85\xA0"), "\xE2\x85\xB0");  // Roman numeral one
}
