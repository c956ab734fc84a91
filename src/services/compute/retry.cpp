/*
 * Decides whether a failed connection attempt is worth repeating and how long to wait first, and
 * supplies overflow-proof deadline arithmetic. plan_reconnect asks is_retryable and then weighs
 * the caller's backoff, which next_backoff grows between tries, against the server's delay and the
 * time left.
 */
#include "services/compute/retry.hpp"

#include <algorithm>
#include <variant>

namespace kavro::services::compute {
namespace {

// Far enough to be "never" for every real interval, near enough to add to any instant.
constexpr std::chrono::steady_clock::duration kNever = std::chrono::hours(24 * 365 * 100);

}  // namespace

bool is_retryable(const ComputeError& error) {
  if (const auto* server = std::get_if<ServerError>(&error.value)) {
    return server->code == "timeout" || server->code == "not_running" || server->code == "upstream_unavailable";
  }
  if (const auto* transport = std::get_if<TransportError>(&error.value)) return transport->retryable;
  return false;
}

// From 500 ms the pauses run 750, 1125, 1687.5 and 2531.25 ms, then stay at 3 seconds.
std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff) {
  const auto grown = std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(backoff.count()) * 1.5));
  return std::min(grown, kMaxBackoff);
}

std::chrono::steady_clock::duration silence_limit(std::uint64_t heartbeat_seconds) {
  const auto most = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(kNever).count());
  // Comparing with half the limit before doubling keeps the multiplication from wrapping for huge
  // heartbeats.
  const std::uint64_t seconds = heartbeat_seconds > most / 2 ? most : heartbeat_seconds * 2;
  return std::chrono::seconds(seconds);
}

std::chrono::steady_clock::time_point add_saturating(std::chrono::steady_clock::time_point start,
                                                     std::chrono::steady_clock::duration span) {
  return start + std::min(span, kNever);
}

// With a 500 ms backoff and a server delay of 2 s, 5 s remaining gives a 2 s pause; 1 s remaining
// marks the error and ends the call, as trying earlier would ignore the server's delay.
RetryPlan plan_reconnect(ComputeError& error, std::chrono::nanoseconds backoff, std::chrono::nanoseconds remaining) {
  if (!is_retryable(error) || remaining <= std::chrono::nanoseconds::zero()) return {};
  std::optional<std::chrono::nanoseconds> retry_after;
  if (auto* transport = std::get_if<TransportError>(&error.value)) retry_after = transport->retry_after;
  if (retry_after && *retry_after > remaining) {
    std::get<TransportError>(error.value).retry_delay_too_long = true;
    return {};
  }
  const auto wait = std::max(backoff, retry_after.value_or(std::chrono::nanoseconds::zero()));
  return RetryPlan{std::min(wait, remaining)};
}

}  // namespace kavro::services::compute
