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

// What the remote sends must not reach the real terminal as anything but cells: the
// bidirectional controls and invisible zero-width characters would reorder or shift the
// line around the pane.
TEST(EmulatorCells, BidiControlsAndZeroWidthFormatCharactersAreNotPassedOn) {
  Emulator e(1, 20, 0);
  e.feed("a\u202eb\u202cc\u200bd\u2066e\u2069f\u200fg\ufeffh");
  // The isolates are newer than libvterm's width table, which gives them a cell: it stays
  // blank.
  std::string letters;
  for (std::uint16_t col = 0; col < e.cols(); ++col) {
    const std::string text = e.cell(0, col)->text;
    EXPECT_TRUE(text.size() <= 1) << col << ": " << text;
    letters += text;
  }
  EXPECT_EQ(letters, "abcdefgh");
  e.feed("\r\u202eX");  // with no cell before it to join
  EXPECT_EQ(row_text(e, 0).substr(0, 1), "X");
}

// SOS, PM and APC strings are dropped whole however the output is cut; what follows them
// is drawn as usual.
TEST(EmulatorControlStrings, DroppedWholeAcrossChunks) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"APC ended by ST", "a\x1b_Gf=100;AAAA\x1b\\b"},
      {"PM", "a\x1b^private\x1b\\b"},
      {"SOS", "a\x1bXstart of string\x1b\\b"},
      {"APC in its C1 form with the 8-bit ST", "a\xc2\x9fpayload\xc2\x9c" "b"},
      {"APC ended by another escape", "a\x1b_payload\x1b[1mb"},
      {"APC abandoned by CAN", "a\x1b_payload\x18" "b"},
      {"an OSC title is no string to drop", "a\x1b]2;title\x1b\\b"},
  };
  for (const auto& [what, stream] : cases) {
    // Whole, then cut at every byte.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      Emulator e(1, 20, 0);
      e.feed(stream.substr(0, cut));
      e.feed(stream.substr(cut));
      EXPECT_EQ(row_text(e, 0), "ab") << what << " cut at " << cut;
    }
  }
  // Text with the UTF-8 lead byte of the C1 controls is text.
  Emulator e(1, 20, 0);
  e.feed("20\xc2");
  e.feed("\xb0" "C \x1b");
  e.feed("[1mx");
  EXPECT_EQ(row_text(e, 0), "20\xc2\xb0" "C x");
}

// A chunk that begins no string and ends on nothing to hold back goes to the parser as it
// came; every other chunk goes through the filter, and one that passes whole must be one
// the filter would have left as it is.
TEST(EmulatorControlStrings, ChunksThatPassWholeAreThoseTheFilterKeeps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain text\r\n", true},
      {"\x1b[31mred\x1b[0m \x1b]2;title\x1b\\", true},
      {"20\xc2\xb0" "C", true},
      {"\x1b\x1b[1m", true},
      {"\xc2\x1b[1m", true},
      {"a\x1b_payload", false},
      {"a\x1b^pm", false},
      {"a\x1bXsos", false},
      {"a\xc2\x9f" "apc", false},
      {"\x1b\x1bX", false},
      {"\xc2\x1bX", false},
      {"ends on an escape\x1b", false},
      {"ends on a lead byte\xc2", false},
      {"", false},
  };
  for (const auto& [chunk, whole] : cases) {
    ControlStringFilter filter;
    EXPECT_EQ(filter.passes_whole(chunk), whole) << testing::PrintToString(chunk);
    if (!whole) continue;
    std::string out;
    filter.filter(chunk, out);
    EXPECT_EQ(out, chunk);
    EXPECT_TRUE(filter.passes_whole("next"));
  }
  // Inside a string nothing passes whole, until the string ends.
  ControlStringFilter filter;
  std::string out;
  filter.filter("a\x1b_open", out);
  EXPECT_FALSE(filter.passes_whole("still inside"));
  filter.filter("\x1b\\", out);
  EXPECT_TRUE(filter.passes_whole("after"));
  EXPECT_EQ(out, "a");
}

// The queries a program waits on get the answers a terminal gives, in order; the probes of
// the modes never join them.
TEST(EmulatorReplies, QueriesAreAnswered) {
  struct Case {
    const char* what;
    std::string query;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"cursor position", "abc\r\n\x1b[5C\x1b[6n", "\x1b[2;6R"},
      {"device status", "\x1b[5n", "\x1b[0n"},
      {"primary device attributes", "\x1b[c", "\x1b[?1;2c"},
      {"foreground colour", "\x1b]10;?\x07", "\x1b]10;rgb:f0f0/f0f0/f0f0\x1b\\"},
      {"background colour, ended by ST", "\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"both colours at once", "\x1b]10;?;?\x07",
       "\x1b]10;rgb:f0f0/f0f0/f0f0\x1b\\\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"a colour set, not asked", "\x1b]10;#ffffff\x07", ""},
      {"a title", "\x1b]2;title\x07", ""},
  };
  for (const auto& c : cases) {
    Emulator e(5, 20, 0);
    e.feed(c.query);
    EXPECT_EQ(e.take_replies(), c.reply) << c.what;
    EXPECT_EQ(e.take_replies(), "") << c.what << ": taken once";
  }
  Emulator e(5, 20, 0);
  e.feed("\x1b[?2004h\x1b[6n");
  EXPECT_TRUE(e.bracketed_paste());
  EXPECT_FALSE(e.application_cursor());
  EXPECT_EQ(e.take_replies(), "\x1b[1;1R") << "the probes leave the answers alone";
}

}  // namespace
}  // namespace kavro::platform::tui
