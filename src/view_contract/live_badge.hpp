#pragma once
// What a list window says about itself beside its title: the state of its live connection
// ("● LIVE" in green, …) and, for a moment after the user asked for a refresh, the refresh
// mark in its place. A refresh answered at once would otherwise change nothing visible, so
// the mark is held for a fixed time whatever the answer does.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"
#include "services/live/status.hpp"

namespace kavro::view_contract {

using services::live::LiveState;

struct LiveLabel {
  std::string_view text;  // "○ CONNECTING", "● LIVE", "◌ RECONNECTING", "! UNAVAILABLE"
  platform::tui::Color colour;
};
LiveLabel live_label(LiveState state);

class RefreshMark {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kHeldFor{280};

  void set(Clock::time_point now = Clock::now()) { at_ = now; }
  // Within the hold time of the last request; an instant ahead of `now` (a clock that
  // stepped back) counts as within it.
  bool shown(Clock::time_point now = Clock::now()) const { return at_ && (now < *at_ || now - *at_ < kHeldFor); }
  std::optional<Clock::time_point> at() const { return at_; }

 private:
  std::optional<Clock::time_point> at_;
};

// A page's badge while the mark shows: "{spinner} REFRESH " in the accent colour, the
// spinner's frame for the wall-clock time given, else for now.
platform::tui::Span refresh_span(std::optional<std::uint64_t> unix_millis = std::nullopt);

}  // namespace kavro::view_contract
