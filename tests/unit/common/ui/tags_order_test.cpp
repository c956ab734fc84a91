#include "common/ui/tags_order.hpp"

#include <gtest/gtest.h>

namespace kavro::common::ui::tags_order {
namespace {

TEST(TagsOrder, CompareByClassRankThenFoldedText) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign
  };
  const Case cases[] = {
      {"archived", "+fav", -1},  // plain before personal
      {"+zz", "=aa", -1},        // personal before public
      {"wip", "archived", -1},   // system rank
      {"archived", "alpha", -1},  // system tags before other plain tags
      {"Alpha", "alpha", 0},      // folded alike
      {"ab", "abc", -1},          // a prefix first
      {"+fav", "+Apple", 1},      // no system rank outside the plain class
      {"", "fav", 1},
  };
  for (const Case& c : cases) {
    const int got = compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(less(c.a, c.b), c.want < 0);
  }
}

TEST(TagsOrder, MergeWithSystemTags) {
  EXPECT_EQ(merge_with_system_tags({}),
            (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived"}));
  EXPECT_EQ(merge_with_system_tags({" wip ", "   ", "=pub", "Work", "work", "+mine", "+mine"}),
            (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "Work", "work", "+mine",
                                      "=pub"}));
}

}  // namespace
}  // namespace kavro::common::ui::tags_order
