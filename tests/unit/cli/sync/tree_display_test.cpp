/*
 * Checks the text rules of the tree display: permission badges, path form and the visual flag.
 */
#include "cli/sync/tree_display.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::sync {
namespace {

// Places are fixed, so wr gives [rw-]; x and capital R are ignored.
TEST(TreeDisplay, PermissionBadge) {
  const std::pair<const char*, const char*> table[] = {
      {"", "[---]"}, {"rw", "[rw-]"}, {"wr", "[rw-]"}, {"d", "[--d]"}, {"rwdx", "[rwd]"}, {"R", "[---]"}};
  for (const auto& [perms, badge] : table) EXPECT_EQ(permission_badge(perms), badge) << perms;
}

// A trailing slash stays. Only a whole segment named vis counts, so visual does not match.
TEST(TreeDisplay, TreePathAndVisualFlag) {
  EXPECT_EQ(normalise_tree_path(""), "/");
  EXPECT_EQ(normalise_tree_path("data"), "/data");
  EXPECT_EQ(normalise_tree_path("/src/"), "/src/");
  EXPECT_TRUE(is_visual_path("vis/plots/sales"));
  EXPECT_TRUE(is_visual_path("users/vis/code/repos/r"));
  EXPECT_TRUE(is_visual_path("code/repos/vis"));
  EXPECT_FALSE(is_visual_path("code/repos/visual"));
  EXPECT_FALSE(is_visual_path("code/jobs/j"));
}

}  // namespace
}  // namespace kavro::cli::sync
