/*
 * Fits the shared thread renderer to the terminal and checks an answer before it is drawn. A
 * topic's own creator is judged first, then its comments and replies are walked downwards, and the
 * first fault met becomes the error text. Nothing is kept between calls.
 */
#include "cli/comments/thread.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "platform/json/error.hpp"

namespace kavro::cli::comments {

std::size_t thread_width() { return common::comments::clamp_thread_width(output::terminal_width()); }

std::string render_thread(const platform::json::Value& topics, std::string_view viewer, const VariableMap& variables,
                          const output::Palette& palette) {
  return common::comments::render_thread_lines(topics, viewer, variables, palette, thread_width());
}

namespace {

namespace pj = platform::json;

std::optional<pj::Error> wrong_creator(const pj::Value& item) {
  // An item that is no object has no creator to judge and passes here. For an object three faults
  // are told apart: a missing field, a creator that is no map and a username that is no string.
  if (!item.is_object()) return std::nullopt;
  const auto creator = item.find("creator");
  if (creator == item.end()) return pj::missing_field("creator");
  if (!creator->is_object()) return pj::invalid_type(*creator, "a map");
  const auto username = creator->find("username");
  if (username == creator->end()) return pj::missing_field("username");
  if (!username->is_string()) return pj::invalid_type(*username, "a string");
  return std::nullopt;
}

// The first comment below `item` (in "comments" or "replies") without a creator's name, as
// its path of entry numbers.
std::optional<std::pair<std::string, pj::Error>> wrong_comment(const pj::Value& item) {
  for (std::string_view key : {"comments", "replies"}) {
    const auto list = item.find(key);
    if (list == item.end() || !list->is_array()) continue;
    std::uint64_t number = 0;
    for (const pj::Value& child : *list) {
      // Counted before the object check, so entries that are skipped still take a number and the
      // path matches the positions in the answer.
      ++number;
      if (!child.is_object()) continue;
      if (auto wrong = wrong_creator(child)) return std::pair{fmt::format("{} {}", key, number), std::move(*wrong)};
      if (auto deeper = wrong_comment(child)) {
        // Each level puts its own step in front: a bad first reply under the second comment comes
        // back as "replies 1" and leaves here as "comments 2, replies 1".
        return std::pair{fmt::format("{} {}, {}", key, number, deeper->first), std::move(deeper->second)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> invalid_creators(const platform::json::Value& topic, std::uint64_t number) {
  if (!topic.is_object()) return std::nullopt;
  if (auto wrong = wrong_creator(topic)) {
    return fmt::format("GraphQL response was invalid: `creator.username` of topic {}: {}", number, pj::to_string(*wrong));
  }
  if (auto wrong = wrong_comment(topic)) {
    return fmt::format("GraphQL response was invalid: `creator.username` of topic {}, {}: {}", number, wrong->first,
                       pj::to_string(wrong->second));
  }
  return std::nullopt;
}

}  // namespace kavro::cli::comments
