// The pager's scroll keys over a page of ten lines out of a hundred.
#include "apps/view_contract/pager.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::view_contract {
namespace {

namespace tui = platform::tui;

// Neither modifier nor text is set here, so the case holds a plain key press; ch() is the variant
// that can add Ctrl.
tui::KeyEvent key(tui::Key k) { return tui::KeyEvent{tui::KeyCode::of(k)}; }
tui::KeyEvent ch(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  return tui::KeyEvent{tui::KeyCode::character(c), mods};
}

// With ten rows shown out of a hundred lines, the scroll offset runs from 0 to 100 - 10 = 90, and
// a key that would pass either end stops there.
TEST(Pager, ScrollKeysStopAtTheEnds) {
  struct Case {
    const char* name;
    std::size_t from;
    tui::KeyEvent key;
    bool taken;
    std::size_t to;
  };
  const auto ctrl = tui::key_mod::CONTROL;
  // A page key moves by 10 - 1 = 9 so that one line stays in view, and Ctrl+D or Ctrl+U moves by
  // 10 / 2 = 5. From 3, both page up and Ctrl+U would go below zero and end at 0.
  const Case cases[] = {
      {"down", 0, key(tui::Key::Down), true, 1},
      {"j", 5, ch(U'j'), true, 6},
      {"up at the top", 0, key(tui::Key::Up), true, 0},
      {"k", 5, ch(U'k'), true, 4},
      {"page down keeps a line", 0, key(tui::Key::PageDown), true, 9},
      {"page up past the top", 3, key(tui::Key::PageUp), true, 0},
      {"end is the last page", 0, ch(U'G'), true, 90},
      {"down on the last page", 90, ch(U'j'), true, 90},
      {"home", 40, key(tui::Key::Home), true, 0},
      {"g", 40, ch(U'g'), true, 0},
      {"ctrl+d half a page", 0, ch(U'd', ctrl), true, 5},
      {"ctrl+u half a page", 3, ch(U'u', ctrl), true, 0},
      {"ctrl+j a line", 7, ch(U'j', ctrl), true, 8},
      {"ctrl+r is the owner's", 7, ch(U'r', ctrl), false, 7},
      {"q is the owner's", 7, ch(U'q'), false, 7},
      {"R is the owner's", 7, ch(U'R'), false, 7},
  };
  for (const Case& c : cases) {
    Pager pager;
    pager.page_height = 10;
    pager.scroll = c.from;
    // A scroll key counts as taken even when the offset cannot move, as with up at the top; an
    // untaken key must leave the offset as it was.
    EXPECT_EQ(pager.handle_scroll_key(c.key, 100), c.taken) << c.name;
    EXPECT_EQ(pager.scroll, c.to) << c.name;
  }
}

TEST(Pager, ShortTextsDoNotScrollAndDrawingClamps) {
  Pager pager;
  pager.page_height = 10;
  // The whole text fits on the ten-row page, so the largest offset is zero.
  pager.scroll_by(5, 4);
  EXPECT_EQ(pager.scroll, 0u);

  std::vector<tui::Line> lines;
  for (int i = 0; i < 30; ++i) lines.emplace_back(tui::Span("line " + std::to_string(i)));
  tui::Buffer buf(tui::Rect{0, 0, 20, 6});
  // Drawing stores the area's height of 6 as the page height and pulls the offset back to 30 - 6 =
  // 24.
  pager.scroll = 99;
  draw_page(buf, tui::Rect{0, 0, 19, 6}, lines, pager, tui::Style{}, tui::Rect{19, 0, 1, 6}, tui::Style{});
  EXPECT_EQ(pager.page_height, 6u);
  EXPECT_EQ(pager.scroll, 24u);
  EXPECT_EQ(buf.cell(0, 0)->symbol + buf.cell(5, 0)->symbol + buf.cell(6, 0)->symbol, "l24");
  EXPECT_EQ(buf.cell(19, 5)->symbol, "█");  // the thumb at the bottom of the track
}

}  // namespace
}  // namespace kavro::apps::view_contract
