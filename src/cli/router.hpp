#pragma once
// Chooses between the full-screen application and one command-line command, and takes the
// full-screen start-up options out of the argument list.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "view_contract/launch_request.hpp"
#include "cli/argv.hpp"
#include "services/config/startup_args.hpp"

namespace kavro::cli::router {

using services::config::StartupArgs;

struct SplitArgs {
  StartupArgs startup;
  std::vector<std::string> remaining;
};

// A command-line run with its parsed options.
struct CommandLineRun {
  argv::RawCliArgs args;
};

// A full-screen start: the launcher when there is no request, else the window it names.
struct FullScreenStart {
  StartupArgs startup;
  std::optional<view_contract::LaunchRequest> launch;
};

using Route = std::variant<CommandLineRun, FullScreenStart>;

// The mode decision for the argument list (without the program's name).
std::expected<Route, argv::ArgError> route(std::span<const std::string> words);

// Before the first "--": "-P" becomes "--profile", "-PNAME" becomes "--profile=NAME".
std::vector<std::string> expand_profile_flag(std::span<const std::string> words);

// Whether the word is a start-up option whose value is the next word.
bool takes_startup_value(std::string_view word);

// Whether every word is a start-up option (with its value).
bool only_startup_args(std::span<const std::string> words);

std::expected<SplitArgs, argv::ArgError> split_startup_args(std::span<const std::string> words);

std::expected<StartupArgs, argv::ArgError> startup_settings(std::span<const std::string> words);

// The value of the value option at `position`, from the next word.
std::expected<std::string, argv::ArgError> next_value(std::span<const std::string> words,
                                                      std::size_t position, std::string_view option);

// The value of a word written as option=value.
std::expected<std::string, argv::ArgError> inline_value(std::string_view word, std::string_view option);

std::expected<std::uint64_t, argv::ArgError> parse_timeout(std::string_view text);

argv::ArgError unsupported_shell_error(std::string_view name);

// A dry run sends no write, so --dry-run is refused wherever it would not be honoured:
// without --load on a named resource, or beside an option that writes before the load's
// plan or runs in its place (-C, -D, --dump, -R, -w ...).
std::optional<argv::ArgError> refuse_dry_run(const argv::RawCliArgs& args);

// -D beside --load: the delete would run and the load never would.
std::optional<argv::ArgError> refuse_delete_with_load(const argv::RawCliArgs& args);

// --comments where the command acts on a kind that has no comments: it would be passed over
// in silence, so it is refused, naming the kinds (and groups) that have them.
std::optional<argv::ArgError> refuse_comments_without_thread(const argv::RawCliArgs& args);

// A bare -u beside a user group (-G NAME or -G @OWNER~NAME without -O): only an
// organisation's groups have a member listing, and listing every user in its place would
// read as the group's members.
std::optional<argv::ArgError> refuse_user_group_members(const argv::RawCliArgs& args);

// The window a --tui start with resource options opens.
std::expected<view_contract::LaunchRequest, argv::ArgError> tui_launch_request(const argv::RawCliArgs& args);

}  // namespace kavro::cli::router
