#pragma once
// The compute protocol's codec: control messages are compact JSON text messages,
// process input and output are binary data frames (stream byte, 16-byte channel id,
// payload). Everything here is pure apart from the request-id generator.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"
#include "services/compute/error.hpp"

namespace kavro::services::compute {

inline constexpr std::string_view kProtocol = "kavro.compute.v1";
inline constexpr std::string_view kEndpointPath = "/ws-cu";
inline constexpr std::string_view kUserAgent = "KavroCli/1.0.1 Rust";

// Incoming WebSocket messages and frames larger than this are a receive error.
inline constexpr std::size_t kMaxIncomingMessage = 131'072;
inline constexpr std::size_t kMaxControlMessage = 65'536;
inline constexpr std::size_t kMaxClientPayload = 65'536;
inline constexpr std::size_t kFrameHeader = 17;
inline constexpr std::uint64_t kMaxHelloDataBytes = kMaxIncomingMessage - kFrameHeader;  // 131,055
inline constexpr std::string_view kPlaceholderRequestId = "kq-0000000000000000";

using ChannelBytes = std::array<std::uint8_t, 16>;

// The channel as the service named it: the text to match and write "channel" members
// byte for byte, and the bytes for frames.
struct ChannelId {
  std::string text;
  ChannelBytes bytes{};
};

enum class ChannelKind { Exec, Pty };
enum class Sink { Stdout, Stderr };

enum class Stream : std::uint8_t { Stdin = 0, Stdout = 1, Stderr = 2 };

// Compact JSON of one control message; at most 65,536 bytes.
std::expected<std::string, ComputeError> encode_control(const platform::json::Value& message);

// "kq-" and 16 lowercase hexadecimal digits from 8 random bytes.
std::string new_request_id();
// The same form from given bytes (the generator's last step, apart for its tests).
std::string request_id_from(const std::array<std::uint8_t, 8>& bytes);

// Canonical unpadded URL-safe Base64 of exactly 16 bytes, else nothing: callers word
// their own message.
std::optional<ChannelBytes> decode_channel_id(std::string_view text);

struct DataFrame {
  // A stdin frame: stream 0, the channel id, then the payload (1 to 65,536 bytes).
  static std::expected<std::string, ComputeError> encode(const ChannelBytes& channel, std::string_view payload);
};

// Where a received frame's payload goes; in a pty channel both output streams are
// terminal output.
std::expected<Sink, ComputeError> route_stream(ChannelKind kind, std::uint8_t stream);

// Whether the upgrade response's first Sec-WebSocket-Protocol header names the protocol
// exactly (visible ASCII, same case, nothing around it).
bool negotiated_protocol(std::optional<std::string_view> header);

}  // namespace kavro::services::compute
