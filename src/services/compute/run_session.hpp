#pragma once
// One remote command run from the command line, or an attach: connect, pump the standard
// streams, and say how the remote command ended.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/async.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/error.hpp"
#include "services/compute/messages.hpp"

namespace kavro::services::compute {

// Without a command the channel is opened and then refused: an interactive shell has no
// local terminal driver on this build.
platform::runtime::Task<std::expected<SessionOutcome, ComputeError>> run_session(
    std::chrono::nanoseconds connect_timeout, client::ComputeEndpoint endpoint, std::string owner,
    std::string computer, std::optional<std::vector<std::string>> command);

// "/v1/users/{owner}/code/computers/{computer}", the owner and the computer each one
// percent-encoded segment; "." or ".." gives the refusal's text.
std::expected<std::string, std::string> computer_target(std::string_view owner, std::string_view computer);

}  // namespace kavro::services::compute
