/*
 * Covers the timing rules for reconnecting: how pauses grow, which errors earn another attempt,
 * how long to wait within the time left, and when silence counts as too long. The functions are
 * called with plain durations, so nothing here sleeps.
 */
#include "services/compute/retry.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace kavro::services::compute {
namespace {

TEST(ComputeRetry, BackoffGrowsByHalvesUpToThreeSeconds) {
  std::vector<std::chrono::nanoseconds> pauses;
  // Each pause is 1.5 times the last: 500, 750, 1125, 1687.5, then 2531.25 ms. The next would be
  // 3796.875 ms, so it is held at 3 s.
  for (auto backoff = kFirstBackoff; pauses.size() < 7; backoff = next_backoff(backoff)) pauses.push_back(backoff);
  const std::vector<std::chrono::nanoseconds> expected{500ms, 750ms, 1125ms, 1687500us, 2531250us, 3s, 3s};
  EXPECT_EQ(pauses, expected);
}

TEST(ComputeRetry, OnlyTheListedFailuresAreTriedAgain) {
  TransportError busy{"limit_exceeded", "busy"};
  busy.retryable = true;
  struct Case {
    ComputeError error;
    bool retryable;
  };
  // limit_exceeded is retried as a transport error marked retryable, but not as a server error.
  const Case cases[] = {
      {ComputeError::Server("timeout", "m"), true},
      {ComputeError::Server("not_running", "m"), true},
      {ComputeError::Server("upstream_unavailable", "m"), true},
      {ComputeError::Server("not_started", "m"), false},
      {ComputeError::Server("limit_exceeded", "m"), false},
      {ComputeError::Transport(busy), true},
      {close_error(1011), false},
      {connection_failed("x"), false},
      {ComputeError::interrupted(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable(c.error), c.retryable) << c.error.user_message();
}

TEST(ComputeRetry, TheRetryAfterDelayLengthensAPauseOrEndsTheCall) {
  auto refused = [](std::optional<std::chrono::nanoseconds> retry_after) {
    TransportError error{"limit_exceeded", "compute connection is temporarily at capacity"};
    error.retryable = true;
    error.retry_after = retry_after;
    return ComputeError::Transport(error);
  };
  struct Case {
    std::optional<std::chrono::nanoseconds> retry_after;
    std::chrono::nanoseconds backoff, remaining;
    std::optional<std::chrono::nanoseconds> pause;
    bool too_long;
  };
  // The pause is the longer of backoff and retry_after, cut to the time remaining. A retry_after
  // beyond that time, 120 s against 10 s, gives no pause and marks the error.
  const Case cases[] = {
      {2s, 500ms, 10s, 2s, false},
      {std::nullopt, 750ms, 10s, 750ms, false},
      {100ms, 750ms, 10s, 750ms, false},  // never shortens a pause
      {std::nullopt, 3s, 1s, 1s, false},  // cut short by the deadline
      {120s, 500ms, 10s, std::nullopt, true},
      {std::nullopt, 500ms, 0s, std::nullopt, false},  // no time left: no mark either
  };
  for (const auto& c : cases) {
    // Not const, because plan_reconnect sets the mark on the error itself.
    ComputeError error = refused(c.retry_after);
    const RetryPlan plan = plan_reconnect(error, c.backoff, c.remaining);
    EXPECT_EQ(plan.pause, c.pause);
    EXPECT_EQ(std::get<TransportError>(error.value).retry_delay_too_long, c.too_long);
  }
  ComputeError final_error = connection_failed("x");
  EXPECT_FALSE(plan_reconnect(final_error, 500ms, 10s).pause.has_value());
}

TEST(ComputeRetry, SilenceIsTwiceTheHeartbeatAndNeverOverflows) {
  EXPECT_EQ(silence_limit(5), 10s);
  const auto now = std::chrono::steady_clock::now();
  // Doubling UINT64_MAX seconds must saturate, as a wrapped value could put the deadline in the
  // past.
  const auto far = add_saturating(now, silence_limit(UINT64_MAX));
  EXPECT_GT(far, now + std::chrono::hours(24 * 365 * 50));
}

}  // namespace
}  // namespace kavro::services::compute
