/*
 * Sends key events to a HelpOverlay and checks its scroll, g_pending, search and open fields
 * afterwards. Nothing is drawn, so scroll is compared as a plain number.
 */
#include "shell/help.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::shell {
namespace {

namespace tui = platform::tui;

using kavro::test::key;
// The scroll and page size are set after opening, so they hold whatever open_overlay() does to
// them.
HelpOverlay opened(std::size_t scroll = 10, std::size_t page = 10) {
  HelpOverlay h;
  h.open_overlay();
  h.scroll = scroll;
  h.page_rows = page;
  return h;
}

TEST(HelpOverlay, ClosedConsumesNothingOpenConsumesEverything) {
  HelpOverlay h;
  EXPECT_FALSE(h.handle_key(key(U'j')));
  h.open_overlay();
  EXPECT_TRUE(h.handle_key(key(U'x', tui::key_mod::CONTROL)));
  EXPECT_TRUE(h.handle_key(key(tui::Key::Enter)));
}

TEST(HelpOverlay, PagerMovement) {
  // With 41 rows, Ctrl+D and Ctrl+U move by 20, half a page rounded down. Scroll goes from 9 to
  // 29, then back to 9, and the second Ctrl+U stops at 0.
  HelpOverlay h = opened(10, 41);
  h.handle_key(key(U'j'));
  EXPECT_EQ(h.scroll, 11u);
  h.handle_key(key(tui::Key::Up));
  h.handle_key(key(U'k'));
  EXPECT_EQ(h.scroll, 9u);
  h.handle_key(key(U'd', tui::key_mod::CONTROL));
  EXPECT_EQ(h.scroll, 29u);
  h.handle_key(key(U'u', tui::key_mod::CONTROL));
  h.handle_key(key(U'u', tui::key_mod::CONTROL));
  EXPECT_EQ(h.scroll, 0u);
  h.handle_key(key(U'G', tui::key_mod::SHIFT));
  // G stores a number that no text reaches, not the index of the last row.
  EXPECT_EQ(h.scroll, static_cast<std::size_t>(INT64_MAX));

  // Half of 0 or 1 rounds down to 0, but the step is still one row, so 5 becomes 6.
  for (std::size_t page : {0u, 1u}) {
    HelpOverlay small = opened(5, page);
    small.handle_key(key(U'd', tui::key_mod::CONTROL));
    EXPECT_EQ(small.scroll, 6u);
  }
}

TEST(HelpOverlay, GgGoesToTopAndOtherKeysClearThePendingG) {
  HelpOverlay h = opened(10);
  h.handle_key(key(U'g'));
  EXPECT_TRUE(h.g_pending);
  h.handle_key(key(U'g'));
  EXPECT_EQ(h.scroll, 0u);
  EXPECT_FALSE(h.g_pending);

  h = opened(10);
  h.handle_key(key(U'g'));
  // Moving with j keeps the first g waiting, so the next g still goes to the top. The x further
  // down does clear it.
  h.handle_key(key(U'j'));
  EXPECT_TRUE(h.g_pending);
  h.handle_key(key(U'g'));
  EXPECT_EQ(h.scroll, 0u);

  h = opened(10);
  h.handle_key(key(U'g'));
  h.handle_key(key(U'x'));
  EXPECT_FALSE(h.g_pending);
  h.handle_key(key(U'g'));
  EXPECT_EQ(h.scroll, 10u);

  h = opened(10);
  h.handle_key(key(U'g'));
  h.handle_key(key(U'G'));  // upper case without Shift: only clears
  EXPECT_EQ(h.scroll, 10u);
  EXPECT_FALSE(h.g_pending);
}

TEST(HelpOverlay, SearchMode) {
  HelpOverlay h = opened(7);
  h.handle_key(key(U'/'));
  ASSERT_TRUE(h.search);
  // While searching, q is text and does not close the overlay. Ctrl+X adds nothing to the query.
  h.handle_key(key(U'q'));
  h.handle_key(key(U'J', tui::key_mod::SHIFT));
  h.handle_key(key(U'x', tui::key_mod::CONTROL));
  EXPECT_EQ(*h.search, "qJ");
  EXPECT_TRUE(h.open);
  h.handle_key(key(tui::Key::Backspace));
  // Removing the last letter ends the search but leaves the overlay open.
  h.handle_key(key(tui::Key::Backspace));
  EXPECT_FALSE(h.search);
  EXPECT_EQ(h.scroll, 0u);
  EXPECT_TRUE(h.open);

  h.handle_key(key(U'/'));
  h.handle_key(key(U'a'));
  h.handle_key(key(tui::Key::Esc));
  EXPECT_FALSE(h.search);
  EXPECT_TRUE(h.open);
  h.handle_key(key(U'q'));
  EXPECT_FALSE(h.open);
}

}  // namespace
}  // namespace kavro::shell
