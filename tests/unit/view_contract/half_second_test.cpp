/*
 * Pins down small view helpers with fixed examples: ticks, layout, spinner, centred text, paging,
 * bulk targets, filter arguments and resource keys. Each test builds its own input and shares no
 * state with the others. Within the filter test the order of calls matters, since one state passes
 * through three of them. The table tests print their inputs on failure, so a broken row can be
 * found without a debugger.
 */
#include "view_contract/all.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tui/buffer.hpp"

namespace kavro::view_contract {
namespace {

namespace tui = platform::tui;
using ::testing::ElementsAre;

TEST(ViewKinds, ShortCodesAndScopes) {
  EXPECT_EQ(short_code(ViewKind::Assistant), "m");
  EXPECT_EQ(binding_scope(ViewKind::Assistant), "global");
  EXPECT_EQ(short_code(ViewKind::Docs), "do");
  EXPECT_EQ(binding_scope(ViewKind::Mails), "plots");
  EXPECT_EQ(short_code(ViewKind::Organisations), "o");
  EXPECT_EQ(binding_scope(ViewKind::Explorer), "explorer");
}

TEST(HalfSecondTicks, StrictlyAfterOnTheGrid) {
  // The origin of the grid is not known here, so a tick computed from the current time serves as a
  // known grid point and the expectations below are relative to it.
  const auto base = next_half_second_tick(common::responsiveness::Clock::now());
  using std::chrono::milliseconds;
  // A time already on the grid moves on to the next point instead of returning itself, so a caller
  // that asks again at its tick gets a later one.
  EXPECT_EQ(next_half_second_tick(base), base + milliseconds(500));
  EXPECT_EQ(next_half_second_tick(base - milliseconds(1)), base);
  EXPECT_EQ(next_half_second_tick(base + milliseconds(499)), base + milliseconds(500));
  // Long before the origin.
  EXPECT_EQ(next_half_second_tick(base - std::chrono::hours(1) - milliseconds(1)), base - std::chrono::hours(1));
}

TEST(LayoutSplits, BodyTakesTheRest) {
  auto p = split_header_body_footer(tui::Rect{0, 0, 10, 10}, 2, 1);
  EXPECT_EQ(p.header, (tui::Rect{0, 0, 10, 2}));
  EXPECT_EQ(p.body, (tui::Rect{0, 2, 10, 7}));
  EXPECT_EQ(p.footer, (tui::Rect{0, 9, 10, 1}));
  // The sizes 1, 2 and 1 add up to four rows and the gap takes one more, which leaves 10 - 5 = 5
  // rows for the body.
  auto l = split_list_panes(tui::Rect{0, 0, 10, 10}, 1, 2, 1);
  EXPECT_EQ(l.gap, (tui::Rect{0, 1, 10, 1}));
  EXPECT_EQ(l.sub_header, (tui::Rect{0, 2, 10, 2}));
  EXPECT_EQ(l.body, (tui::Rect{0, 4, 10, 5}));
  EXPECT_EQ(l.footer, (tui::Rect{0, 9, 10, 1}));
}

TEST(Spinner, FramesTurnEvery85ms) {
  EXPECT_EQ(spinner_frame(0), "⠋");
  EXPECT_EQ(spinner_frame(84), "⠋");
  EXPECT_EQ(spinner_frame(85), "⠙");
  EXPECT_EQ(spinner_frame(5 * 85), "⠇");
  // 510 is 6 * 85, so the first frame coming back here shows that the cycle has six frames.
  EXPECT_EQ(spinner_frame(510), "⠋");
  const std::string text = spinner_text("Loading");
  // Each braille glyph is three bytes in UTF-8, so cutting three bytes leaves the label whichever
  // frame was drawn.
  EXPECT_EQ(text.substr(3), " Loading");
}

TEST(CenteredMessage, MiddleRowAndClamping) {
  tui::Buffer buf(tui::Rect{0, 0, 9, 4});
  // Spare space is halved and rounded down: (9 - 2) / 2 = 3 columns on the left and (4 - 1) / 2 =
  // 1 row above.
  render_centered_message(buf, buf.area(), "hi", {});
  EXPECT_THAT(tui::to_lines(buf), ElementsAre("         ", "   hi    ", "         ", "         "));

  tui::Buffer one(tui::Rect{0, 0, 9, 1});
  // With a single row there is no room for the second line, so it is dropped and the message keeps
  // the row.
  render_centered_message(one, one.area(), "a", {}, SecondLine{"b  c", {}});
  EXPECT_THAT(tui::to_lines(one), ElementsAre("    a    "));

  tui::Buffer two(tui::Rect{0, 0, 9, 3});
  // Runs of blanks and line breaks in the second line shrink to one space and the ends are
  // trimmed, giving "b c".
  render_centered_message(two, two.area(), "a", {}, SecondLine{"  b \n c ", {}});
  EXPECT_THAT(tui::to_lines(two), ElementsAre("    a    ", "   b c   ", "         "));

  tui::Buffer none(tui::Rect{0, 0, 9, 2});
  // The area has no rows although the buffer has two, so nothing may be drawn outside the area.
  render_centered_message(none, tui::Rect{0, 0, 9, 0}, "a", {});
  EXPECT_THAT(tui::to_lines(none), ElementsAre("         ", "         "));
}

TEST(SelectionBadge, CountAndHint) {
  EXPECT_EQ(selection_badge(0, "x"), std::nullopt);
  auto line = selection_badge(12, "d delete");
  ASSERT_TRUE(line);
  ASSERT_EQ(line->spans.size(), 2u);
  EXPECT_EQ(line->spans[0].content, " 12 SELECTED ");
  EXPECT_EQ(line->spans[0].style.fg, tui::Color::hex(0x6AC9EB));
  EXPECT_EQ(line->spans[0].style.bg, tui::Color::hex(0x0C3A37));
  EXPECT_EQ(line->spans[1].content, "  d delete");
  EXPECT_EQ(line->spans[1].style.bg, std::nullopt);
}

TEST(PageMove, Table) {
  struct Case {
    std::size_t current;
    std::vector<std::uint64_t> heights;
    std::int64_t direction;
    std::uint64_t distance;
    std::size_t expected;
  };
  // Only the sign of direction counts, and the result is clamped to the list: 9 becomes 2 in a
  // list of three, and an empty list gives 0. Rows are summed without going past the distance.
  // From entry 2 with heights of 2 and distance 3, one entry back uses 2 rows and a second would
  // make 4, so it stops at 1.
  const Case cases[] = {
      {3, {}, 1, 5, 0},
      {9, {1, 1, 1}, 0, 5, 2},
      {2, {1, 1, 1}, 1, 5, 2},
      {1, {1, 1, 1}, -1, 0, 0},
      {0, {1, 3, 1, 1}, 1, 2, 1},
      {0, {1, 3, 1, 1}, 1, 4, 2},
      {2, {2, 2, 2}, -1, 3, 1},
      {0, {1, 1, 1, 1}, 7, 0, 1},  // always at least one row
      {3, {1, 1, 1, 1}, -2, 100, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_move(c.current, c.heights, c.direction, c.distance), c.expected)
        << c.current << " dir " << c.direction << " dist " << c.distance;
  }
}

TEST(BulkTargets, SelectionElseFocusedElseNothing) {
  EXPECT_THAT(bulk_targets({"b", "a"}, std::string("z")), ElementsAre("a", "b"));
  // An empty string is still a focused entry and yields one target; only nullopt means that
  // nothing is focused.
  EXPECT_THAT(bulk_targets({}, std::string("")), ElementsAre(""));
  EXPECT_THAT(bulk_targets({}, std::nullopt), ::testing::IsEmpty());
}

TEST(FilterArgs, AllOrNothing) {
  FilterState state;
  const std::vector<std::string> good = {"name=a", "plot"};
  EXPECT_EQ(apply_filter_args(state, good), std::nullopt);
  EXPECT_EQ(state.filters.size(), 2u);

  // The first argument is valid by itself, yet the bad second one leaves no filters, not even the
  // two set by the earlier call.
  const std::vector<std::string> mixed = {"name=a", "nosuchcolumn=b"};
  auto error = apply_filter_args(state, mixed);
  ASSERT_TRUE(error);
  EXPECT_TRUE(state.filters.empty());
  EXPECT_EQ(state.error, error);

  EXPECT_EQ(apply_filter_args(state, {}), std::nullopt);
  EXPECT_EQ(state.error, std::nullopt);
}

TEST(LaunchContext, IsAFullCopy) {
  LaunchRequest r = view_contract::launch_request_for(ViewKind::Spaces);
  r.filter_args = {"a"};
  r.context = std::vector<view_contract::LaunchContextResource>{{"/v1/users/a/code/spaces/s", {"x/"}}};
  r.all = true;
  r.resource_kind = services::resource_catalog::Kind::Computer;
  EXPECT_EQ(launch_context(r), r);
}

TEST(ResourceKey, Table) {
  struct Case {
    std::optional<std::string> target;
    std::optional<std::string> owner;
    std::optional<std::string> expected;
  };
  // Blanks around the target are trimmed and one leading "@" is removed, so "@@x" keeps its second
  // one. A target without an owner gets the request's owner, or else the fallback "bob". A /u/
  // path with owner and rest loses its "plots" part, while one with either of them empty or absent
  // after "plots" stays as typed.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"/u/alice/plots/sales/q1", std::nullopt, "alice/sales/q1"},
      {"/u/alice", std::nullopt, std::nullopt},
      {"/u/alice/plots", std::nullopt, "/u/alice/plots"},
      {"/u//plots/x", std::nullopt, "/u//plots/x"},
      {"@alice/sales", std::nullopt, "alice/sales"},
      {"sales", std::nullopt, "bob/sales"},
      {" sales ", std::string("carol"), "carol/sales"},
      {"@@x", std::nullopt, "bob/@x"},
  };
  for (const auto& c : cases) {
    LaunchRequest r;
    r.target = c.target;
    r.owner = c.owner;
    EXPECT_EQ(resource_key(r, "bob"), c.expected) << c.target.value_or("<none>");
  }
}

}  // namespace
}  // namespace kavro::view_contract
