#pragma once
// The assistant engine of one window: its record (every per-conversation table, keyed by
// the view's conversation key), the log, and the loop that runs on the engine's own
// thread and runtime, waiting on four sources: finished connection attempts, the retry
// timer, the connections' wake-up and the view's commands.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/assistant/command.hpp"
#include "apps/assistant/connection.hpp"
#include "apps/assistant/events.hpp"
#include "services/live/manager.hpp"
#include "services/config/profile.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::assistant {

using Clock = std::chrono::steady_clock;

struct PendingQuestion {
  std::string rid;  // "msg_" and 32 lower-case hexadecimal digits
  std::string text;
  bool sent = false;
  // Times written to a session; a question that every session drops unanswered is
  // given up after kMaxQuestionWrites instead of being written on every reconnection.
  std::uint32_t writes = 0;
};

struct ReconnectSchedule {
  Clock::time_point deadline;
  std::uint32_t attempt = 0;  // losses before this one since the last session
};

// A session that came up after losses: until it has stayed up for `stable_session` or
// the service has accepted a question on it, a loss goes on from the back-off it had,
// so a service that drops every session at once is not hammered once a second.
struct SessionProbation {
  Clock::time_point since;
  std::uint32_t attempt = 0;
};

// What the engine knows of a conversation's transcript on the service's side.
struct ConversationState {
  std::vector<std::string> item_ids;
  std::optional<std::string> streaming_item;
  std::unordered_map<std::string, std::string> item_hashes;
  std::uint64_t revision = 0;
};

struct ConnectingEntry {
  std::uint64_t token = 0;
  std::shared_ptr<bool> cancelled;
};

struct MetricsTaskEntry {
  std::string computer_id;
  platform::runtime::JoinHandle<void> task;
};

struct AssistantEngine {
  AssistantEngine(AssistantEventSender events, platform::runtime::Receiver<AssistantCommand> commands);
  AssistantEngine(const AssistantEngine&) = delete;
  AssistantEngine& operator=(const AssistantEngine&) = delete;
  // Closes every connection, attempt and metrics task it still holds.
  ~AssistantEngine();

  EngineLog log;
  std::string user_name;
  std::string api_root;
  std::string access_token;
  services::config::CaBundleSetting tls;
  AssistantEventSender events;
  std::optional<std::vector<LaunchContextResource>> launch_context;
  platform::runtime::Receiver<AssistantCommand> commands;
  platform::runtime::WakeHandle socket_wakeup;

  std::map<ConversationKey, ConnectionPtr> connections;
  std::map<ConversationKey, ConnectingEntry> connecting;
  // Running attempts by token; each hands its outcome to `attempt_outcomes`.
  std::map<std::uint64_t, platform::runtime::JoinHandle<void>> connection_attempts;
  platform::runtime::UnboundedSender<ConnectionOutcome> attempt_sender;
  platform::runtime::Receiver<ConnectionOutcome> attempt_outcomes;
  std::set<ConversationKey> list_requested;
  std::map<ConversationKey, std::deque<PendingQuestion>> pending_questions;
  std::map<ConversationKey, ReconnectSchedule> reconnects;
  std::map<ConversationKey, SessionProbation> probation;
  std::map<ConversationKey, std::string> conversation_ids;
  std::map<ConversationKey, std::optional<std::vector<LaunchContextResource>>> contexts;
  std::set<ConversationKey> closed;
  // Conversations whose opening the service refused for good (a rejection, or a Space
  // context it did not confirm), with the text that says so: their questions are refused.
  std::map<ConversationKey, std::string> refused;
  std::map<ConversationKey, ConversationState> states;
  std::map<ConversationKey, std::unordered_map<std::string, ToolKind>> pending_tool_calls;
  std::set<ConversationKey> messages_in_progress;
  // Text pieces without a stream id seen per conversation, each given a key of its own.
  std::map<ConversationKey, std::uint64_t> unnamed_text_streams;
  std::map<ConversationKey, MetricsTaskEntry> metrics_tasks;
  std::uint64_t attempt_counter = 0;
  std::shared_ptr<services::live::LiveManager> live;

  Timings timings;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Appends to the log and shows the line: StatusText, then LogLine.
void push_log(AssistantEngine& engine, std::string_view text);
void publish_status(AssistantEngine& engine, std::string text);

// Gives up the key's attempt in flight, its pending list request and its metrics task.
void cancel_conversation_work(AssistantEngine& engine, ConversationKey key);
// Empties every per-conversation table; publishes nothing.
void disconnect_all(AssistantEngine& engine);
// Marks the conversation closed for good, as the service asked; see the loop.
void close_session(AssistantEngine& engine, ConversationKey key, std::string_view reason);
// One finished attempt.
void handle_outcome(AssistantEngine& engine, ConnectionOutcome outcome);
// One socket wake-up: at most 32 items per connection, then handled in order.
void drain_connections(AssistantEngine& engine);
// The retry timer: starts attempts whose deadline has come.
void handle_retry_deadlines(AssistantEngine& engine);
// The earliest deadline of the conversations without an attempt in flight.
std::optional<Clock::time_point> next_retry_deadline(const AssistantEngine& engine);

inline constexpr std::size_t kDrainPerConnection = 32;

// Starts one connection attempt for the key, or does nothing (closed, connecting,
// connected, or an API root that gives no address, which is logged).
void start_connection(AssistantEngine& engine, ConversationKey key);

// The loop; ends on quit or when the view drops its command sender.
platform::runtime::Task<void> run_engine(AssistantEngine& engine);

// The engine thread's body: a runtime of its own, the loop, then the record dropped.
void run_engine_thread(std::unique_ptr<AssistantEngine> engine);
// Starts that thread (detached); the record moves onto it.
void start_engine_thread(std::unique_ptr<AssistantEngine> engine);

}  // namespace kavro::apps::assistant
