/*
 * Checks that explorer_first, among the four argument sets tried here, returns false only for
 * true, false, false.
 */
#include "tui.hpp"

#include <gtest/gtest.h>

namespace kavro::tui {
namespace {

TEST(FirstWindow, ExplorerWhenNewOrSignedOutOrAPathIsGiven) {
  EXPECT_TRUE(explorer_first(false, false, false));
  EXPECT_TRUE(explorer_first(true, true, false));
  EXPECT_TRUE(explorer_first(true, false, true));
  EXPECT_FALSE(explorer_first(true, false, false));
}

}  // namespace
}  // namespace kavro::tui
