#pragma once
// What a command of the command line ends with, and what it shows of an answer: the exit
// code or the text of a refusal, the answer's body on standard output, and the line a
// refused answer becomes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "services/client/api_failure.hpp"

namespace kavro::cli::execute {

// The exit code of a command that printed what it had to, or the text of a refusal or
// failure that the executor prints.
using Outcome = std::expected<int, std::string>;

inline Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

// A text on one standard stream after whatever the other one holds, then flushed, so
// that reports and diagnostics keep the order they were made in.
void print_out(std::string_view text);
void print_err(std::string_view text);

enum class EmptyBody { Nothing, EmptyLine };

// The body, then "\n" unless it ends with one; an empty body prints nothing or one empty
// line. A reader that went away ends the output quietly; any other write failure gives
// standard_output_error_text.
std::optional<std::string> print_body(std::string_view body, EmptyBody empty, int fd = 1);

// "Could not write to standard output: {}" with the system's text.
std::string standard_output_error_text(const platform::os::WriteError& error);

// The "message" string of a JSON object body, else the body unchanged.
std::string message_or_body(std::string_view body);

// Nothing below 400 and for 409 (a conflict is no error for the callers); else
// "{label} (HTTP {status}): {message}" with the trimmed message_or_body, or
// "{label} (HTTP {status})" when that is empty.
std::optional<std::string> status_error_text(std::string_view label, std::uint16_t status, std::string_view body);

// 404: "Resource not found: " with the body's JSON "message" string when there is one,
// else with the failure's message; any other status: the message unchanged.
std::string response_error_text(const services::client::ApiFailure& failure);

}  // namespace kavro::cli::execute
