#pragma once
// What the client says on an assistant connection: four messages, each one compact JSON
// object per text frame with its keys in a fixed order, and the bounded queue of frames
// they wait in for the connection's writer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/assistant/context.hpp"
#include "platform/runtime/channel.hpp"

namespace kavro::domain::assistant {

// Frames waiting for a connection's writer; a full queue refuses at once instead of
// letting a stalled socket hold memory or the engine.
inline constexpr std::size_t kWriteQueueFrames = 64;

namespace client {

struct Conversation {
  std::string action;  // "new" or "resume"
  std::string rid;
  std::optional<std::string> cid;
  std::optional<std::vector<LaunchContextResource>> context;
};

struct Question {
  std::string action;
  std::string rid;
  std::string cid;
  std::string question;
};

struct Sync {
  std::string rid;
  std::string cid;
  std::uint64_t since_rev = 0;
};

struct List {
  std::string rid;
};

}  // namespace client

using ClientMessage = std::variant<client::Conversation, client::Question, client::Sync, client::List>;

// The failures of putting a frame on the wire or waiting for an answer, with the
// category a caller tells them apart by.
struct SendError {
  enum class Category { not_connected, broken_pipe, would_block, unexpected_eof, timed_out, connection_aborted, other };
  Category category = Category::other;
  std::string text;

  bool operator==(const SendError&) const = default;
};

// The exact text of one message (no spaces, "type" first).
std::string to_json(const ClientMessage& message);

using WriteQueue = platform::runtime::Sender<std::string>;

// Queues one text frame without waiting: "No connection" without a queue, "Veltrin
// WebSocket is no longer writable" once the writer has ended, "Veltrin WebSocket write
// queue is full" with all slots taken. The frame is dropped on failure.
std::expected<void, SendError> enqueue_write(const std::optional<WriteQueue>& queue, std::string frame);

}  // namespace kavro::domain::assistant
