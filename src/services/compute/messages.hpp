#pragma once
// What the client makes of each message the service sends, apart from the socket: the
// "hello" checks, the answer to "open", and the messages of the data phase. The
// connection and the data phase only act on the verdicts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "services/compute/error.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {

// The limits the service announced, as the session keeps them.
struct HelloLimits {
  std::uint64_t payload_limit = 0;  // min(max_data_bytes, 65,536)
  std::uint64_t heartbeat_seconds = 0;
};

struct Ignored {};

// A text message while waiting for "hello": its limits, an error, or nothing to act on.
using HelloVerdict = std::variant<Ignored, HelloLimits, ComputeError>;
HelloVerdict read_hello(std::string_view text);

// A text message while waiting for the answer to the "open" with `request_id`. A server
// error is the service refusing this request (retryable or not, the caller decides).
struct Ready {
  ChannelId channel;
};
using AnswerVerdict = std::variant<Ignored, Ready, ComputeError>;
AnswerVerdict read_answer(std::string_view text, std::string_view request_id);

// How the remote process ended.
struct SessionOutcome {
  std::optional<std::string> signal;
  std::int64_t code = 0;
  bool operator==(const SessionOutcome&) const = default;
};

// A text message of the data phase on `channel`.
using ChannelVerdict = std::variant<Ignored, SessionOutcome, ComputeError>;
ChannelVerdict read_channel_text(std::string_view text, std::string_view channel);

// A binary message of the data phase: where its payload goes (an offset into the
// message, so nothing is copied), or why it ends the phase.
struct Output {
  Sink sink;
  std::size_t offset = kFrameHeader;
};
using FrameVerdict = std::variant<Ignored, Output, ComputeError>;
FrameVerdict read_frame(std::string_view message, const ChannelBytes& channel, std::uint64_t payload_limit,
                        ChannelKind kind, bool has_stderr);

}  // namespace kavro::services::compute
