/*
 * Checks the arithmetic of tick budgets and the text of the statistics with fixed instants, so no
 * result depends on the clock.
 */
#include "common/responsiveness.hpp"

#include <gtest/gtest.h>

namespace kavro::common::responsiveness {
namespace {

using namespace std::chrono;
const Instant t0 = Instant{} + hours(1);

TEST(TickBudget, WindowShareIsCappedByItemsAndDeadline) {
  const TickBudget turn = TickBudget::make(256, milliseconds(4), t0);
  const TickBudget w = TickBudget::for_window(turn, 64, milliseconds(1), t0);
  EXPECT_EQ(w.max_items, 64u);
  EXPECT_EQ(w.deadline, t0 + milliseconds(1));
  // 3.5 ms plus the window's 1 ms would be 4.5 ms, past the turn's end at 4 ms, so the turn's
  // deadline wins.
  const TickBudget late = TickBudget::for_window(turn, 64, milliseconds(1), t0 + microseconds(3500));
  EXPECT_EQ(late.deadline, turn.deadline);
}

TEST(TickBudget, SplitRoundsItemsUpAndSharesTimeLeft) {
  // Ten items in three shares round up to 4, and 9 ms become 3. Zero shares count as one, and a
  // deadline already passed becomes the current instant.
  const TickBudget b{10, t0 + milliseconds(9)};
  const TickBudget third = b.split(3, t0);
  EXPECT_EQ(third.max_items, 4u);
  EXPECT_EQ(third.deadline, t0 + milliseconds(3));
  EXPECT_EQ(b.split(0, t0).max_items, 10u);
  EXPECT_EQ(b.split(0, t0).deadline, b.deadline);
  const TickBudget passed = b.split(2, t0 + seconds(1));
  EXPECT_EQ(passed.deadline, t0 + seconds(1));
}

TEST(Stats, TextHasThreeDecimals) {
  ResponsivenessStats s;
  s.frames = 61;
  s.poll_max = microseconds(1500);
  s.frame_max = nanoseconds(2'000'001);
  s.input_to_frame_max = milliseconds(0);
  EXPECT_EQ(stats_text(s), "ui: frames=61 poll_max_ms=1.500 frame_max_ms=2.000 dispatched_input_to_frame_max_ms=0.000");
}

}  // namespace
}  // namespace kavro::common::responsiveness
