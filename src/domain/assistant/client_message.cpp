/*
 * Writes the client's messages as JSON text and queues the frames. to_json picks the encode
 * overload for the message's type, and each overload appends its keys by hand in a fixed order,
 * with strings going through the JSON writer for quoting and escaping. enqueue_write is a separate
 * step that takes the finished text and reports at once when it cannot be queued.
 */
#include "domain/assistant/client_message.hpp"

#include <utility>

#include "platform/json/write.hpp"

namespace kavro::domain::assistant {

namespace {

namespace json = platform::json;

// Starts with a comma, so it may only follow an earlier member; each object here opens with a
// literal "type" or "kind" for that reason.
void field(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  json::append_string(out, key);
  out += ':';
  json::append_string(out, value);
}

void encode(std::string& out, const client::Conversation& m) {
  out += R"({"type":"conversation")";
  field(out, "action", m.action);
  field(out, "rid", m.rid);
  if (m.cid) field(out, "cid", *m.cid);
  // An absent context writes no key at all, while a present but empty list still writes
  // "resources":[].
  if (m.context) {
    out += R"(,"context":{"type":"kavro-resources","resources":[)";
    bool first = true;
    for (const auto& resource : *m.context) {
      if (!first) out += ',';
      first = false;
      out += R"({"kind":"space")";
      field(out, "path", resource.path);
      if (!resource.selected_paths.empty()) {
        out += R"(,"selected_paths":[)";
        for (std::size_t i = 0; i < resource.selected_paths.size(); ++i) {
          if (i > 0) out += ',';
          json::append_string(out, resource.selected_paths[i]);
        }
        out += ']';
      }
      out += '}';
    }
    out += "]}";
  }
  out += '}';
}

void encode(std::string& out, const client::Question& m) {
  out += R"({"type":"question")";
  field(out, "action", m.action);
  field(out, "rid", m.rid);
  field(out, "cid", m.cid);
  field(out, "question", m.question);
  out += '}';
}

void encode(std::string& out, const client::Sync& m) {
  out += R"({"type":"sync")";
  field(out, "rid", m.rid);
  field(out, "cid", m.cid);
  out += R"(,"since_rev":)";
  // A bare number, unlike the quoted ids before it.
  out += std::to_string(m.since_rev);
  out += '}';
}

void encode(std::string& out, const client::List& m) {
  out += R"({"type":"list")";
  field(out, "rid", m.rid);
  out += '}';
}

}  // namespace

std::string to_json(const ClientMessage& message) {
  std::string out;
  // A new alternative in ClientMessage needs its own encode overload, or this does not compile.
  std::visit([&out](const auto& m) { encode(out, m); }, message);
  return out;
}

std::expected<void, SendError> enqueue_write(const std::optional<WriteQueue>& queue, std::string frame) {
  if (!queue || !queue->valid()) return std::unexpected(SendError{SendError::Category::not_connected, "No connection"});
  auto sent = queue->try_send(std::move(frame));
  if (sent) return {};
  // A closed queue stays unusable, whereas a full one may accept a later frame, so callers get
  // separate categories.
  if (sent.error().kind == platform::runtime::TrySendFailure::closed) {
    return std::unexpected(
        SendError{SendError::Category::broken_pipe, "Veltrin WebSocket is no longer writable"});
  }
  return std::unexpected(SendError{SendError::Category::would_block, "Veltrin WebSocket write queue is full"});
}

}  // namespace kavro::domain::assistant
