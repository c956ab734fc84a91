/*
 * Builds the client's errors and renders them for the user. Constructors and close_error fix a
 * code and a message; only user_message adds the close code, advice on the time limit or a hint
 * looked up by code. A hint is left out when the message already contains it. Putting a real
 * computer name into the hint is a separate last step on the finished text.
 */
#include "services/compute/error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace kavro::services::compute {
namespace {

struct Hint {
  std::string_view code;
  std::string_view text;
};

// Holds the exact words "kavro -c <name> " that with_computer_name searches for. If one is
// reworded without the other, the name is silently no longer filled in.
constexpr std::string_view kStartItHint = "Start it with: kavro -c <name> -w status online";

// Keyed by the code word alone, so a server error and a transport error with the same code get the
// same hint.
constexpr std::array kHints{
    Hint{"timeout", "The operation timed out."},
    Hint{"not_running", kStartItHint},
    Hint{"not_started", kStartItHint},
    Hint{"invalid_request", "The compute request was rejected. Check the options and upgrade the CLI if it persists."},
    Hint{"not_found", "The computer was not found, or you do not have access to it."},
    Hint{"computer_restarted", "The computer restarted during the session. Connect again."},
    Hint{"upstream_unavailable", "The compute service is temporarily unavailable."},
    Hint{"backpressure_timeout", "The data stream stalled. Wait briefly and try again."},
    Hint{"process_start_failed", "The command could not be started."},
    Hint{"start_failed", "The computer failed to start. Check its logs, then try again."},
    Hint{"limit_exceeded", "The service is busy. Wait briefly and try again."},
    Hint{"protocol_error", "The compute protocol was rejected. Upgrade the CLI and try again."},
    Hint{"agent_upgrade_required", "The computer is running an older agent. Restart it to pick up the new one."},
    Hint{"authorization_revoked", "Authorization for the session ended. Connect again."},
};

std::optional<std::string_view> hint_for(std::string_view code) {
  for (const Hint& hint : kHints) {
    if (hint.code == code) return hint.text;
  }
  return std::nullopt;
}

// A fixed set of characters, independent of the locale, and usable with negative char values,
// which std::isspace does not accept.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Compared this way so that a message that already ends in the hint, in other letter
// case or without its final period, is not told twice.
std::string normalise(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // Only ASCII letters are folded. Since white space goes before periods, " Timed Out. " becomes
  // "timed out".
  return platform::text::to_ascii_lower(text);
}

// The retry fields keep their defaults: not retryable and no requested delay. Errors made through
// here, close codes included, thus carry no invitation to try again.
TransportError plain_transport(std::string code, std::string message, std::optional<std::uint16_t> close_code) {
  TransportError error;
  error.code = std::move(code);
  error.message = std::move(message);
  error.close_code = close_code;
  return error;
}

}  // namespace

// The view points into this error's own string and must not be used after the error is moved from
// or destroyed.
std::string_view ComputeError::code() const {
  if (const auto* server = std::get_if<ServerError>(&value)) return server->code;
  if (const auto* transport = std::get_if<TransportError>(&value)) return transport->code;
  return {};
}

std::string_view ComputeError::message() const {
  if (const auto* server = std::get_if<ServerError>(&value)) return server->message;
  if (const auto* transport = std::get_if<TransportError>(&value)) return transport->message;
  return {};
}

std::string ComputeError::user_message() const {
  if (is_interrupted()) return "interrupted";
  if (const auto* server = std::get_if<ServerError>(&value)) return code_hint(server->message, server->code);
  // Interruption and server errors have returned above, so TransportError is the only alternative
  // left.
  const auto& transport = std::get<TransportError>(value);
  std::string text = transport.message;
  // Close code 1001 gives "The compute session ended. (WebSocket close code 1001)".
  if (transport.close_code) text = fmt::format("{} (WebSocket close code {})", transport.message, *transport.close_code);
  if (transport.retry_delay_too_long) {
    return fmt::format(
        "{}\nThe service requested a retry delay longer than --connect-timeout allows. Increase --connect-timeout "
        "and try again.",
        text);
  }
  // Texts with a close code are already complete. Without this return, code 1011 would also get
  // the "temporarily unavailable" hint of its code word.
  if (transport.close_code) return text;
  return code_hint(text, transport.code);
}

ComputeError invalid_request(std::string message) { return ComputeError::Server("invalid_request", std::move(message)); }

ComputeError connection_failed(std::string message) {
  return ComputeError::Transport(plain_transport("connection_failed", std::move(message), std::nullopt));
}

ComputeError close_error(std::optional<std::uint16_t> close_code) {
  if (!close_code) return connection_failed("The connection to the computer was lost.");
  switch (*close_code) {
    case 1001:
      return ComputeError::Transport(plain_transport("session_ended", "The compute session ended.", close_code));
    case 1008:
      return ComputeError::Transport(plain_transport(
          "protocol_error", "The compute protocol was rejected. Upgrade the CLI and try again.", close_code));
    case 1011:
      return ComputeError::Transport(
          plain_transport("upstream_unavailable", "The compute service ended the session.", close_code));
    // An unlisted close code is still kept in the error, so the user sees its number.
    default:
      return ComputeError::Transport(
          plain_transport("connection_failed", "The connection to the computer was lost.", close_code));
  }
}

std::string code_hint(std::string_view message, std::string_view code) {
  const auto hint = hint_for(code);
  if (!hint) return std::string(message);
  // Containment is enough, not equality: "Failed: the operation timed out" already holds the
  // "timeout" hint once case and the final period are dropped, so nothing is added.
  if (normalise(message).find(normalise(*hint)) != std::string::npos) return std::string(message);
  return fmt::format("{}\n{}", message, *hint);
}

// Replaces the first occurrence only. For computer "box" the hint reads "Start it with: kavro -c
// box -w status online"; an empty name leaves the placeholder visible.
std::string with_computer_name(std::string text, std::string_view computer) {
  if (computer.empty()) return text;
  constexpr std::string_view kPlaceholder = "kavro -c <name> ";
  const auto at = text.find(kPlaceholder);
  if (at == std::string::npos) return text;
  text.replace(at, kPlaceholder.size(), fmt::format("kavro -c {} ", computer));
  return text;
}

}  // namespace kavro::services::compute
