/*
 * Runs two tables against the live badge. The first turns a connection status into a state, then
 * checks the label, colour, settling answer and word that state gives. The second sets a refresh
 * mark at a chosen age and asks whether it still shows at one fixed instant, so no test has to
 * wait for time to pass.
 */
#include "view_contract/live_badge.hpp"

#include <gtest/gtest.h>

#include "view_contract/palette.hpp"

namespace kavro::view_contract {
namespace {

using namespace std::chrono_literals;
using Clock = RefreshMark::Clock;

TEST(LiveBadge, EachStateHasOneLabelAndColourAndEveryStatusMapsToOne) {
  struct Case {
    services::live::LiveStatus status;
    LiveState state;
    // Glyph, one space, word. The last check cuts after the first space, not at a fixed offset,
    // because the glyphs differ in their length in UTF-8 bytes.
    std::string_view label;
    platform::tui::Color colour;
    bool settling;
  };
  const std::vector<Case> cases = {
      {services::live::LiveStatus::idle(), LiveState::Connecting, "○ CONNECTING", palette::kMuted, true},
      {services::live::LiveStatus::connecting(), LiveState::Connecting, "○ CONNECTING", palette::kMuted, true},
      {services::live::LiveStatus::live(), LiveState::Live, "● LIVE", palette::kSuccess, false},
      {services::live::LiveStatus::retrying("down"), LiveState::Reconnecting, "◌ RECONNECTING", palette::kWarning, true},
      {services::live::LiveStatus::failed("refused"), LiveState::Unavailable, "! UNAVAILABLE", palette::kDanger, false},
  };
  for (const Case& c : cases) {
    const LiveState state = services::live::live_state_of(c.status);
    EXPECT_EQ(state, c.state) << c.label;
    EXPECT_EQ(live_label(state).text, c.label);
    EXPECT_EQ(live_label(state).colour, c.colour) << c.label;
    EXPECT_EQ(services::live::settling(state), c.settling) << c.label;
    // The label is the state's word behind its glyph.
    EXPECT_EQ(c.label.substr(c.label.find(' ') + 1), services::live::live_word(state));
  }
}

TEST(LiveBadge, TheRefreshMarkHoldsForItsTime) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    std::optional<Clock::duration> set_before;  // none: never set
    bool shown;
  };
  // The end is exclusive: a mark 279ms old still shows, one 280ms old does not.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {0ms, true},
      {279ms, true},
      {280ms, false},
      {5s, false},
      {-50ms, true},  // set at an instant ahead of the clock: a clock that stepped back
  };
  for (const Case& c : cases) {
    RefreshMark mark;
    if (c.set_before) mark.set(t0 - *c.set_before);
    // Used only in the failure message, where -1 means the mark was never set.
    const auto before = c.set_before ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.set_before).count() : -1;
    EXPECT_EQ(mark.shown(t0), c.shown) << before;
  }
}

}  // namespace
}  // namespace kavro::view_contract
