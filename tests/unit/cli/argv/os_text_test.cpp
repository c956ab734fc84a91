/*
 * Checks how byte strings are tested for valid UTF-8, how the first error is described, and how
 * bad bytes are replaced for display.
 */
#include "cli/argv/os_text.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::argv {
namespace {

TEST(Utf8, FirstErrorAndItsDescription) {
  struct Case {
    std::string bytes;
    std::optional<std::string> description;
  };
  // The length of an error covers the bytes that still formed a valid start. For E2 82 28 that is
  // 2, since 28 cannot continue the character; when the text ends after E2 82, the sequence is
  // incomplete instead.
  const Case table[] = {
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"a\xFFz", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const Case& c : table) {
    const auto error = first_utf8_error(c.bytes);
    EXPECT_EQ(error.has_value(), c.description.has_value()) << c.bytes;
    if (error && c.description) EXPECT_EQ(describe(*error), *c.description);
    EXPECT_EQ(is_utf8(c.bytes), !c.description.has_value());
  }
}

// One U+FFFD stands for each bad sequence, not each byte: FF FE gives two, but the cut-off E2 82
// gives one.
TEST(Utf8, LossyTextReplacesEachBadSequenceOnce) {
  EXPECT_EQ(lossy_text("ok"), "ok");
  EXPECT_EQ(lossy_text("a\xFF\xFEz"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_text("a\xE2\x82(b"), "a\xEF\xBF\xBD(b");
  EXPECT_EQ(lossy_text("end\xF0\x9F"), "end\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavro::cli::argv
