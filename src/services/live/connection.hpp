#pragma once
// One live connection: Engine.IO 4 with Socket.IO on the default namespace over one
// open WebSocket, run by the supervisor on the manager's thread until it ends. It
// keeps the service's subscriptions equal to the wanted patterns, hands events to the
// metric store and the subscribers, publishes the pattern statuses, and says why it
// ended. Only pings and the open packet renew the heartbeat.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"
#include "services/live/manager.hpp"

namespace kavro::platform::ws {
class Connection;
}

namespace kavro::services::live {

inline constexpr std::chrono::seconds kSendTimeout{10};
inline constexpr std::chrono::seconds kOpenWindow{15};
inline constexpr std::uint64_t kMaxHeartbeatMs = 86'400'000;

struct ConnectionEnd {
  enum class Kind { Transient, Permanent, NoPatterns, Stopped };
  Kind kind = Kind::Stopped;
  std::string message;

  bool operator==(const ConnectionEnd&) const = default;
};

// What the connection shares with its supervisor.
struct ConnectionLinks {
  std::weak_ptr<LiveManager> manager;
  platform::runtime::LatestReader<std::vector<std::string>> wanted;
  platform::runtime::LatestWriter<LiveStatus> status;
  Clock::duration* backoff = nullptr;  // the supervisor's; reset to 1 s on an acknowledgement
};

platform::runtime::Task<ConnectionEnd> run_live_connection(platform::ws::Connection& socket, ConnectionLinks& links);

// "42" and the compact [name, {"subscription": pattern}].
std::string socketio_event_frame(std::string_view name, std::string_view pattern);

// "without a close frame", or "{code}: {reason}".
std::string describe_close(std::optional<std::uint16_t> code, std::string_view reason, bool had_frame);

// A Socket.IO event frame ("42" ...) read the way the connection reads it.
struct DecodedEvent {
  std::string name;
  nlohmann::ordered_json payload;  // null when missing
};
// The event, or the malformed-frame text ("Socket.IO event namespace had no payload",
// "Socket.IO event had no payload", "invalid Socket.IO event payload: {}",
// "Socket.IO event had no name").
std::expected<DecodedEvent, std::string> decode_live_event(std::string_view frame);

// pingInterval + pingTimeout of an open packet's text (after the "0"); the end texts
// "invalid Engine.IO handshake" and "invalid Engine.IO heartbeat settings".
std::expected<std::chrono::milliseconds, std::string> heartbeat_window(std::string_view open_json);

// When the subscribers of the events routed so far are woken. A wake costs every
// woken subscriber a resumption on its thread, whatever the number of events it
// takes then, so a busy feed wakes them at most once per interval: the first burst
// after a quiet interval at once, the next ones together when the interval ends.
// Events are queued the moment they are routed; only the wake waits, and never for
// longer than the interval.
inline constexpr std::chrono::milliseconds kWakeInterval{16};

// A busy feed's socket is read at most once per 100 ms (ws::Connection's read pacing); the
// first frame after a quiet spell is read at once. A steady stream, such as 200 computers
// sending a sample a second each, then wakes the live thread ten times a second instead of
// once per frame, and the frames read together are routed in one pass. Perf samples reach
// the views in 500 ms batches anyway; other events wait 100 ms at most, and only while the
// feed is busy. bench_computers_live (that stream, release build, load 16 on 6 cores, runs
// in turns): the live thread at 6.0% of a core reading per frame, 2.8% paced at 16 ms,
// 1.25% at 50 ms. Each paced read costs the thread about nine system calls (the receive
// low-water mark set and cleared, the timer, the waits, the read); bench/live_screen, the
// whole program with that stream on screen: medians of 2.1% of a core at 50 ms, 1.7-1.9%
// at 100 ms, in turns.
inline constexpr std::chrono::milliseconds kReadPacing{100};

struct WakePacer {
  std::optional<Clock::time_point> last_wake;
  // When the subscribers of a burst that ended at `now` are to be woken (`now`: at once).
  Clock::time_point wake_at(Clock::time_point now) const {
    if (last_wake && now < *last_wake + kWakeInterval) return *last_wake + kWakeInterval;
    return now;
  }
  void woke(Clock::time_point now) { last_wake = now; }
};

// The malformed-frame warning: at most one a minute, 240 printable characters.
struct MalformedFrameLog {
  std::optional<Clock::time_point> last_warning_at;
  // The text logged, or nothing when the warning was dropped.
  std::optional<std::string> note(std::string_view text, Clock::time_point now);
};

}  // namespace kavro::services::live
