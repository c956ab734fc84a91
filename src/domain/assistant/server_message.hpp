#pragma once
// What the assistant service sends: one JSON object per text frame, its kind named by
// the key "type", which may stand anywhere in the object (last included).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/assistant/context.hpp"
#include "domain/assistant/fragment.hpp"
#include "domain/assistant/items.hpp"
#include "domain/assistant/machine.hpp"

namespace kavro::domain::assistant {

// Objects and arrays may nest this deep in one message; one more is a reading error.
inline constexpr std::size_t kMaxMessageDepth = 127;

namespace server {

struct Conversation {
  std::string status;
  std::string cid;
  std::string username;
  std::string fname;
  std::string name;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<VerifiedVeltrinContext> context;
  bool operator==(const Conversation&) const = default;
};

struct Message {
  std::optional<std::string> qid;
  std::optional<std::uint64_t> rev;
  std::optional<double> ts;
  std::optional<double> response_ts;
  std::optional<std::string> conv_hash;
  std::optional<std::string> item_hash;
  std::vector<Fragment> message;
  bool operator==(const Message&) const = default;
};

struct Sync {
  std::uint64_t rev = 0;
  std::string conv_hash;
  std::optional<std::string> cur;
  std::optional<std::string> streaming_qid;
  std::vector<ManifestEntry> manifest;
  std::vector<SyncItem> items;
  bool operator==(const Sync&) const = default;
};

struct Items {
  std::uint64_t rev = 0;
  std::vector<SyncItem> items;
  bool operator==(const Items&) const = default;
};

struct List {
  std::vector<ConversationSummary> conversations;
  bool operator==(const List&) const = default;
};

struct UserMessage {
  std::optional<std::string> qid;
  std::string text;
  std::vector<SulvaneImage> images;
  std::vector<UserIntent> messages;
  std::optional<double> ts;
  bool operator==(const UserMessage&) const = default;
};

struct Question {
  std::optional<std::string> rid;
  std::string status;
  std::optional<std::string> reason;
  bool operator==(const Question&) const = default;
};

struct Status {
  std::string sandbox;
  bool operator==(const Status&) const = default;
};

struct ComputerSnapshot {
  ComputerDescriptor computer;
  SessionSpaceDescriptor space;
  std::vector<SessionSpaceDescriptor> spaces;
  std::optional<std::string> stream_id;
  std::optional<bool> supported;
  std::optional<ComputerCapacity> capacity;
  std::optional<ComputerCapacity> configuration;
  std::vector<ComputerPerfSample> samples;
  bool operator==(const ComputerSnapshot&) const = default;
};

struct ComputerPerf {
  ComputerPerfSample sample;
  bool operator==(const ComputerPerf&) const = default;
};

struct Queue {
  std::string status;
  std::vector<std::string> ids;
  bool operator==(const Queue&) const = default;
};

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

}  // namespace server

// In the order of the protocol's kinds; every word outside the table is Unknown.
using ServerMessage = std::variant<server::Conversation, server::Message, server::Sync, server::Items, server::List,
                                   server::UserMessage, server::Question, server::Status, server::ComputerSnapshot,
                                   server::ComputerPerf, server::Queue, server::Unknown>;

// The three kinds about the attached machine, which travel apart from the conversation.
bool is_machine_message(const ServerMessage& message);

// One frame's text, or the reading error (the JSON reader's text, with its position when
// the text itself is at fault).
std::expected<ServerMessage, json::Error> read_server_message(std::string_view text);

}  // namespace kavro::domain::assistant
