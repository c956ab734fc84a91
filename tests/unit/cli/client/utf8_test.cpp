/*
 * Checks the decoding that turns arbitrary bytes into valid UTF-8 with replacement characters,
 * both for views and for strings handed over by move, and the code point and trimming helpers
 * beside it.
 */
#include "cli/client/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::cli::client {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

// This must stay above the table that uses it, since globals of one source file are initialised in
// the order of their definitions.
const std::string kR = "\xEF\xBF\xBD";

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

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceFromViewsAndOwnedStrings) {
  // A cut-off but valid start such as E2 82 gives one replacement. ED A0 80 gives three, because
  // A0 cannot follow ED and each byte then stands alone.
  for (const auto& c : kLossyCases) {
    EXPECT_EQ(utf8_lossy(std::string_view(c.input)), c.expected) << testing::PrintToString(c.input);
    std::string owned = c.input;
    EXPECT_EQ(utf8_lossy(std::move(owned)), c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8Lossy, ValidOwnedTextIsMovedThroughWithoutACopy) {
  // The text must be long, as moving a short string may copy its characters to another address.
  std::string body(4096, 'a');
  body += "\xC3\xA9";
  const char* storage = body.data();
  std::string text = utf8_lossy(std::move(body));
  EXPECT_EQ(text.data(), storage);
  EXPECT_EQ(text.size(), 4098u);
}

TEST(Utf8Lossy, CodePointsAndTrimmingDecodeTheSameWay) {
  EXPECT_EQ(utf8_code_points("a\xFF\xC3\xA9"), (std::u32string{U'a', 0xFFFD, 0xE9}));
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t name\xC2\xA0\n"), "name");
  // Trimming removes Unicode spaces too, but leaves an invalid byte as it is.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

}  // namespace
}  // namespace kavro::cli::client
