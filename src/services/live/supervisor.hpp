#pragma once
// The manager's thread: a runtime of its own on which the supervisor follows the
// wanted patterns. No pattern: no socket, `Idle`. Patterns: connect (15 s at most),
// run one connection, then reconnect after a delay that doubles from 1 s to 30 s
// (a transient failure), wait for the wanted patterns to change (a permanent one),
// or stop once the manager is gone. The thread holds the manager only weakly.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"
#include "services/live/manager.hpp"

namespace kavro::services::live {

inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kMaxBackoff{30};
inline constexpr std::string_view kLiveUserAgent = "kavro/1.0.1";

// What the thread takes from the manager when it starts.
struct LiveThreadStart {
  std::weak_ptr<LiveManager> manager;
  std::string api_root;
  std::string token;
  config::CaBundleSetting tls_settings;
  platform::runtime::LatestReader<std::vector<std::string>> wanted;
  platform::runtime::LatestWriter<LiveStatus> status;
  LiveClock clock;
};

// Starts the manager's thread on its first call; later calls return at once.
void start_live_manager(LiveManager& manager);

void run_live_thread(LiveThreadStart start);
platform::runtime::Task<void> run_live_supervisor(LiveThreadStart start);

// The host's "/ws/?EIO=4&transport=websocket" with ws for http and wss for https;
// "Invalid API root '{}': {}", "Unsupported API scheme '{}'", "Could not construct
// Dravik live URL".
std::expected<std::string, std::string> live_events_url(std::string_view api_root);

// Live threads of the process still running, and a wait for them to end (false when
// `limit` passed first): an owner that lets go of its manager can see the thread end.
std::size_t live_threads_running();
bool wait_for_live_threads(std::chrono::milliseconds limit);

}  // namespace kavro::services::live
