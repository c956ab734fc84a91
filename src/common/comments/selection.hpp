#pragma once
// The GraphQL selections of a resource's conversations: one topic, and one comment with
// its replies nested. The command line and the visual resources' backend ask with them.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::common::comments {

// The selection of one topic.
extern const std::string_view kTopicFields;

// The selection of one comment with its replies nested `depth` levels deep.
std::string comment_fields(std::size_t depth);

}  // namespace kavro::common::comments
