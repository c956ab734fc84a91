#pragma once
// Readings and checks of the options record that the parser cannot make: whether a run
// may change data on the service, which scope, listing and --comments combinations make
// a command, which raw request options a run gives, the words of a remote command as
// text, and --fs turned into render parameters sized to the terminal.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv.hpp"

namespace kavro::cli::execute {

// -C or -D given, a share or tag added or removed, a -w entry, -e, --load, --type, --to,
// --cc, --bcc, --subject, a non-empty --invite USER, --accept or --reject.
bool is_mutating(const argv::RawCliArgs& args);

// Whether -C or -D was on the command line, also when a share or tag option took it.
bool create_or_delete_given(const argv::RawCliArgs& args);

// Nothing when the resource selectors, -u, --invites, -O, -G, --all, bare --gql and
// --comments make a command; else the refusal.
std::optional<std::string> check_comments_args(const argv::RawCliArgs& args);

// "kavro: incomplete command: select a resource or standalone action", with an example
// when -u names a user but nothing is selected in that user's scope ("kavro -u ada -p").
std::string incomplete_command_text(const argv::RawCliArgs& args);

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

struct TerminalSize {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};

// The size of the terminal on standard output, standard error or standard input, else of
// the controlling terminal; the system's text when none can be read.
std::expected<TerminalSize, std::string> read_terminal_size();

// With --fs set: "cols={},rows={}" (rows less `prompt_lines`, at least 1) is added to
// --qpr after a "," when --qpr holds text, and --fs is cleared. "OSError: {}" when the
// terminal size cannot be read. Without --fs nothing happens.
std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines);

// The same with the size already read (or its failure text).
std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines,
                                              const std::expected<TerminalSize, std::string>& size);

}  // namespace kavro::cli::execute
