/*
 * Reads topic records and folds them into one set of totals, with additions that stop at the top
 * of the 64-bit range.
 */
#include "domain/records/topics.hpp"

#include <limits>

namespace kavro::domain::records {

namespace {

// Compares against the room left, max - a, which cannot wrap, whereas testing a + b afterwards
// would come too late.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<GqlTopic, json::Error> read_json(const json::Value& value, json::Tag<GqlTopic>) {
  auto r = json::RecordReader::open(value, "GqlTopic", {"num_comments", "num_likes", "num_dislikes"});
  if (!r) return std::unexpected(std::move(r.error()));
  GqlTopic topic;
  topic.num_comments = r->defaulted<std::uint64_t>("num_comments");
  topic.num_likes = r->defaulted<std::uint64_t>("num_likes");
  topic.num_dislikes = r->defaulted<std::uint64_t>("num_dislikes");
  return r->finish(topic);
}

TopicTotals topic_totals(const std::vector<GqlTopic>& topics) {
  TopicTotals totals;
  for (const GqlTopic& topic : topics) {
    // The topic's own 1 is added with saturation too: topics holding 3 and 0 comments give 4 + 1 =
    // 5.
    totals.comments = saturating_add(totals.comments, saturating_add(topic.num_comments, 1));
    totals.likes = saturating_add(totals.likes, topic.num_likes);
    totals.dislikes = saturating_add(totals.dislikes, topic.num_dislikes);
  }
  return totals;
}

}  // namespace kavro::domain::records
