#pragma once
// Which raw request options a run gives, whether anything else asks for work beside
// them, and the words of a remote command as text.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv.hpp"

namespace kavro::cli::execute {

struct RawRequestFlag {
  std::string_view method;  // "GET", "POST", "PUT", "DELETE"
  std::string_view flag;    // "--get", "--post", "--put", "--delete"
  std::vector<std::string> values;  // the path, then for --post and --put the further values

  friend bool operator==(const RawRequestFlag&, const RawRequestFlag&) = default;
};

// The raw request options given, always in the order --get, --post, --put, --delete.
std::vector<RawRequestFlag> raw_http_flags(const argv::RawCliArgs& args);

// Whether anything besides a raw request option selects work: another command of the
// executor, a resource selector, invitations, a user scope, or -O/-G in any form.
bool has_other_command(const argv::RawCliArgs& args);

inline constexpr std::string_view kRemoteWordNotUtf8 =
    "Computer commands and arguments must be valid UTF-8; the remote JSON protocol cannot preserve this argument.";

// One word of a remote command as text, or the not-UTF-8 text.
std::expected<std::string, std::string> next_command_arg(std::string_view word);
// Every word in order; the first that is not UTF-8 ends the conversion.
std::expected<std::vector<std::string>, std::string> command_args_utf8(std::span<const std::string> words);

}  // namespace kavro::cli::execute
