#pragma once
// One WebSocket per conversation with the assistant service ("/sulvane" beside the API
// root): the connection record the engine owns, one connection attempt (address,
// handshake, conversation request, acknowledgement, check of the confirmed Space
// context) and the outcome it hands back to the engine.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/assistant/events.hpp"
#include "domain/assistant/client_message.hpp"
#include "domain/assistant/server_message.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/task_clock.hpp"
#include "platform/runtime/task_type.hpp"
#include "platform/runtime/wake.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::assistant {

// A decoded server message, or the text that ended the connection.
using InboundItem = std::variant<ServerMessage, std::string>;

// The durations of the protocol, replaceable so that tests need not wait them out.
struct Timings {
  std::chrono::milliseconds setup{15'000};            // TCP, TLS and the WebSocket handshake
  std::chrono::milliseconds acknowledgement{240'000};  // the answer to the conversation request
  std::chrono::milliseconds heartbeat{60'000};         // silence before a ping; twice ends the connection
  std::chrono::milliseconds write{5'000};              // one frame's send and flush
  std::chrono::milliseconds backoff_unit{1'000};       // the first reconnection delay
  std::chrono::milliseconds stable_session{30'000};    // up this long, a session resets the back-off
  std::chrono::milliseconds metrics_retry{30'000};     // between metric history loads
  // Received texts from this size on are decoded on the blocking pool.
  std::size_t inline_decode_limit = 262'144;
  // What the set-up and acknowledgement deadlines are read and waited on.
  platform::runtime::TaskClock clock;
};

// Incoming messages and frames may be this large.
inline constexpr std::size_t kMaxIncomingMessage = 268'435'456;

class AssistantConnection {
 public:
  explicit AssistantConnection(platform::runtime::WakeHandle socket_wakeup);
  AssistantConnection(const AssistantConnection&) = delete;
  AssistantConnection& operator=(const AssistantConnection&) = delete;
  // Releases the write queue, then stops the reader, writer and decoder where they
  // stand: no closing handshake and no report.
  ~AssistantConnection();

  std::deque<InboundItem> backlog;  // what came before the acknowledgement
  std::optional<std::string> cid;
  platform::runtime::WakeHandle socket_wakeup;
  std::optional<WriteQueue> write_queue;
  std::optional<platform::runtime::Receiver<InboundItem>> conversation_inbox;
  std::optional<platform::runtime::Receiver<InboundItem>> machine_inbox;
  std::optional<platform::runtime::JoinHandle<void>> reader_task;
  std::optional<platform::runtime::JoinHandle<void>> writer_task;
  std::optional<platform::runtime::JoinHandle<void>> decoder_task;
  std::uint32_t next_request_id = 0;
  bool error_reported = false;

  // "req_1", "req_2", … per connection; identifiers are never reused in one.
  std::string take_request_id();
};
using ConnectionPtr = std::unique_ptr<AssistantConnection>;

// Asks for the transcript after `since_rev`; nothing (and success) before the
// conversation is acknowledged.
std::expected<void, SendError> send_sync(AssistantConnection& connection, std::uint64_t since_rev);
// Asks for the user's conversations; nothing (and success) without a write queue.
std::expected<void, SendError> send_list(AssistantConnection& connection);

// The text of a conversation the service answered but refused; final, never retried.
struct ConversationRejected {
  std::string text;
};
using SessionError = std::variant<SendError, ConversationRejected>;
std::string to_string(const SessionError& error);

struct ConnectionOutcome {
  struct Success {
    ConnectionPtr connection;
    std::string cid;
  };
  struct Failure {
    std::string text;
    bool final = false;  // the service refused the conversation
  };
  ConversationKey key = 0;
  std::uint64_t token = 0;
  std::optional<std::string> requested_cid;
  std::variant<Success, Failure> result;
};

// What one attempt takes from the engine when it starts.
struct AttemptInput {
  std::string url;  // ws:// or wss:// …/sulvane
  ConversationKey key = 0;
  std::uint64_t token = 0;
  std::optional<std::string> requested_cid;
  std::optional<std::vector<LaunchContextResource>> context;
  std::string user_name;
  std::string access_token;
  services::config::CaBundleSetting tls;
  platform::runtime::WakeHandle socket_wakeup;
  Timings timings;
};

// The WebSocket address of the assistant service for an API root: the scheme mapped
// (http→ws, https→wss), the path replaced by "/sulvane", query and fragment dropped. The
// error is the log line the engine shows.
std::expected<std::string, std::string> assistant_url(std::string_view api_root);

// The process's client id: 32 lower-case hexadecimal digits, made once.
const std::string& client_instance_id();

// The handshake headers: none without a token.
std::vector<std::pair<std::string, std::string>> handshake_headers(std::string_view access_token);

// Owner and Space name of "/v1/users/OWNER/code/spaces/NAME"; each 1 to 128 of a-z, 0-9,
// "_" and "-".
std::optional<std::pair<std::string, std::string>> parse_space_path(std::string_view path);

// Whether the service attached exactly the Spaces asked for, mounted read-only under the
// names the client expects.
bool context_confirmed(const std::vector<LaunchContextResource>& sent,
                       const std::optional<VerifiedVeltrinContext>& confirmed, std::string_view user_name);

// The acknowledgement wait of a started connection: sends the conversation request and
// returns the acknowledged cid (also stored in the connection).
platform::runtime::Task<std::expected<std::string, SessionError>> run_session(
    AssistantConnection& connection, std::optional<std::string> requested_cid,
    std::optional<std::vector<LaunchContextResource>> context, std::string user_name,
    std::chrono::milliseconds acknowledgement, platform::runtime::TaskClock clock = {});

// One attempt from connect to acknowledgement.
platform::runtime::Task<ConnectionOutcome> run_connection(AttemptInput input);

}  // namespace kavro::apps::assistant
