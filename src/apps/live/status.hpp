#pragma once
// How the live-events connection, one of its patterns or one subscriber stands.
#include <string>

namespace kavro::apps::live {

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

}  // namespace kavro::apps::live
