/*
 * Picks the text and colour of a window's badge: one fixed label per connection state, or the
 * spinner mark for a refresh.
 */
#include "view_contract/live_badge.hpp"

#include <fmt/format.h>

#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_contract {

LiveLabel live_label(LiveState state) {
  switch (state) {
    case LiveState::Live: return {"● LIVE", palette::kSuccess};
    case LiveState::Reconnecting: return {"◌ RECONNECTING", palette::kWarning};
    case LiveState::Unavailable: return {"! UNAVAILABLE", palette::kDanger};
    case LiveState::Connecting: break;
  }
  // Connecting leaves the switch to land here, so a value outside the named states also reads as
  // connecting.
  return {"○ CONNECTING", palette::kMuted};
}

platform::tui::Span refresh_span(std::optional<std::uint64_t> unix_millis) {
  const std::string text =
      unix_millis ? fmt::format("{} REFRESH ", spinner_frame(*unix_millis)) : spinner_text("REFRESH") + " ";
  return platform::tui::Span(text, palette::fg(palette::kAccent));
}

}  // namespace kavro::view_contract
