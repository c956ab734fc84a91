/*
 * Reads and writes Engine.IO and Socket.IO text frames, with no state between calls. Incoming
 * frames lose their prefix step by step until only JSON is left, which is then parsed and checked
 * for shape. Unreadable input comes back as an error text, while decode_event() answers an empty
 * optional for frames of another kind.
 */
#include "platform/socketio.hpp"

#include <fmt/format.h>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace kavro::platform::socketio {

std::optional<EnginePacket> engine_packet_type(std::string_view frame) {
  // The enumerators are the digit characters themselves, so this range check is what makes the
  // cast valid.
  if (frame.empty() || frame.front() < '0' || frame.front() > '6') return std::nullopt;
  return static_cast<EnginePacket>(frame.front());
}

std::expected<OpenSettings, std::string> parse_open(std::string_view frame) {
  if (engine_packet_type(frame) != EnginePacket::open) return std::unexpected("not an Engine.IO open packet");
  auto parsed = json::parse(frame.substr(1));
  if (!parsed) return std::unexpected(fmt::format("invalid Engine.IO open packet: {}", json::to_string(parsed.error())));
  if (!parsed->is_object()) return std::unexpected("invalid Engine.IO open packet: not an object");
  OpenSettings settings;
  const auto& object = *parsed;
  // A field that is absent or not an unsigned number, such as -1 or "25000", keeps its default of
  // 0 and is no error.
  auto unsigned_field = [&](const char* name, std::uint64_t& out) {
    auto it = object.find(name);
    if (it != object.end() && it->is_number_unsigned()) out = it->get<std::uint64_t>();
  };
  if (auto it = object.find("sid"); it != object.end() && it->is_string()) settings.sid = it->get<std::string>();
  unsigned_field("pingInterval", settings.ping_interval_ms);
  unsigned_field("pingTimeout", settings.ping_timeout_ms);
  unsigned_field("maxPayload", settings.max_payload);
  return settings;
}

std::expected<std::optional<Event>, std::string> decode_event(std::string_view frame) {
  if (!frame.starts_with("42")) return std::optional<Event>();
  std::string_view rest = frame.substr(2);
  if (rest.starts_with('/')) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::unexpected("Socket.IO namespace packet had no payload");
    rest.remove_prefix(comma + 1);
  }
  // Skips an acknowledgement id: 42/chat,17["msg",5] is 17["msg",5] once the namespace is gone,
  // and two digits later ["msg",5] remains to parse.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  rest.remove_prefix(digits);
  auto parsed = json::parse(rest);
  if (!parsed) return std::unexpected(fmt::format("invalid Socket.IO event: {}", json::to_string(parsed.error())));
  if (!parsed->is_array()) {
    return std::unexpected(fmt::format("invalid Socket.IO event: {}",
                                       json::to_string(json::invalid_type(*parsed, "a sequence"))));
  }
  auto& array = *parsed;
  if (array.empty() || !array.front().is_string()) return std::unexpected("Socket.IO event had no name");
  Event event;
  event.name = array.front().get<std::string>();
  // Only the first argument is kept; in ["msg",5,6] the 6 is dropped.
  if (array.size() > 1) event.payload = std::move(array[1]);
  return std::optional<Event>(std::move(event));
}

// The payload slot is always written, so a null payload gives 42["msg",null].
std::string encode_event(std::string_view name, const nlohmann::ordered_json& payload) {
  std::string out = "42[";
  json::append_string(out, name);
  out += ',';
  json::dump_to(out, payload);
  out += ']';
  return out;
}

}  // namespace kavro::platform::socketio
