#pragma once
// How the live-events connection, one of its patterns or one subscriber stands.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::services::live {

struct LiveStatus {
  enum class Kind {
    Idle,        // no pattern wanted, no socket
    Connecting,  // connecting, or a pattern awaits its acknowledgement
    Live,        // connected and acknowledged
    Retrying,    // a transient failure; another attempt follows (message)
    Failed,      // a permanent failure; nothing is tried until the wanted patterns change (message)
  };
  Kind kind = Kind::Idle;
  std::string message;  // only for Retrying and Failed

  static LiveStatus idle() { return {Kind::Idle, {}}; }
  static LiveStatus connecting() { return {Kind::Connecting, {}}; }
  static LiveStatus live() { return {Kind::Live, {}}; }
  static LiveStatus retrying(std::string message) { return {Kind::Retrying, std::move(message)}; }
  static LiveStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  bool operator==(const LiveStatus&) const = default;
};

// The four states a window shows of its live connection. An idle subscription counts as
// connecting: a window subscribes as it opens, so idle is only ever the moment before.
enum class LiveState : std::uint8_t { Connecting = 0, Live = 1, Reconnecting = 2, Unavailable = 3 };

constexpr LiveState live_state_of(const LiveStatus& status) {
  switch (status.kind) {
    case LiveStatus::Kind::Live: return LiveState::Live;
    case LiveStatus::Kind::Retrying: return LiveState::Reconnecting;
    case LiveStatus::Kind::Failed: return LiveState::Unavailable;
    case LiveStatus::Kind::Idle:
    case LiveStatus::Kind::Connecting: break;
  }
  return LiveState::Connecting;
}

// "CONNECTING", "LIVE", "RECONNECTING", "UNAVAILABLE".
constexpr std::string_view live_word(LiveState state) {
  switch (state) {
    case LiveState::Live: return "LIVE";
    case LiveState::Reconnecting: return "RECONNECTING";
    case LiveState::Unavailable: return "UNAVAILABLE";
    case LiveState::Connecting: break;
  }
  return "CONNECTING";
}

// Still on its way to live: the window animates while it is.
constexpr bool settling(LiveState state) { return state == LiveState::Connecting || state == LiveState::Reconnecting; }

}  // namespace kavro::services::live
