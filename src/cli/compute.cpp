#include "cli/compute.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/reader_gone.hpp"
#include "services/client/send.hpp"
#include "services/compute/run_session.hpp"
#include "platform/os.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::compute {
namespace {

using services::compute::ComputeError;

std::expected<std::vector<std::string>, std::string> command_args_utf8(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (!argv::is_utf8(word)) {
      return std::unexpected(
          "Computer commands and arguments must be valid UTF-8; the remote JSON protocol cannot preserve this "
          "argument.");
    }
  }
  return words;
}

// A word as a shell reads it back: plain words as they are, others in single quotes.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> quoted_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) out.push_back(shell_word(word));
  return out;
}

std::chrono::nanoseconds connect_limit(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::nanoseconds::zero();
  // A century is "no limit" for every purpose and still fits a deadline.
  constexpr double kMost = 100.0 * 365 * 24 * 3600;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(seconds, kMost) * 1e9));
}

int failure_code(const ComputeError& error) {
  if (error.is_server()) return 1;
  if (error.is_interrupted()) return 130;
  return 255;
}

}  // namespace

int exit_code(const services::compute::SessionOutcome& outcome) {
  if (!outcome.signal) return static_cast<std::int32_t>(static_cast<std::uint32_t>(outcome.code & 0xffffffff));
  const std::string& name = *outcome.signal;
  if (name == "HUP") return 129;
  if (name == "INT") return 130;
  if (name == "QUIT") return 131;
  if (name == "KILL") return 137;
  if (name == "TERM") return 143;
  return 255;
}

platform::runtime::Task<execute::Outcome> run_command(const argv::RawCliArgs& args, const services::config::Profile& profile,
                                                      const services::client::ApiClient& client, std::string_view computer) {
  if (args.attach) {
    if (args.run_job) co_return execute::fail("-A and -R cannot be combined; attach or run one command");
    // Refused before anything is sent: opening a channel only to refuse it costs the
    // computer a session for nothing.
    co_return execute::fail("An interactive shell is not supported yet.");
  }
  auto command = command_args_utf8(args.remote_command.value_or(std::vector<std::string>{}));
  if (!command) co_return execute::fail(std::move(command.error()));
  if (command->empty()) {
    // Words given to -R itself are not run: the parser would have taken the command's own
    // options (-la) for kavro's, so the command goes after "--", and the example says so.
    if (args.run_job && !args.run_job->empty()) {
      co_return execute::fail(fmt::format("-R on a computer takes its command after --, e.g.\n  kavro -c {} -R -- {}",
                                          shell_word(computer), fmt::join(quoted_words(*args.run_job), " ")));
    }
    co_return execute::fail(fmt::format("-R on a computer needs a command to run, e.g.\n  kavro -c {} -R -- ls -la", computer));
  }
  auto endpoint = services::client::websocket_base_url(profile.api_root, profile.token.value_or(""), profile.ca_bundle, args.debug);
  if (!endpoint) co_return execute::fail(std::move(endpoint.error()));

  std::string owner;
  if (auto named = args.for_user.text()) {
    owner = std::string(*named);
  } else if (profile.username && !profile.username->empty()) {
    owner = *profile.username;
  } else {
    auto known = co_await services::client::signed_in_username(client, "Could not identify user");
    if (!known) co_return execute::fail(services::client::to_string(known.error()));
    owner = std::move(*known);
  }
  if (owner.empty()) co_return execute::fail("Could not identify the computer owner");

  auto outcome = co_await services::compute::run_session(connect_limit(args.connect_timeout), std::move(*endpoint),
                                                        std::move(owner), std::string(computer), std::move(*command));
  if (outcome) co_return exit_code(*outcome);
  // A reader that went away had what it wanted, as for every other command.
  if (outcome.error().is_transport() && outcome.error().message() == services::compute::kStdoutReaderGone) co_return 0;
  // A local write that failed is worded and ended as every other command's.
  if (outcome.error().is_transport() && outcome.error().message().starts_with(services::compute::kLocalWriteFailed)) {
    co_return execute::fail(std::string(outcome.error().message()));
  }
  // The text may carry what the service said: the terminal sees it cleaned, lines and all.
  const std::string text =
      platform::text::terminal_safe(services::compute::with_computer_name(outcome.error().user_message(), computer),
                                    platform::text::LineFeeds::Keep);
  (void)platform::os::write_all(2, fmt::format("kavro: {}\n", text));
  co_return failure_code(outcome.error());
}

}  // namespace kavro::cli::compute
