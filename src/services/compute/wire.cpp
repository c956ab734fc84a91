/*
 * Encodes compute requests as JSON text and process input as binary frames, and interprets the
 * channel ids, stream numbers and protocol header received from the service. A channel id has to
 * pass decode_channel_id first, because DataFrame::encode takes the resulting 16 bytes and not the
 * text. The functions share no state. Bad sizes and formats come back as values, while a failing
 * random generator ends the process.
 */
#include "services/compute/wire.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json/write.hpp"

namespace kavro::services::compute {
namespace {

// Padding "=" and the "+" and "/" of the standard alphabet give -1, which makes decode_channel_id
// refuse the whole text.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::expected<std::string, ComputeError> encode_control(const platform::json::Value& message) {
  std::string text;
  try {
    text = platform::json::dump(message);
  } catch (const std::exception& e) {
    return std::unexpected(connection_failed(fmt::format("could not encode compute request: {}", e.what())));
  }
  // The limit applies to the encoded text, since escaping can make it longer than the values it
  // came from. Exactly 65,536 bytes still pass.
  if (text.size() > kMaxControlMessage) {
    return std::unexpected(invalid_request(fmt::format(
        "the compute control message is {} bytes after JSON encoding; the maximum is {} bytes", text.size(),
        kMaxControlMessage)));
  }
  return text;
}

std::string request_id_from(const std::array<std::uint8_t, 8>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "kq-";
  for (std::uint8_t byte : bytes) {
    // The high half goes first and both halves are always written, so 0x0a gives "0a" and each id
    // has 19 characters.
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0f];
  }
  return id;
}

std::string new_request_id() {
  std::array<std::uint8_t, 8> bytes{};
  // The kernel's generator only fails when getrandom(2) is unavailable, which the
  // program cannot run without; std::terminate would hide why.
  if (auto got = platform::crypto::random_bytes(bytes.data(), bytes.size()); !got) {
    std::fprintf(stderr, "kavro: no random bytes for a request id: %s\n", got.error().c_str());
    std::abort();
  }
  return request_id_from(bytes);
}

std::optional<ChannelBytes> decode_channel_id(std::string_view text) {
  // 16 bytes are 128 bits: 22 characters, the last carrying 2 bits and 4 zero bits.
  if (text.size() != 22) return std::nullopt;
  ChannelBytes out{};
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t written = 0;
  for (char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    // Six bits enter per character and a byte leaves once eight are pending, so the leftover count
    // runs 6, 4, 2, 0 and repeats.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<std::uint8_t>((buffer >> bits) & 0xff);
    }
  }
  // 22 characters bring 132 bits and 16 bytes take 128, so 4 bits remain and the mask is 0x0f.
  // Requiring zeros there gives each id a single spelling: 22 times "A" decodes to zero bytes,
  // while the same text ending in "B" is refused.
  if (written != out.size() || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::expected<std::string, ComputeError> DataFrame::encode(const ChannelBytes& channel, std::string_view payload) {
  if (payload.empty()) return std::unexpected(connection_failed("empty data frames are invalid"));
  if (payload.size() > kMaxClientPayload) {
    return std::unexpected(connection_failed(fmt::format("payload exceeds {} bytes", kMaxClientPayload)));
  }
  std::string frame;
  frame.reserve(payload.size() + kFrameHeader);
  // The stream byte and the 16 channel bytes make up the 17 of kFrameHeader, so the largest frame
  // has 65,553 bytes.
  frame += static_cast<char>(Stream::Stdin);
  frame.append(reinterpret_cast<const char*>(channel.data()), channel.size());
  frame.append(payload);
  return frame;
}

std::expected<Sink, ComputeError> route_stream(ChannelKind kind, std::uint8_t stream) {
  if (stream == static_cast<std::uint8_t>(Stream::Stdout)) return Sink::Stdout;
  if (stream == static_cast<std::uint8_t>(Stream::Stderr)) return kind == ChannelKind::Exec ? Sink::Stderr : Sink::Stdout;
  // Stream 0 ends here as well as 3 and above, since stdin only travels towards the service.
  return std::unexpected(connection_failed(kind == ChannelKind::Exec
                                               ? fmt::format("compute connection sent invalid exec stream {}", stream)
                                               : fmt::format("compute connection sent invalid PTY stream {}", stream)));
}

bool negotiated_protocol(std::optional<std::string_view> header) {
  if (!header) return false;
  for (char c : *header) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return false;
  }
  return *header == kProtocol;
}

}  // namespace kavro::services::compute
