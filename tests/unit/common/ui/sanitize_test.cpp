#include "common/ui/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::common::ui {
namespace {

// is_clean_line promises exactly that sanitize_line would change nothing: each case is
// checked against sanitize_line itself, so the shortcut cannot drift from the full pass.
TEST(Sanitize, CleanLineAgreesWithTheFullPass) {
  const std::string cases[] = {
      "",
      "plain words",
      "[12:00:01]  +ada ✓ │ ",
      "漢字 and emoji 🙂",
      "tab\there",
      "line\nfeed",
      "carriage\rreturn",
      "bell\a",
      "del\x7F",
      "\x1B[31mred\x1B[0m",
      "c1 \xC2\x9B" "31m",           // U+009B, the one-character CSI
      "c1 end \xC2\x9F",             // U+009F, last of the C1 controls
      "\xC2\xA0 no-break space",     // U+00A0, first character past them
      "cut \xE2\x94",                // a sequence cut short
      "stray \x80 continuation",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_clean_line(text), sanitize_line(text) == text);
  }
  EXPECT_TRUE(is_clean_line("[12:00:01]  +ada ✓ │ "));
  EXPECT_FALSE(is_clean_line("\x1B[31mred"));
}

}  // namespace
}  // namespace kavro::common::ui
