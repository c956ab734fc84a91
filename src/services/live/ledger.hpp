#pragma once
// The subscriptions of one live socket: which patterns were sent, which await their
// acknowledgement (15 s each), which the service refused and when to try them again,
// and the status of each. The ledger sends nothing: the connection asks it what to send
// and reports each send that succeeded. A new socket starts with a new ledger.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/live/status.hpp"

namespace kavro::services::live {

using LedgerClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kAckTimeout{15};
inline constexpr std::chrono::seconds kSlotWait{30};
inline constexpr std::chrono::seconds kMaxPatternBackoff{30};

struct SubscribeError {
  bool permanent = true;
  std::string message;
};

// Reasons naming bind_failed, channel_unavailable or subscription_cap (any case, blanks
// and "-" read as "_") are transient; not_authenticated gets its own advice.
SubscribeError classify_subscribe_error(std::string_view subject, std::string_view reason);

struct PatternRetry {
  LiveStatus status;  // Retrying or Failed, with the message
  std::optional<LedgerClock::time_point> retry_at;
  bool waiting_for_slot = false;
};

struct RejectStored {};
struct RejectEndPermanently {
  std::string message;
};
struct RejectMalformed {
  std::string text;
};
using RejectOutcome = std::variant<RejectStored, RejectEndPermanently, RejectMalformed>;

struct PatternPlan {
  std::vector<std::string> unsubscribe;
  std::vector<std::string> subscribe;
};

struct LedgerTimers {
  std::optional<LedgerClock::time_point> ack;
  std::optional<LedgerClock::time_point> retry;
};

class PatternLedger {
 public:
  explicit PatternLedger(LedgerClock::time_point now) : handshake_deadline_(now + kAckTimeout) {}

  bool ready() const { return ready_; }
  // The wanted list to subscribe, once: the service said "connected".
  std::vector<std::string> on_connected(const std::vector<std::string>& wanted);
  PatternPlan plan_wanted(const std::set<std::string>& wanted);
  void subscribe_sent(const std::string& pattern, LedgerClock::time_point now);
  void unsubscribe_sent(const std::string& pattern, LedgerClock::time_point now);
  // True when the pattern was subscribed on this socket.
  bool acknowledge(const std::string& pattern);
  RejectOutcome reject(const std::optional<std::string>& subscription, const std::optional<std::string>& reason,
                       LedgerClock::time_point now);
  std::vector<std::string> due_retries(LedgerClock::time_point now) const;
  void retry_sent(const std::string& pattern, LedgerClock::time_point now);
  LedgerTimers timers() const;
  // The pattern statuses when something changed since the last call.
  std::optional<std::map<std::string, LiveStatus>> take_statuses();
  // The delay before the next try of a transiently refused pattern: 1 s, doubling to 30 s.
  LedgerClock::duration next_pattern_backoff(const std::string& pattern);

 private:
  bool ready_ = false;
  bool statuses_dirty_ = false;
  std::set<std::string> subscribed_;
  std::map<std::string, LedgerClock::time_point> ack_deadlines_;
  std::map<std::string, PatternRetry> retries_;
  std::map<std::string, LedgerClock::duration> pattern_backoff_;
  LedgerClock::time_point handshake_deadline_;
};

}  // namespace kavro::services::live
