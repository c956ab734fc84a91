#include "platform/tui/vterm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::platform::tui {
namespace {

// A row as shown at the current scroll-back position, blanks as spaces, trailing ones cut.
std::string row_text(const Emulator& e, std::uint16_t row) {
  std::string out;
  for (std::uint16_t col = 0; col < e.cols(); ++col) {
    auto cell = e.cell(row, col);
    out += cell && !cell->text.empty() ? cell->text : " ";
  }
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

std::vector<std::string> shown(const Emulator& e) {
  std::vector<std::string> rows;
  for (std::uint16_t row = 0; row < e.rows(); ++row) rows.push_back(row_text(e, row));
  return rows;
}

// Past its limit the scroll-back drops its oldest lines and reuses their room: what it
// shows must be the newest lines in order, with nothing left over from the lines whose
// room they took (long lines first, short ones after them).
TEST(EmulatorScrollback, FullScrollbackKeepsTheNewestLinesInOrder) {
  Emulator e(3, 10, 4);
  for (int i = 1; i <= 4; ++i) e.feed("long" + std::string(6, static_cast<char>('0' + i)) + "\r\n");
  for (int i = 5; i <= 9; ++i) e.feed("s" + std::to_string(i) + "\r\n");
  // Scrolled off: lines 1..7; the screen holds 8, 9 and the empty cursor line.
  EXPECT_EQ(e.scrollback_len(), 4u);
  EXPECT_EQ(shown(e), (std::vector<std::string>{"s8", "s9", ""}));
  e.set_scrollback(4);
  EXPECT_EQ(shown(e), (std::vector<std::string>{"long444444", "s5", "s6"}));
  e.set_scrollback(2);
  EXPECT_EQ(shown(e), (std::vector<std::string>{"s6", "s7", "s8"}));
}

// A screen made taller takes its top lines back from a scroll-back that reused room.
TEST(EmulatorScrollback, TallerScreenTakesRecycledLinesBack) {
  Emulator e(2, 8, 2);
  for (int i = 1; i <= 6; ++i) e.feed((i % 2 ? "wide-" + std::to_string(i) : "n" + std::to_string(i)) + "\r\n");
  // Scrolled off: 1..5, of which 4 and 5 are held; on screen: 6 and the cursor line.
  ASSERT_EQ(e.scrollback_len(), 2u);
  e.resize(4, 8);
  EXPECT_EQ(e.scrollback_len(), 0u);
  EXPECT_EQ(shown(e), (std::vector<std::string>{"n4", "wide-5", "n6", ""}));
}


// A line held in the scroll-back with a wide character where the screen now ends comes
// back into a narrower, taller screen without its right half past the edge (libvterm's
// own screen wrote that half outside its rows).
TEST(EmulatorScrollback, WideCharacterAtTheNewEdgeComesBackWithoutItsRightHalf) {
  Emulator e(2, 10, 10);
  e.feed("abcd\xe4\xb8\xadxyz\r\nsecond\r\nthird");
  ASSERT_EQ(e.scrollback_len(), 1u);
  e.resize(4, 5);
  EXPECT_EQ(e.scrollback_len(), 0u);
  EXPECT_EQ(row_text(e, 0), "abcd\xe4\xb8\xad");
  auto edge = e.cell(0, 4);
  ASSERT_TRUE(edge.has_value());
  EXPECT_FALSE(edge->wide);
  EXPECT_EQ(shown(e), (std::vector<std::string>{"abcd\xe4\xb8\xad", "secon", "third", ""}));
}

// A cell keeps at most six characters however many combining marks follow its base (the
// reader of libvterm's own screen read past a full cell); the next cell is untouched.
TEST(EmulatorCells, CombiningMarksBeyondACellsRoomAreDropped) {
  Emulator e(2, 10, 0);
  std::string acute_eight;
  for (int i = 0; i < 8; ++i) acute_eight += "\xcc\x81";
  e.feed("a" + acute_eight + "b");
  std::string five;
  for (int i = 0; i < 5; ++i) five += "\xcc\x81";
  EXPECT_EQ(e.cell(0, 0)->text, "a" + five);
  EXPECT_EQ(e.cell(0, 1)->text, "b");
}

// Output and resizes that made libvterm's own screen (or its state, through our screen)
// write outside its memory. Under the sanitizers a stray write fails the test; the rows
// say where the output went.
TEST(EmulatorBounds, StreamsAroundASmallerScreenStayInside) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::string before;
    std::uint16_t new_rows, new_cols;
    std::string after;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      // Scroll margins below the new bottom: they are dropped, line feeds scroll the screen.
      {"margins past the bottom", 10, 10, "\x1b[6;9r\x1b[9;1Hx", 3, 10, "\n\n\nafter", {"", "", " after"}},
      // The cursor's row leaves through the top with the rows above the content.
      {"cursor above the screen", 10, 10, "\x1b[10;1Hbottom\x1b[H", 3, 10, "\x1b[Kup", {"up", "", "bottom"}},
      // A cursor saved further down than the smaller screen reaches, then restored.
      {"restored cursor below the screen", 10, 10, "\x1b[9;1H\x1b" "7\x1b[H", 4, 10,
       "\x1b" "8\x1b#6\x1b[K\x1b[Lshown\x1b[Hhome", {"home", "", "", "shown"}},
      // A wide character has no room for its right half: it wraps to a row of its own.
      {"wide character, one column", 3, 4, "", 3, 1, "\xe4\xb8\xad" "a", {"", "\xe4\xb8\xad", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator e(c.rows, c.cols, 100);
    e.feed(c.before);
    e.resize(c.new_rows, c.new_cols);
    e.feed(c.after);
    EXPECT_EQ(shown(e), c.shown);
  }
}

}  // namespace
}  // namespace kavro::platform::tui
