#pragma once
// The timing rules of opening a channel: which errors may be tried again, the growing
// pause between tries, and the silence after which a connection counts as dead.
#include <chrono>
#include <cstdint>
#include <optional>

#include "services/compute/error.hpp"

namespace kavro::services::compute {

inline constexpr std::chrono::nanoseconds kFirstBackoff = std::chrono::milliseconds(500);
inline constexpr std::chrono::nanoseconds kMaxBackoff = std::chrono::seconds(3);

// A server error of code timeout, not_running or upstream_unavailable, or a refused
// upgrade marked retryable (429, 503).
bool is_retryable(const ComputeError& error);

// backoff × 1.5, at most 3 seconds.
std::chrono::nanoseconds next_backoff(std::chrono::nanoseconds backoff);

// 2 × heartbeat_seconds; a doubling beyond what a deadline can hold is as good as never.
std::chrono::steady_clock::duration silence_limit(std::uint64_t heartbeat_seconds);

// `start + span`, with spans beyond a century cut to one so the sum always fits.
std::chrono::steady_clock::time_point add_saturating(std::chrono::steady_clock::time_point start,
                                                     std::chrono::steady_clock::duration span);

// What the handshake rule does with a failed connection attempt, `remaining` before the
// deadline: end the call (with the error, marked when its delay cannot fit), or pause.
struct RetryPlan {
  std::optional<std::chrono::nanoseconds> pause;  // nothing: end the call with the error
};
RetryPlan plan_reconnect(ComputeError& error, std::chrono::nanoseconds backoff, std::chrono::nanoseconds remaining);

}  // namespace kavro::services::compute
