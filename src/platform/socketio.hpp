#pragma once
// Engine.IO 4 and Socket.IO 5 packets as they travel in WebSocket text frames.
//
// An Engine.IO packet is one type digit and its data: "0{...}" open, "1" close,
// "2" ping, "3" pong, "4..." message, "5" upgrade, "6" noop. A Socket.IO packet
// rides in an Engine.IO message: one type digit, then an optional namespace
// ("/chat,"), an optional acknowledgement id (digits), then JSON: "40" connect,
// "42[\"name\",payload]" event, "43" ack, "44{...}" connect error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::platform::socketio {

enum class EnginePacket : char {
  open = '0',
  close = '1',
  ping = '2',
  pong = '3',
  message = '4',
  upgrade = '5',
  noop = '6',
};

// The type of an Engine.IO packet text; nothing for an empty text or an unknown digit.
std::optional<EnginePacket> engine_packet_type(std::string_view frame);

// The settings of an Engine.IO open packet ("0{\"sid\":...,\"pingInterval\":25000,...}").
struct OpenSettings {
  std::string sid;
  std::uint64_t ping_interval_ms = 0;
  std::uint64_t ping_timeout_ms = 0;
  std::uint64_t max_payload = 0;
};
std::expected<OpenSettings, std::string> parse_open(std::string_view frame);

struct Event {
  std::string name;
  nlohmann::ordered_json payload;  // the first argument; null when there is none
};

// A Socket.IO event frame ("42", an optional "/namespace," and acknowledgement id, then
// a JSON array whose first element is the event's name). Nothing for a frame that is
// not an event; an error text for an event frame that cannot be read:
// "Socket.IO namespace packet had no payload", "invalid Socket.IO event: {reason}",
// "Socket.IO event had no name".
std::expected<std::optional<Event>, std::string> decode_event(std::string_view frame);

// "42" and the compact JSON array [name, payload].
std::string encode_event(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace kavro::platform::socketio
