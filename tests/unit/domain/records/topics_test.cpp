/*
 * Checks that a list of topics is summed into comments, likes and dislikes without wrapping, first
 * on hand-built topics and then on topics read from JSON.
 */
#include "domain/records/topics.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kavro::domain::records {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Each topic counts as a comment of its own; sums stop at the largest count.
TEST(TopicTotals, AddUpEachTopicAndItsCounts) {
  struct Case {
    const char* what;
    std::vector<GqlTopic> topics;
    TopicTotals want;
  };
  // For the two topics, comments are (2 + 1) + (0 + 1) = 4 and likes 3 + 4 = 7. In the last row
  // the first topic already reaches the limit, kMax - 1 + 1, and the second must leave it there.
  const Case cases[] = {
      {"no topics", {}, {0, 0, 0}},
      {"an empty topic is one comment", {{0, 0, 0}}, {1, 0, 0}},
      {"two topics", {{2, 3, 1}, {0, 4, 0}}, {4, 7, 1}},
      {"a topic at the largest count", {{kMax, 0, 0}}, {kMax, 0, 0}},
      {"sums that would wrap", {{kMax - 1, kMax, 1}, {5, 1, kMax}}, {kMax, kMax, kMax}},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_totals(c.topics), c.want) << c.what;
}

TEST(TopicTotals, ReadsAbsentCountsAsZeroAndRefusesOthers) {
  auto topics = json::read_text<std::vector<GqlTopic>>(R"([{"num_likes": 2, "title": "x"}, {}])");
  ASSERT_TRUE(topics) << json::to_string(topics.error());
  // The empty object still adds one comment, which makes two from two topics without any
  // num_comments.
  EXPECT_EQ(topic_totals(*topics), (TopicTotals{2, 2, 0}));
  auto wrong = json::read_text<std::vector<GqlTopic>>(R"([{"num_comments": -1}])");
  ASSERT_FALSE(wrong);
  EXPECT_NE(json::to_string(wrong.error()).find("expected u64"), std::string::npos) << json::to_string(wrong.error());
}

}  // namespace
}  // namespace kavro::domain::records
