#pragma once
// The data phase of a command-line run: standard input goes out as stdin frames, output
// frames go to standard output and error, until the remote process ends, the connection
// fails or goes silent, or the user presses Ctrl-C.
#include <chrono>
#include <expected>
#include <string_view>

#include "platform/runtime/async.hpp"
#include "services/compute/connect.hpp"
#include "services/compute/error.hpp"
#include "services/compute/messages.hpp"

namespace kavro::services::compute {

platform::runtime::Task<std::expected<SessionOutcome, ComputeError>> run_channel(ComputeSession session);

// Encodes one control message and sends it as a text message.
platform::runtime::Task<std::expected<void, ComputeError>> send_control(platform::ws::Connection& connection,
                                                                        const platform::json::Value& message);
// {"type": type, "channel": the channel's id}: a control message about one channel.
platform::json::Value channel_message(std::string_view type, const ChannelId& channel);

// Tells the service the channel is closed, then ends the connection with the closing
// handshake (bounded by `wait`). Dropping a socket that still holds unread output resets
// it, and the service can lose the close message it had not read yet.
platform::runtime::Task<void> send_close(platform::ws::Connection& connection, const ChannelId& channel,
                                         std::chrono::milliseconds wait = std::chrono::seconds(1));

}  // namespace kavro::services::compute
