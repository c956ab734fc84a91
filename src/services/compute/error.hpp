#pragma once
// Every failure of the compute client as one value, and the one place that turns it into
// text for the user. Hints are added only when an error is rendered, so the values stay
// what the service or the client said.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::services::compute {

// An error in the service's code vocabulary: sent in an "error" message, or raised by the
// client for a request the service would refuse.
struct ServerError {
  std::string code;
  std::string message;
  bool operator==(const ServerError&) const = default;
};

// A failure the client detects on the way to and on the connection.
struct TransportError {
  std::string code;
  std::string message;
  std::optional<std::chrono::nanoseconds> retry_after;
  std::optional<std::uint16_t> close_code;
  bool retryable = false;
  bool retry_delay_too_long = false;
  bool operator==(const TransportError&) const = default;
};

// The user interrupted a command-line run.
struct Interrupted {
  bool operator==(const Interrupted&) const = default;
};

struct ComputeError {
  std::variant<ServerError, TransportError, Interrupted> value;

  static ComputeError Server(std::string code, std::string message) {
    return {ServerError{std::move(code), std::move(message)}};
  }
  static ComputeError Transport(TransportError error) { return {std::move(error)}; }
  static ComputeError interrupted() { return {Interrupted{}}; }

  bool is_server() const { return std::holds_alternative<ServerError>(value); }
  bool is_transport() const { return std::holds_alternative<TransportError>(value); }
  bool is_interrupted() const { return std::holds_alternative<Interrupted>(value); }
  // The code word of the server and transport variants; empty for an interruption.
  std::string_view code() const;
  std::string_view message() const;

  std::string user_message() const;

  bool operator==(const ComputeError&) const = default;
};

ComputeError invalid_request(std::string message);
ComputeError connection_failed(std::string message);

// The error a received close message stands for; `close_code` is absent when the message
// carried no close frame. No close message leads to a retry.
ComputeError close_error(std::optional<std::uint16_t> close_code);

// The message followed by the hint of its code, unless the message already says it.
std::string code_hint(std::string_view message, std::string_view code);

// A user message with the computer's name in place of the "<name>" its hints hold, for a
// caller that knows which computer it asked for.
std::string with_computer_name(std::string text, std::string_view computer);

}  // namespace kavro::services::compute
