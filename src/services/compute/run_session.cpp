/*
 * Opens a channel to a named computer and, when a command was given, hands the session to
 * run_channel, whose result is returned as it is. The target path is built first, so a bad owner
 * or computer name is refused before connecting.
 */
#include "services/compute/run_session.hpp"

#include <utility>

#include <fmt/format.h>

#include "services/compute/channel.hpp"
#include "common/path_segment.hpp"
#include "services/compute/connect.hpp"

namespace kavro::services::compute {

// Both names are encoded separately before being joined, so neither can add a path segment of its
// own. The owner is checked first, and its error wins if both are bad.
std::expected<std::string, std::string> computer_target(std::string_view owner, std::string_view computer) {
  auto user = common::path_segment(owner);
  if (!user) return std::unexpected(std::move(user.error()));
  auto name = common::path_segment(computer);
  if (!name) return std::unexpected(std::move(name.error()));
  return fmt::format("/v1/users/{}/code/computers/{}", *user, *name);
}

platform::runtime::Task<std::expected<SessionOutcome, ComputeError>> run_session(
    std::chrono::nanoseconds connect_timeout, client::ComputeEndpoint endpoint, std::string owner,
    std::string computer, std::optional<std::vector<std::string>> command) {
  ComputeConnectRequest request;
  request.connect_limit = connect_timeout;
  request.endpoint = std::move(endpoint);
  auto target = computer_target(owner, computer);
  if (!target) co_return std::unexpected(invalid_request(std::move(target.error())));
  request.target = std::move(*target);
  if (command) {
    request.spec = SessionSpec{SessionSpec::Exec{std::move(*command)}};
  } else {
    request.spec = SessionSpec{SessionSpec::PtyLocalSize{}};
  }
  // Still correct after the move above: moving the vector out of the optional leaves it engaged.
  const bool attach = !command.has_value();
  auto session = co_await connect(std::move(request));
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (attach) {
    co_return std::unexpected(invalid_request("An interactive shell is not supported yet."));
  }
  co_return co_await run_channel(std::move(*session));
}

}  // namespace kavro::services::compute
