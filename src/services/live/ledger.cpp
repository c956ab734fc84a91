/*
 * Tracks each pattern of a socket through sending, acknowledgement, refusal and retry. A pattern
 * is live when it is in subscribed_ and in neither ack_deadlines_ nor retries_. The caller passes
 * the time in, acts on plan_wanted and due_retries, and reports back through the methods ending in
 * _sent. No plan or status leaves before on_connected, and statuses_dirty_ gathers changes until
 * take_statuses hands them out.
 */
#include "services/live/ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace kavro::services::live {

namespace {

constexpr std::string_view kSubject = "Dravik live event";

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string not_authenticated(std::string_view subject) {
  return fmt::format("{} subscription denied: not authenticated; check the active profile token", subject);
}

}  // namespace

// Matches on a normalized copy, while the message keeps the given wording. "Bind-Failed: x" is
// searched as "bind_failed:_x" and is transient. A blank reason reads "unknown reason" and is
// permanent, like any other that names none of the three transient words.
SubscribeError classify_subscribe_error(std::string_view subject, std::string_view reason) {
  std::string_view shown = trim(reason);
  if (shown.empty()) shown = "unknown reason";
  std::string normal(shown);
  for (char& c : normal) {
    c = platform::text::ascii_lower(c);
    if (c == ' ' || c == '\t' || c == '-') c = '_';
  }
  auto has = [&](std::string_view word) { return normal.find(word) != std::string::npos; };
  SubscribeError error;
  error.message = has("not_authenticated") ? not_authenticated(subject)
                                           : fmt::format("{} subscription denied: {}", subject, shown);
  error.permanent = !(has("bind_failed") || has("channel_unavailable") || has("subscription_cap"));
  return error;
}

std::vector<std::string> PatternLedger::on_connected(const std::vector<std::string>& wanted) {
  if (ready_) return {};
  ready_ = true;
  statuses_dirty_ = true;
  return wanted;
}

// A difference both ways: with {a, b} subscribed and {b, c} wanted, a is unsubscribed and c
// subscribed. A refused pattern is still in subscribed_, so it comes back through due_retries and
// not through here.
PatternPlan PatternLedger::plan_wanted(const std::set<std::string>& wanted) {
  PatternPlan plan;
  if (!ready_) return plan;
  statuses_dirty_ = true;
  for (const auto& p : subscribed_) {
    if (!wanted.contains(p)) plan.unsubscribe.push_back(p);
  }
  for (const auto& p : wanted) {
    if (!subscribed_.contains(p)) plan.subscribe.push_back(p);
  }
  return plan;
}

void PatternLedger::subscribe_sent(const std::string& pattern, LedgerClock::time_point now) {
  ack_deadlines_[pattern] = now + kAckTimeout;
  subscribed_.insert(pattern);
}

void PatternLedger::unsubscribe_sent(const std::string& pattern, LedgerClock::time_point now) {
  // Read before the erasures, which would lose the answer. A pattern in retries_ had been refused
  // and held no slot, so dropping it frees none.
  const bool was_retrying = retries_.contains(pattern);
  subscribed_.erase(pattern);
  ack_deadlines_.erase(pattern);
  retries_.erase(pattern);
  pattern_backoff_.erase(pattern);
  if (!was_retrying) {
    // It held a subscription slot on the service: the patterns waiting for one go next.
    for (auto& [p, retry] : retries_) {
      if (retry.waiting_for_slot) retry.retry_at = now;
    }
  }
}

bool PatternLedger::acknowledge(const std::string& pattern) {
  if (!subscribed_.contains(pattern)) return false;
  // The + makes both erasures run, where || would skip the second after a hit. A repeated
  // acknowledgement removes nothing and so causes no new status report.
  const bool changed = ack_deadlines_.erase(pattern) + retries_.erase(pattern) > 0;
  if (changed) statuses_dirty_ = true;
  pattern_backoff_.erase(pattern);
  return true;
}

RejectOutcome PatternLedger::reject(const std::optional<std::string>& subscription,
                                    const std::optional<std::string>& given_reason, LedgerClock::time_point now) {
  const std::string reason = given_reason.value_or("unknown reason");
  if (subscription && subscribed_.contains(*subscription)) {
    const std::string& pattern = *subscription;
    ack_deadlines_.erase(pattern);
    SubscribeError e = classify_subscribe_error(kSubject, reason);
    PatternRetry entry;
    // A permanent refusal gets no retry_at, so due_retries and timers pass over it.
    if (e.permanent) {
      entry.status = LiveStatus::failed(std::move(e.message));
    } else if (reason == "subscription_cap") {
      entry.status = LiveStatus::retrying(fmt::format("{}; waiting for a subscription slot", e.message));
      entry.retry_at = now + kSlotWait;
      entry.waiting_for_slot = true;
    } else {
      entry.status = LiveStatus::retrying(std::move(e.message));
      entry.retry_at = now + next_pattern_backoff(pattern);
    }
    retries_.insert_or_assign(pattern, std::move(entry));
    statuses_dirty_ = true;
    return RejectStored{};
  }
  // The refusal names no pattern of this socket. Only a lack of authentication has a meaning
  // without one, as it concerns the whole connection.
  if (reason == "not_authenticated") return RejectEndPermanently{not_authenticated(kSubject)};
  return RejectMalformed{"subscription rejection without a pattern"};
}

std::vector<std::string> PatternLedger::due_retries(LedgerClock::time_point now) const {
  std::vector<std::string> due;
  for (const auto& [p, retry] : retries_) {
    if (retry.retry_at && *retry.retry_at <= now) due.push_back(p);
  }
  return due;
}

// The pattern has been in subscribed_ since its first send, so only the refusal gives way to a new
// deadline. Its backoff stays, and another refusal waits longer.
void PatternLedger::retry_sent(const std::string& pattern, LedgerClock::time_point now) {
  retries_.erase(pattern);
  statuses_dirty_ = true;
  ack_deadlines_[pattern] = now + kAckTimeout;
}

LedgerTimers PatternLedger::timers() const {
  LedgerTimers t;
  if (!ready_) {
    t.ack = handshake_deadline_;
  } else if (!ack_deadlines_.empty()) {
    t.ack = std::min_element(ack_deadlines_.begin(), ack_deadlines_.end(), [](const auto& a, const auto& b) {
              return a.second < b.second;
            })->second;
  }
  for (const auto& [p, retry] : retries_) {
    if (retry.retry_at && (!t.retry || *retry.retry_at < *t.retry)) t.retry = retry.retry_at;
  }
  return t;
}

std::optional<std::map<std::string, LiveStatus>> PatternLedger::take_statuses() {
  if (!ready_ || !statuses_dirty_) return std::nullopt;
  statuses_dirty_ = false;
  std::map<std::string, LiveStatus> statuses;
  for (const auto& p : subscribed_) {
    if (ack_deadlines_.contains(p)) {
      statuses.emplace(p, LiveStatus::connecting());
    } else if (auto it = retries_.find(p); it != retries_.end()) {
      statuses.emplace(p, it->second.status);
    } else {
      statuses.emplace(p, LiveStatus::live());
    }
  }
  return statuses;
}

// Returns the present delay and stores the next: 1, 2, 4, 8 and 16 s, then 30 s, because 32 is cut
// to the maximum. An acknowledgement or an unsubscribe starts the row again.
LedgerClock::duration PatternLedger::next_pattern_backoff(const std::string& pattern) {
  auto [it, inserted] = pattern_backoff_.try_emplace(pattern, std::chrono::seconds(1));
  const LedgerClock::duration current = it->second;
  it->second = std::min<LedgerClock::duration>(current * 2, kMaxPatternBackoff);
  return current;
}

}  // namespace kavro::services::live
