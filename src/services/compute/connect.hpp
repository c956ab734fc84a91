#pragma once
// Opening a compute channel: validate the open request, upgrade, check "hello", send
// "open" and wait for "ready", trying again within a time limit while the computer is
// not up yet or the service is busy.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/runtime/async.hpp"
#include "platform/ws.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/error.hpp"
#include "services/compute/open_request.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {

// Gives the waiting notice; empty: one line on standard error.
using WaitNotice = std::function<void()>;

struct ComputeConnectRequest {
  // The span within which failed attempts may be repeated; zero allows one attempt.
  std::chrono::nanoseconds connect_limit{0};
  SessionSpec spec;
  client::ComputeEndpoint endpoint;
  std::string target;  // "/v1/users/{owner}/code/computers/{name}"
  WaitNotice notice;
};

// An open channel with "ready" received, for the data phase.
struct ComputeSession {
  platform::ws::Connection connection;
  ChannelId channel;
  std::uint64_t payload_limit = 0;
  std::uint64_t heartbeat_seconds = 0;
};

platform::runtime::Task<std::expected<ComputeSession, ComputeError>> connect(ComputeConnectRequest request);

}  // namespace kavro::services::compute
