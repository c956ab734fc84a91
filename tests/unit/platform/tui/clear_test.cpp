/*
 * Clearing resets both text and style inside the area, while styled cells outside it stay.
 */
#include "platform/tui/clear.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;
using Lines = std::vector<std::string>;

TEST(Clear, BlanksTheAreaAndCutWideSymbols) {
  Buffer buf = Buffer::with_lines({"abcd", "\xe4\xb8\xad\xe6\x96\x87"});
  buf.set_style(buf.area(), Style::of_bg(Color::Blue));
  // Columns 1 and 2 each cover half a wide symbol, so both symbols vanish whole.
  render(Clear{}, Rect{1, 0, 2, 2}, buf);
  EXPECT_EQ(to_lines(buf), (Lines{"a  d", "    "}));
  EXPECT_EQ(to_styled_lines(buf)[0], "{bg=blue}a{}  {bg=blue}d");
}

}  // namespace
