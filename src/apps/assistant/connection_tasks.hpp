#pragma once
// The three tasks that serve one open assistant connection on the engine's runtime: the
// reader keeps the connection alive (a ping after a silent minute, the end after two),
// the writer sends control frames before queued ones within a deadline each, and the
// decoder turns texts into server messages (large ones on the blocking pool) and routes
// them to the engine's two inboxes. Each reports at most one error text, and the end of
// any one leads to the end of the others.
#include <memory>
#include <string>
#include <variant>

#include "apps/assistant/connection.hpp"
#include "platform/ws.hpp"

namespace kavro::apps::assistant {

struct WriterPing {};
struct WriterFlush {};
using WriterControl = std::variant<WriterPing, WriterFlush>;

struct DecoderText {
  std::string payload;
};
struct DecoderError {
  std::string text;
};
using DecoderInput = std::variant<DecoderText, DecoderError>;

// Creates the connection's queues, keeps the engine's ends in it and starts the writer,
// the reader and the decoder on the current runtime.
void spawn_connection(AssistantConnection& connection, platform::ws::Connection socket, const Timings& timings);

}  // namespace kavro::apps::assistant
