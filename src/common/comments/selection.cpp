/*
 * Builds the GraphQL field lists for topics and comments; the topic list is fixed, the comment
 * list grows with the reply depth asked for.
 */
#include "common/comments/selection.hpp"

#include <fmt/format.h>

namespace kavro::common::comments {

const std::string_view kTopicFields =
    "\ntopic_id slug message audience status num_comments likes dislikes my_reaction edited created updated"
    "\ncreator { username }"
    "\nmentions { nonce user { username } }";

namespace {

constexpr std::string_view kCommentBase =
    "\ncomment_id slug message depth deleted edited num_replies likes dislikes my_reaction created updated"
    "\ncreator { username }"
    "\nmentions { nonce user { username } }";

}  // namespace

std::string comment_fields(std::size_t depth) {
  std::string selection(kCommentBase);
  // Wraps from the innermost level outwards: depth 0 asks for no replies, depth 2 yields three
  // copies of the base fields.
  for (std::size_t i = 0; i < depth; ++i) selection = fmt::format("{}\nreplies {{\n{}\n}}", kCommentBase, selection);
  return selection;
}

}  // namespace kavro::common::comments
