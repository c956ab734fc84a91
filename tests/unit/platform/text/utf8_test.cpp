#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/text/replacement_text.hpp"

namespace kavro::platform::text {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

using replacement_text::kR;

// One U+FFFD per maximal ill-formed subsequence; well-formed text (a literal U+FFFD
// included) passes unchanged, also after a long ASCII run and at the very end.
const LossyCase kLossyCases[] = {
    {"", ""},
    {"plain ascii", "plain ascii"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"keep " + kR + " as is", "keep " + kR + " as is"},
    {"a\xFF" "b", "a" + kR + "b"},
    {"\xC0\xAF", kR + kR},
    {"\xE2\x82", kR},
    {"\xE2\x82x", kR + "x"},
    {"\xF0\x9F\x98", kR},
    {"\xED\xA0\x80", kR + kR + kR},
    {"\xF4\x90\x80\x80", kR + kR + kR + kR},
    {"\x80\x80", kR + kR},
    {std::string(37, 'x') + "\xC3", std::string(37, 'x') + kR},
    {std::string(16, 'y') + "\xC3\xA9" + std::string(9, 'z') + "\xFE", std::string(16, 'y') + "\xC3\xA9" + std::string(9, 'z') + kR},
    {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
};

// Where the whole well-formed sequences end: at the first ill-formed byte, or before a
// sequence the end cuts short. ASCII runs are skipped in blocks, so each case is also
// tried behind runs that end just before, at and after a block's edge.
TEST(Utf8WellFormedPrefix, StopsAtTheFirstIllFormedOrCutSequence) {
  struct Case {
    std::string bytes;
    std::size_t prefix;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 5},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 14},
      {"a\xFF" "b", 1},
      {"ab\xE2\x82", 2},             // cut short: more bytes may complete it
      {"ab\xF0\x9F\x98", 2},
      {"\xC0\x80", 0},               // overlong
      {"\xE0\x80\xAF", 0},           // overlong, three bytes
      {"\xED\xA0\x80", 0},           // surrogate
      {"\xF4\x90\x80\x80", 0},       // above U+10FFFF
      {"\xF4\x8F\xBF\xBF!", 5},      // U+10FFFF
      {"\x80", 0},                   // a continuation byte alone
      {"\xC3\xA9\xC3", 2},
      {std::string("nul\0inside", 10), 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(well_formed_prefix(c.bytes), c.prefix) << c.bytes;
    for (std::size_t run : {1, 7, 8, 31, 32, 63, 64, 65, 127, 128, 129, 200}) {
      const std::string behind = std::string(run, 'x') + c.bytes;
      EXPECT_EQ(well_formed_prefix(behind), run + c.prefix) << run << " then " << c.bytes;
      EXPECT_EQ(is_valid_utf8(behind), c.prefix == c.bytes.size());
      // ASCII is skipped up to the first byte that is not.
      const auto high = std::ranges::find_if(c.bytes, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
      EXPECT_EQ(skip_ascii(behind, 0), run + static_cast<std::size_t>(high - c.bytes.begin()));
    }
  }
}

// A text checked piece by piece, each piece from where the last one's whole sequences
// ended, finds what a check of the whole finds, wherever the pieces are cut.
TEST(Utf8WellFormedPrefix, PieceByPieceAgreesWithTheWhole) {
  std::string valid;
  std::size_t middle = 0;
  for (int i = 0; i < 40; ++i) {
    valid += "ab\xE2\x82\xAC" + std::string(static_cast<std::size_t>(i), 'x') + "\xF0\x9F\x98\x80";
    if (i == 20) middle = valid.size();
  }
  const std::string broken = valid.substr(0, middle) + "\xE2\x82(" + valid.substr(middle);
  const std::string* texts[] = {&valid, &broken};
  for (const std::string* text : texts) {
    const std::size_t whole = well_formed_prefix(*text);
    for (std::size_t step : {1, 2, 3, 5, 64, 100}) {
      std::size_t checked = 0;
      for (std::size_t end = std::min(step, text->size());; end = std::min(end + step, text->size())) {
        checked += well_formed_prefix(std::string_view(*text).substr(checked, end - checked));
        if (end == text->size()) break;
      }
      EXPECT_EQ(checked, whole) << "pieces of " << step;
    }
  }
  EXPECT_EQ(well_formed_prefix(valid), valid.size());
  EXPECT_EQ(well_formed_prefix(broken), middle);
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceFromViewsAndOwnedStrings) {
  for (const auto& c : kLossyCases) {
    EXPECT_EQ(utf8_lossy(std::string_view(c.input)), c.expected) << testing::PrintToString(c.input);
    std::string owned = c.input;
    EXPECT_EQ(utf8_lossy(std::move(owned)), c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8Lossy, ValidOwnedTextIsMovedThroughWithoutACopy) {
  std::string body(4096, 'a');
  body += "\xC3\xA9";
  const char* storage = body.data();
  std::string text = utf8_lossy(std::move(body));
  EXPECT_EQ(text.data(), storage);
  EXPECT_EQ(text.size(), 4098u);
}

TEST(Utf8Lossy, CodePointsAndTrimmingDecodeTheSameWay) {
  EXPECT_EQ(utf8_code_points("a\xFF\xC3\xA9"), (std::u32string{U'a', 0xFFFD, 0xE9}));
  EXPECT_EQ(trim("\xE3\x80\x80 \t name\xC2\xA0\n"), "name");
  EXPECT_EQ(trim(" \xFF "), "\xFF");
}

// The per-byte cursor and the maximal-subsequence reader step over the same ill-formed
// input differently and agree on everything well-formed.
TEST(Utf8Decode, TheTwoStepsOverIllFormedInput) {
  struct Case {
    std::string text;
    char32_t ch;
    std::size_t per_byte_len, maximal_len;
  };
  const Case cases[] = {
      {"a", U'a', 1, 1},
      {"\xC3\xA9", 0xE9, 2, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3, 3},  // a literal U+FFFD is well-formed
      {"\xF0\x9F\x98", 0xFFFD, 1, 3},
      {"\xE2\x82x", 0xFFFD, 1, 2},
      {"\xC0\xAF", 0xFFFD, 1, 1},
      {"\xED\xA0\x80", 0xFFFD, 1, 1},    // a surrogate
  };
  for (const auto& c : cases) {
    const Decoded per_byte = decode_at(c.text, 0);
    const Decoded maximal = decode_maximal_at(c.text, 0);
    EXPECT_EQ(per_byte.ch, c.ch) << testing::PrintToString(c.text);
    EXPECT_EQ(maximal.ch, c.ch) << testing::PrintToString(c.text);
    EXPECT_EQ(per_byte.len, c.per_byte_len) << testing::PrintToString(c.text);
    EXPECT_EQ(maximal.len, c.maximal_len) << testing::PrintToString(c.text);
    EXPECT_EQ(per_byte.valid, maximal.valid);
  }
  EXPECT_EQ(decode_before("a\xC3\xA9", 3).ch, 0xE9u);
  EXPECT_EQ(decode_before("a\xC3\xA9", 3).len, 2u);
  EXPECT_FALSE(decode_before("\xC3\xA9\xA9", 3).valid);
}

TEST(Utf8Encode, EveryLengthAndPastTheLastScalar) {
  std::string out;
  for (char32_t c : {char32_t{0x24}, char32_t{0xA2}, char32_t{0x20AC}, char32_t{0x10348}, char32_t{0x10FFFF}}) {
    append_utf8(out, c);
  }
  EXPECT_EQ(out, "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(is_valid_utf8(out));
  out.clear();
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavro::platform::text
