/*
 * Turns each message from the service into a verdict without touching the socket. Text is parsed
 * as JSON, then checked by type and by request or channel id; binary frames are checked by size,
 * channel and stream. Messages that concern someone else or have an unknown type become Ignored,
 * while malformed ones become errors that end the exchange. The functions keep no state, so the
 * caller must pass in the id, limit or channel it is waiting on.
 */
#include "services/compute/messages.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/json/parse.hpp"

namespace kavro::services::compute {
namespace {

using platform::json::Value;

// Drops the parse error; callers that want to report the reason go through invalid_text_message.
std::optional<Value> parse_text(std::string_view text) {
  auto parsed = platform::json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A text message that is no JSON, with the reader's reason: a failure without its cause
// could be anything from the network to the service.
ComputeError invalid_text_message(std::string_view text) {
  // Parses a second time just to obtain the reason, a cost paid only on the failure path.
  auto parsed = platform::json::parse(text);
  const std::string reason = parsed ? std::string() : platform::json::to_string(parsed.error());
  return connection_failed(fmt::format("compute connection failed: a text message was not JSON ({})", reason));
}

// The pointer refers into `object`, and null means the member is absent. A member holding JSON
// null is found and must be told apart by its type.
const Value* member(const Value& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A wrong type is treated like a missing member. The view borrows from the parsed value, so
// results that outlive it have to be copied into strings, as the verdicts below do.
std::optional<std::string_view> string_member(const Value& object, const char* name) {
  const Value* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// A non-negative integer: fractions (even 5.0), negatives and numbers beyond the
// signed 64-bit range all fail.
std::optional<std::uint64_t> positive_integer(const Value& object, const char* name) {
  const Value* value = member(object, name);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // 9223372036854775807 passes and 9223372036854775808 fails, which keeps a later conversion to
    // a signed 64-bit number exact.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return n;
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Never fails: {"type": "error"} yields the code "protocol_error" with the same word as message,
// and the code's hint is added at rendering. The message must be built before the code is moved
// away.
ComputeError server_error(const Value& object) {
  std::string code(string_member(object, "code").value_or("protocol_error"));
  std::string message(string_member(object, "message").value_or(code));
  return ComputeError::Server(std::move(code), std::move(message));
}

}  // namespace

HelloVerdict read_hello(std::string_view text) {
  auto parsed = parse_text(text);
  if (!parsed) return connection_failed("compute connection sent invalid hello");
  const Value& hello = *parsed;
  // Valid JSON of another type is skipped and the caller goes on waiting, whereas text that is not
  // JSON has already failed above.
  if (!hello.is_object() || string_member(hello, "type") != "hello") return Ignored{};
  const std::string_view protocol = string_member(hello, "protocol").value_or("");
  if (protocol != kProtocol) return connection_failed(fmt::format("unexpected compute protocol {}", protocol));
  const auto channels = positive_integer(hello, "max_channels");
  if (!channels || *channels < 1) return connection_failed("compute connection sent an invalid channel limit");
  const auto data = positive_integer(hello, "max_data_bytes");
  if (!data || *data < 1 || *data > kMaxHelloDataBytes) {
    return connection_failed("compute connection sent an invalid payload limit");
  }
  const auto heartbeat = positive_integer(hello, "heartbeat_seconds");
  if (!heartbeat || *heartbeat < 1) return connection_failed("compute connection sent an invalid heartbeat interval");
  // The announced size is accepted up to one bound but used only up to a smaller one, so a
  // generous service does not enlarge the client's own frames.
  return HelloLimits{std::min<std::uint64_t>(*data, kMaxClientPayload), *heartbeat};
}

// The two answers treat a foreign request id differently: a "ready" that is not ours breaks the
// exchange, while an "error" that is not ours is ignored, as it may belong to an earlier "open".
AnswerVerdict read_answer(std::string_view text, std::string_view request_id) {
  auto parsed = parse_text(text);
  if (!parsed) return invalid_text_message(text);
  const Value& answer = *parsed;
  if (!answer.is_object()) return Ignored{};
  const auto type = string_member(answer, "type");
  const auto id = string_member(answer, "request_id");
  const bool ours = id && *id == request_id;
  if (type == "ready") {
    if (!ours) return connection_failed("compute connection sent an unexpected ready message");
    const auto channel = string_member(answer, "channel");
    // The id is kept in both forms: the text is compared with JSON messages, the decoded bytes
    // with the headers of binary frames.
    const auto bytes = channel ? decode_channel_id(*channel) : std::nullopt;
    if (!bytes) return connection_failed("compute connection sent an invalid ready message");
    return Ready{ChannelId{std::string(*channel), *bytes}};
  }
  if (type == "error" && ours) return server_error(answer);
  return Ignored{};
}

ChannelVerdict read_channel_text(std::string_view text, std::string_view channel) {
  auto parsed = parse_text(text);
  if (!parsed) return invalid_text_message(text);
  const Value& message = *parsed;
  if (!message.is_object()) return Ignored{};
  const auto type = string_member(message, "type");
  // Tested before the channel, so a second "ready" is an error whichever channel it names.
  if (type == "ready") return connection_failed("compute connection sent an unexpected ready message");
  // A message without a channel, or with one that is not a string, compares unequal too and is
  // ignored.
  if (string_member(message, "channel") != channel) return Ignored{};
  // The default outcome has code 0 and no signal.
  if (type == "closed") return SessionOutcome{};
  if (type == "error") return server_error(message);
  if (type == "exit") {
    // The code stays 0 when it is absent, is not an integer or exceeds the signed 64-bit range;
    // negative integers are kept as sent.
    SessionOutcome outcome;
    if (const Value* code = member(message, "code")) {
      // Unsigned first: nlohmann counts unsigned numbers as integers too.
      if (code->is_number_unsigned()) {
        if (code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          outcome.code = static_cast<std::int64_t>(code->get<std::uint64_t>());
        }
      } else if (code->is_number_integer()) {
        outcome.code = code->get<std::int64_t>();
      }
    }
    if (auto signal = string_member(message, "signal")) outcome.signal = std::string(*signal);
    return outcome;
  }
  return Ignored{};
}

// Byte 0 names the stream, the channel's bytes start at byte 1, and the payload begins at
// kFrameHeader.
FrameVerdict read_frame(std::string_view message, const ChannelBytes& channel, std::uint64_t payload_limit,
                        ChannelKind kind, bool has_stderr) {
  // Requires at least one payload byte. It must come first: the subtraction below would wrap on a
  // shorter message, and the later steps read the header.
  if (message.size() < kFrameHeader + 1) return connection_failed("binary frame is too short");
  // The header does not count: with a limit of 65,536, a payload of exactly 65,536 bytes passes
  // and one more fails.
  if (message.size() - kFrameHeader > payload_limit) {
    return connection_failed("binary frame exceeds the negotiated payload limit");
  }
  // Frames of another channel are skipped only after the size checks, so a badly sized frame is an
  // error for whichever channel it was meant.
  if (std::memcmp(message.data() + 1, channel.data(), channel.size()) != 0) return Ignored{};
  // The cast yields a stream number from 0 to 255 even where plain char is signed.
  auto sink = route_stream(kind, static_cast<std::uint8_t>(message[0]));
  if (!sink) return std::move(sink.error());
  if (*sink == Sink::Stderr && !has_stderr) {
    return connection_failed("compute connection sent stderr for a session without stderr");
  }
  return Output{*sink};
}

}  // namespace kavro::services::compute
