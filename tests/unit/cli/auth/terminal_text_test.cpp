/*
 * Checks that text bound for the terminal loses its control characters while the printable rest of
 * an escape sequence stays.
 */
#include "cli/auth/terminal_text.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::auth {
namespace {

TEST(TerminalText, DropsControlCharacters) {
  // The literal is split because "31" would otherwise be read as more digits of \x9b.
  const std::string hostile = "ok\x1b]0;owned\x07 \x1b[2Jdone\r\n\ttab\x7f\xc2\x9b" "31m";
  EXPECT_EQ(terminal_safe(hostile), "ok]0;owned [2Jdone\n\ttab31m");
  EXPECT_EQ(terminal_safe_line(hostile), "ok]0;owned [2Jdone\ttab31m");
  EXPECT_EQ(terminal_safe("é ✓ \xff"), "é ✓ \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavro::cli::auth
