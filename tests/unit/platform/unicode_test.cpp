/*
 * Checks UTF-8 validation: 0xff can start no sequence, and a lone 0xc3 lacks its continuation
 * byte.
 */
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

TEST(Unicode, ValidUtf8) {
  using kavro::platform::unicode::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
}
