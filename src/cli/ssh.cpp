/*
 * Rebuilds a multi-word key comment from split words, so any original run of spaces becomes one
 * space.
 */
#include "cli/ssh.hpp"

namespace kavro::cli::ssh {

std::optional<std::string> key_comment(bool has_comment, std::span<const std::string_view> words) {
  if (!has_comment || words.size() < 3) return std::nullopt;
  std::string comment(words[2]);
  for (auto word : words.subspan(3)) {
    comment += ' ';
    comment += word;
  }
  return comment;
}

}  // namespace kavro::cli::ssh
