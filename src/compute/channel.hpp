#pragma once
// The data phase of a command-line run: standard input goes out as stdin frames, output
// frames go to standard output and error, until the remote process ends, the connection
// fails or goes silent, or the user presses Ctrl-C.
#include <expected>

#include "compute/connect.hpp"
#include "compute/error.hpp"
#include "compute/messages.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::compute {

platform::runtime::Task<std::expected<SessionOutcome, ComputeError>> run_channel(ComputeSession session);

// Encodes one control message and sends it as a text message.
platform::runtime::Task<std::expected<void, ComputeError>> send_control(platform::ws::Connection& connection,
                                                                        const platform::json::Value& message);

}  // namespace kavro::compute
