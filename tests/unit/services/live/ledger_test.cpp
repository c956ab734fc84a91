/*
 * Drives a PatternLedger by hand through handshake, sent subscriptions, acknowledgements, refusals
 * and drops, and checks the statuses, timers, due retries and plans that result. No clock or
 * network takes part: calls that depend on time are given it, counted from the fixed t0. Order
 * matters, since the ledger must be connected and told what was sent before an answer to a pattern
 * counts; ready_with performs those steps. The first test covers the sorting of refusal reasons
 * into transient and permanent ones.
 */
#include "services/live/ledger.hpp"

#include <gtest/gtest.h>

#include "live_names.hpp"

namespace kavro::services::live {
namespace {

using namespace std::chrono_literals;
using Kind = LiveStatus::Kind;

// Lies an hour after the clock's zero, so a default time point cannot be mistaken for it.
const LedgerClock::time_point t0 = LedgerClock::time_point{} + 1h;
using testing::kJobs;
using testing::kSpaces;

TEST(ClassifySubscribeError, TransientReasonsAndMessages) {
  struct Case {
    std::string_view reason;
    bool permanent;
    std::string message;
  };
  // Known reasons are recognised despite capitals, spaces or hyphens, while the message keeps the
  // wording received, trimmed at both ends. An empty or blank reason is permanent, and the
  // authentication reason is replaced by a fixed text.
  const Case cases[] = {
      {"bind_failed", false, "S subscription denied: bind_failed"},
      {"bind failed", false, "S subscription denied: bind failed"},
      {"Channel-Unavailable", false, "S subscription denied: Channel-Unavailable"},
      {"Subscription Cap", false, "S subscription denied: Subscription Cap"},
      {"  forbidden ", true, "S subscription denied: forbidden"},
      {"", true, "S subscription denied: unknown reason"},
      {"   ", true, "S subscription denied: unknown reason"},
      {"Not-Authenticated", true, "S subscription denied: not authenticated; check the active profile token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason));
    const SubscribeError e = classify_subscribe_error("S", c.reason);
    EXPECT_EQ(e.permanent, c.permanent);
    EXPECT_EQ(e.message, c.message);
  }
}

// A ledger that is ready and has sent the given patterns.
PatternLedger ready_with(const std::vector<std::string>& patterns) {
  PatternLedger ledger(t0);
  // on_connected returns the patterns to send, and each must be reported back as sent. That starts
  // its 15 s wait for an answer; nothing is acknowledged yet.
  for (const auto& p : ledger.on_connected(patterns)) ledger.subscribe_sent(p, t0);
  return ledger;
}

TEST(PatternLedger, BeforeReadyPlansNothingAndTheHandshakeDeadlineRuns) {
  PatternLedger ledger(t0);
  EXPECT_TRUE(ledger.plan_wanted({kJobs}).subscribe.empty());
  // Until the connection is ready, the ack timer holds the handshake deadline, 15 s after
  // construction.
  EXPECT_EQ(ledger.timers().ack, t0 + 15s);
  EXPECT_FALSE(ledger.take_statuses());
  EXPECT_EQ(ledger.on_connected({kJobs, kSpaces}), (std::vector<std::string>{kJobs, kSpaces}));
  EXPECT_TRUE(ledger.on_connected({kJobs}).empty());  // only once
}

TEST(PatternLedger, StatusesFollowAcknowledgementsAndRefusals) {
  PatternLedger ledger = ready_with({kJobs, kSpaces});
  auto statuses = ledger.take_statuses();
  ASSERT_TRUE(statuses);
  EXPECT_EQ(statuses->at(kJobs), LiveStatus::connecting());
  EXPECT_EQ(ledger.timers().ack, t0 + 15s);
  EXPECT_FALSE(ledger.take_statuses());  // nothing changed since

  EXPECT_TRUE(ledger.acknowledge(kJobs));
  // An acknowledgement counts only for a pattern that was sent.
  EXPECT_FALSE(ledger.acknowledge("/u/*/never/sent"));
  EXPECT_TRUE(std::holds_alternative<RejectStored>(ledger.reject(kSpaces, "forbidden", t0)));
  statuses = ledger.take_statuses();
  ASSERT_TRUE(statuses);
  EXPECT_EQ(statuses->at(kJobs), LiveStatus::live());
  EXPECT_EQ(statuses->at(kSpaces), LiveStatus::failed("Dravik live event subscription denied: forbidden"));
  // Both patterns now have their answer, so no deadline is left to wait for.
  EXPECT_FALSE(ledger.timers().ack);
  EXPECT_FALSE(ledger.timers().retry);  // refused for good
}

TEST(PatternLedger, TransientRefusalsBackOffPerPatternUntilAnAcknowledgement) {
  PatternLedger ledger = ready_with({kJobs});
  std::vector<LedgerClock::duration> waits;
  LedgerClock::time_point now = t0;
  // Each round refuses the pattern, moves time to its retry and reports it as sent again. The wait
  // doubles from 1 s to 16 s, and the next step of 32 s is cut to 30 s.
  for (int i = 0; i < 7; ++i) {
    ledger.reject(kJobs, "Subscription Cap", now);  // transient, but not exactly subscription_cap
    const auto retry = ledger.timers().retry;
    ASSERT_TRUE(retry);
    waits.push_back(*retry - now);
    EXPECT_EQ(ledger.due_retries(*retry), std::vector<std::string>{kJobs});
    now = *retry;
    ledger.retry_sent(kJobs, now);
  }
  EXPECT_EQ(waits, (std::vector<LedgerClock::duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  // The acknowledgement resets the back-off, so the next refusal waits 1 s and not 30 s.
  ledger.acknowledge(kJobs);
  ledger.reject(kJobs, "bind_failed", now);
  EXPECT_EQ(*ledger.timers().retry - now, 1s);
}

TEST(PatternLedger, ASlotWaiterGoesNextWhenASubscribedPatternIsDropped) {
  PatternLedger ledger = ready_with({kJobs, kSpaces, "/u/*/r/*/e/*"});
  ledger.acknowledge(kJobs);
  // This exact reason makes the pattern wait for a slot, with a retry after 30 s in case none
  // comes free; the other refusal below gets the usual 1 s back-off.
  ledger.reject(kSpaces, "subscription_cap", t0);
  ledger.reject("/u/*/r/*/e/*", "bind_failed", t0);
  auto statuses = ledger.take_statuses();
  EXPECT_EQ(statuses->at(kSpaces),
            LiveStatus::retrying("Dravik live event subscription denied: subscription_cap; waiting for a subscription slot"));
  EXPECT_EQ(ledger.timers().retry, t0 + 1s);  // the back-off of the other pattern comes first

  // Dropping a retrying pattern frees no slot.
  ledger.unsubscribe_sent("/u/*/r/*/e/*", t0 + 2s);
  // The dropped pattern would have been due at t0 + 1s, but it is gone, and the waiter's own time
  // is still t0 + 30s.
  EXPECT_TRUE(ledger.due_retries(t0 + 2s).empty());
  EXPECT_EQ(ledger.timers().retry, t0 + 30s);
  // Dropping one that held a slot does.
  ledger.unsubscribe_sent(kJobs, t0 + 3s);
  // The freed slot makes the waiter due at once, 27 s ahead of its timer.
  EXPECT_EQ(ledger.due_retries(t0 + 3s), std::vector<std::string>{kSpaces});
}

TEST(PatternLedger, RefusalsWithoutASubscribedPattern) {
  PatternLedger ledger = ready_with({kJobs});
  // Without a pattern, a failed authentication concerns the whole connection and ends it for good.
  auto end = ledger.reject(std::nullopt, "not_authenticated", t0);
  ASSERT_TRUE(std::holds_alternative<RejectEndPermanently>(end));
  EXPECT_EQ(std::get<RejectEndPermanently>(end).message,
            "Dravik live event subscription denied: not authenticated; check the active profile token");
  // A pattern the ledger never sent is treated like a missing one, as the text shows.
  auto other = ledger.reject(std::string("/u/*/x/*/e/*"), std::nullopt, t0);
  ASSERT_TRUE(std::holds_alternative<RejectMalformed>(other));
  EXPECT_EQ(std::get<RejectMalformed>(other).text, "subscription rejection without a pattern");
  // With a subscribed pattern, not_authenticated marks only that pattern.
  EXPECT_TRUE(std::holds_alternative<RejectStored>(ledger.reject(kJobs, "not_authenticated", t0)));
  EXPECT_EQ(ledger.take_statuses()->at(kJobs).kind, Kind::Failed);
}

TEST(PatternLedger, PlanFollowsTheWantedSet) {
  PatternLedger ledger = ready_with({kJobs, kSpaces});
  // kSpaces is wanted and already sent, so it appears in neither list.
  PatternPlan plan = ledger.plan_wanted({kSpaces, "/u/*/c/*/e/*"});
  EXPECT_EQ(plan.unsubscribe, std::vector<std::string>{kJobs});
  EXPECT_EQ(plan.subscribe, std::vector<std::string>{"/u/*/c/*/e/*"});
}

}  // namespace
}  // namespace kavro::services::live
