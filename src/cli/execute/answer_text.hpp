#pragma once
// How a refused answer becomes a line for the user.
#include <optional>
#include <string>
#include <string_view>

#include "cli/client/api_failure.hpp"

namespace kavro::cli::execute {

// The "message" string of a JSON object body, else the body unchanged.
std::string message_or_body(std::string_view body);

// Nothing below 400 and for 409 (a conflict is no error for the callers); else
// "{label} (HTTP {status}): {message}" with the trimmed message_or_body, or
// "{label} (HTTP {status})" when that is empty.
std::optional<std::string> status_error_text(std::string_view label, std::uint16_t status, std::string_view body);

// 404: "Resource not found: " with the body's JSON "message" string when there is one,
// else with the failure's message; any other status: the message unchanged.
std::string response_error_text(const client::ApiFailure& failure);

}  // namespace kavro::cli::execute
