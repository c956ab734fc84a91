/*
 * Holds a conversation's questions until the service answers them, and sets the time of the next
 * connection attempt when a session fails. A question is checked, queued and written once a
 * connection exists; it stays queued, marked sent, until take_question removes it. A lost
 * connection clears the sent marks, so the same questions are written again under their old ids.
 * Queues, connections, schedules and probation records live in the engine, keyed by conversation.
 */
#include "apps/assistant/questions.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "apps/assistant/fragments.hpp"
#include "apps/assistant/random.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {

namespace {

constexpr std::string_view kClosedText = "Session closed \xC2\xB7 open a new Veltrin window to continue";

void refuse(AssistantEngine& engine, ConversationKey key, std::string text, std::string_view status) {
  report_refused(engine, key, std::move(text), std::string(status));
}

bool has_live_session(const AssistantEngine& engine, ConversationKey key) { return engine.connections.contains(key); }

}  // namespace

// The cap of 5 keeps the shift in range and the wait at 32 units: with a unit of 1000 ms, attempt
// 3 gives 8 s and attempt 9 gives 32 s.
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, std::chrono::milliseconds unit) {
  return unit * (std::int64_t{1} << std::min<std::uint32_t>(attempt, 5));
}

void queue_question(AssistantEngine& engine, ConversationKey key, std::string text) {
  push_log(engine, fmt::format("Queueing question for WebSocket conversation {}", key));
  if (engine.closed.contains(key)) {
    refuse(engine, key, std::move(text), kClosedText);
    return;
  }
  if (auto refused = engine.refused.find(key); refused != engine.refused.end()) {
    refuse(engine, key, std::move(text), refused->second);
    return;
  }
  constexpr std::string_view kRefused = "Message was not sent: it is empty, too large, or the queue is full";
  if (text.size() > kMaxQuestionBytes || platform::text::trim(text).empty()) {
    refuse(engine, key, std::move(text), kRefused);
    return;
  }
  auto found = engine.pending_questions.find(key);
  if (found != engine.pending_questions.end()) {
    std::size_t total = text.size();
    for (const auto& q : found->second) total += q.text.size();
    // The limits also count questions already sent but not yet answered. With 32 waiting the next
    // is refused, while a total of exactly 65,536 bytes, the new text included, still passes.
    if (found->second.size() >= kMaxQueuedQuestions || total > kMaxQueuedBytes) {
      refuse(engine, key, std::move(text), kRefused);
      return;
    }
  }
  engine.pending_questions[key].push_back(PendingQuestion{"msg_" + random_hex32(), std::move(text), false, 0});
  if (!has_live_session(engine, key)) start_connection(engine, key);
  // Checked again because the connection may still be absent after start_connection; the question
  // then stays queued.
  if (has_live_session(engine, key)) {
    send_next_question(engine, key);
  } else {
    publish_status(engine, fmt::format("Message queued; waiting for the assigned Veltrin session (conversation {})", key));
  }
}

// Writes the unsent questions in queue order, without waiting for the answer to one before writing
// the next. The loop ends when nothing is unsent or a write fails.
void send_next_question(AssistantEngine& engine, ConversationKey key) {
  for (;;) {
    auto queue = engine.pending_questions.find(key);
    if (queue == engine.pending_questions.end()) return;
    auto next = std::find_if(queue->second.begin(), queue->second.end(), [](const auto& q) { return !q.sent; });
    if (next == queue->second.end()) return;
    // Reached when a question written three times has been marked unsent again by
    // schedule_reconnect. Dropping it keeps one question from being written again without end, and
    // the loop goes on with the next.
    if (next->writes >= kMaxQuestionWrites) {
      std::string given_up = std::move(next->text);
      queue->second.erase(next);
      if (queue->second.empty()) engine.pending_questions.erase(queue);
      push_log(engine, fmt::format("Giving up a question in conversation {}: written {} times, never acknowledged",
                                   key, kMaxQuestionWrites));
      report_refused(engine, key, std::move(given_up),
                     fmt::format("Message was not sent: Veltrin dropped the connection {} times without accepting it",
                                 kMaxQuestionWrites));
      continue;
    }
    const std::string rid = next->rid;
    const std::string text = next->text;

    std::expected<void, SendError> sent =
        std::unexpected(SendError{SendError::Category::not_connected, "No active conversation or connection"});
    auto connection = engine.connections.find(key);
    auto cid = engine.conversation_ids.find(key);
    if (connection != engine.connections.end() && connection->second->write_queue &&
        cid != engine.conversation_ids.end()) {
      sent = enqueue_write(connection->second->write_queue,
                           to_json(domain::assistant::client::Question{"new", rid, cid->second, text}));
    }
    // A missing connection, write queue or conversation id counts as a failed write too. The
    // question stays queued and unsent, and its write count is not raised.
    if (!sent) {
      schedule_reconnect(engine, key,
                         fmt::format("failed to send a question to conversation {}: {}", key, sent.error().text));
      return;
    }
    for (auto& q : engine.pending_questions[key]) {
      if (q.rid == rid) {
        q.sent = true;
        ++q.writes;
        break;
      }
    }
    publish_status(engine, fmt::format("Question sent to Veltrin; waiting for acceptance (conversation {})", key));
  }
}

// Removes the question whatever its place in the queue. An unknown or already taken rid gives
// nullopt, so a repeated answer changes nothing here; a queue left empty is erased as well.
std::optional<PendingQuestion> take_question(AssistantEngine& engine, ConversationKey key, std::string_view rid) {
  auto queue = engine.pending_questions.find(key);
  if (queue == engine.pending_questions.end()) return std::nullopt;
  auto found = std::find_if(queue->second.begin(), queue->second.end(), [&](const auto& q) { return q.rid == rid; });
  if (found == queue->second.end()) return std::nullopt;
  PendingQuestion taken = std::move(*found);
  queue->second.erase(found);
  if (queue->second.empty()) engine.pending_questions.erase(queue);
  return taken;
}

void schedule_reconnect(AssistantEngine& engine, ConversationKey key, std::string_view error) {
  if (engine.closed.contains(key)) return;
  push_log(engine, fmt::format("Veltrin connection for conversation {} was interrupted: {}", key, error));
  engine.connections.erase(key);
  publish_event(engine.events, event::ConnectionState{key, false});
  auto after = [](std::uint32_t previous) {
    return previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
  };
  // The back-off carries on from a schedule still in place, or from a session that failed before
  // it had lasted stable_session: attempt 2 becomes 3, and the wait 8 units. Otherwise it starts
  // again at 0.
  std::uint32_t attempt = 0;
  if (auto found = engine.reconnects.find(key); found != engine.reconnects.end()) {
    attempt = after(found->second.attempt);
  } else if (auto trial = engine.probation.find(key);
             trial != engine.probation.end() && engine.now() - trial->second.since < engine.timings.stable_session) {
    attempt = after(trial->second.attempt);
  }
  engine.probation.erase(key);
  const auto delay = reconnect_delay(attempt, engine.timings.backoff_unit);
  if (auto queue = engine.pending_questions.find(key); queue != engine.pending_questions.end()) {
    // The write count is left as it is, so kMaxQuestionWrites applies across reconnections.
    for (auto& q : queue->second) {
      if (q.sent) publish_event(engine.events, event::QuestionProgress{q.text, event::QuestionStage::Resending, key});
      q.sent = false;
    }
  }
  engine.reconnects.insert_or_assign(key, ReconnectSchedule{engine.now() + delay, attempt});
  const bool resuming = engine.conversation_ids.contains(key);
  publish_status(engine, fmt::format("{} in {}s",
                                     resuming ? "Veltrin connection interrupted; resuming this session"
                                              : "Could not start Veltrin; retrying",
                                     std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
}

// With the probation record gone, a later drop with no schedule in place starts at attempt 0,
// however young the session is.
void note_question_answered(AssistantEngine& engine, ConversationKey key) { engine.probation.erase(key); }

// The status is published before the last line moves the reason into the event, so these two must
// keep their order.
void report_refused(AssistantEngine& engine, ConversationKey key, std::string text, std::string reason) {
  finish_message(engine, key, std::nullopt, true);
  publish_status(engine, reason);
  publish_event(engine.events, event::QuestionRefused{std::move(text), std::move(reason), key});
}

}  // namespace kavro::apps::assistant
