#pragma once
// A resource's conversation topics as the catalogue answers count them, read and summed
// once for the views that show the totals in a row (jobs, repositories, spaces).
#include <cstdint>
#include <expected>
#include <vector>

#include "platform/json/read.hpp"

namespace kavro::domain::records {

namespace json = platform::json;

// One topic: each count 0 when absent.
struct GqlTopic {
  std::uint64_t num_comments = 0, num_likes = 0, num_dislikes = 0;
};

std::expected<GqlTopic, json::Error> read_json(const json::Value& value, json::Tag<GqlTopic>);

struct TopicTotals {
  std::uint64_t comments = 0, likes = 0, dislikes = 0;
  friend bool operator==(const TopicTotals&, const TopicTotals&) = default;
};

// The topics' counts added up, each topic counting as one comment of its own beside those
// it holds; every sum stops at the largest count rather than wrapping.
TopicTotals topic_totals(const std::vector<GqlTopic>& topics);

}  // namespace kavro::domain::records
