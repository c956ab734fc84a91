/*
 * Checks the exact bytes a terminal sends for each frame, using a fake output that records every
 * successful write and can be told to fail. Each draw is compared with what the screen already
 * shows, so tests first draw a frame to set that state and then look at what the next one adds.
 * Where the bytes alone do not prove the picture is right, they are replayed through libvterm and
 * the resulting screen is compared. Clearing, resizing and failed writes are covered because each
 * changes what is known about the screen.
 */
#include "platform/tui/terminal.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "platform/tui/block.hpp"
#include "platform/tui/text.hpp"

namespace {

using namespace kavro::platform::tui;

// The fake device shared by a test and its terminal: the test changes the size or asks for a
// failure here, and reads back the writes.
struct Screen {
  Size size{4, 2};
  std::vector<std::string> writes;
  // Fails a single write; the output callback resets it, so the following write succeeds again.
  bool fail_next = false;
};

// Both callbacks hold the shared pointer, which keeps the screen alive as long as the terminal can
// call them. The size is read afresh at each query, so a test resizes by assigning to the screen.
Terminal make_terminal(std::shared_ptr<Screen> screen) {
  TerminalOutput out{[screen](std::string_view bytes) -> std::expected<void, IoError> {
                       if (screen->fail_next) {
                         screen->fail_next = false;
                         return std::unexpected(IoError{5, "Input/output error"});
                       }
                       screen->writes.emplace_back(bytes);
                       return {};
                     },
                     [screen]() -> std::expected<Size, IoError> { return screen->size; }};
  auto t = Terminal::create(std::move(out));
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// Mode 2026 brackets a synchronized update, so a terminal that supports it shows the frame in one
// step.
constexpr const char* kBegin = "\x1b[?2026h";
// A frame that sets no cursor position hides the cursor (mode 25) before the update ends.
constexpr const char* kEndHidden = "\x1b[?25l\x1b[?2026l";

// Wraps the expected cell output for frames without a visible cursor; those with one spell out
// their ending.
std::string frame(const std::string& body) { return kBegin + body + kEndHidden; }

// Captures by value, since the returned function runs after this call's arguments are gone.
auto text_at(std::uint16_t x, std::uint16_t y, std::string s, Style style = {}) {
  return [=](Frame& f) { f.buffer().set_string(x, y, s, style); };
}

// Escape positions count from 1 as row;column, while set_string() takes x, y from 0: x 1 on the
// first row is "1;2H". In the third frame the cursor stands at x 1 after "X", and the unchanged
// "B" and blank are skipped by moving 2 forward.
TEST(Terminal, WritesOnlyChangedCellsWithShortMoves) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;1Hab"));
  // One cell behind the cursor: an absolute move.
  ASSERT_TRUE(t.draw(text_at(0, 0, "aB")));
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;2HB"));
  // Two cells on one row with a gap: a forward move between them.
  ASSERT_TRUE(t.draw(text_at(0, 0, "XB Z")));
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;1HX\x1b[2CZ"));
  // Nothing changed: nothing written.
  const std::size_t writes = screen->writes.size();
  ASSERT_TRUE(t.draw(text_at(0, 0, "XB Z")));
  EXPECT_EQ(screen->writes.size(), writes);
  EXPECT_EQ(t.last_frame_bytes(), 0u);
  EXPECT_EQ(to_lines(t.screen()), (std::vector<std::string>{"XB Z", "    "}));
}

// An animation asks for frames at its cadence whether or not its cells moved: a frame the
// screen already shows (its cells and its cursor) is not written. What decides it is the
// terminal's state after the first frame of each case, then a second frame of the same
// cells.
TEST(Terminal, AFrameTheScreenAlreadyShowsIsNotWritten) {
  // Draws the same "ab" as `hidden`, so the two differ in the cursor alone.
  const auto at = [](Position p) { return [=](Frame& f) { f.buffer().set_string(0, 0, "ab", Style{}); f.set_cursor_position(p); }; };
  const auto hidden = [](Frame& f) { f.buffer().set_string(0, 0, "ab", Style{}); };
  struct Case {
    const char* name;
    std::function<void(Frame&)> first;
    // Runs after the first frame and may act on the terminal or make the screen fail; left empty
    // where nothing happens in between.
    std::function<void(Terminal&, Screen&)> between;
    std::function<void(Frame&)> second;
    std::string written;  // empty: nothing
  };
  // The expected moves depend on where the cursor was left: from x 1 to x 2 on the same row one
  // step forward is enough, but after "ab" on the first row the place (2, 1) needs the absolute
  // "2;3H".
  const std::vector<Case> cases{
      {"same cells, cursor hidden", hidden, {}, hidden, ""},
      {"same cells, cursor at the same place", at({1, 1}), {}, at({1, 1}), ""},
      {"a cell changed", hidden, {}, text_at(0, 0, "aC"), frame("\x1b[1;2HC")},
      {"the cursor moved", at({1, 1}), {}, at({2, 1}), std::string(kBegin) + "\x1b[C\x1b[?25h\x1b[?2026l"},
      {"the cursor shown", hidden, {}, at({2, 1}), std::string(kBegin) + "\x1b[2;3H\x1b[?25h\x1b[?2026l"},
      {"the cursor hidden", at({1, 1}), {}, hidden, frame("")},
      {"a cursor outside the screen counts as hidden", hidden, {}, at({9, 9}), ""},
      // After a clear the screen is blank.
      {"after a clear", hidden, [](Terminal& t, Screen&) { ASSERT_TRUE(t.clear()); }, hidden, frame("ab")},
      // Whatever the cursor calls did, the frame puts its own cursor back.
      {"after the cursor was shown by a call", hidden, [](Terminal& t, Screen&) { ASSERT_TRUE(t.show_cursor()); }, hidden, frame("")},
      {"after the cursor was placed by a call", at({1, 1}), [](Terminal& t, Screen&) { ASSERT_TRUE(t.set_cursor_position({0, 0})); },
       at({1, 1}), std::string(kBegin) + "\x1b[2;2H\x1b[?25h\x1b[?2026l"},
      // A write that failed left the screen unknown: the next frame is written whole.
      {"after a failed write", hidden, [](Terminal& t, Screen& s) { s.fail_next = true; ASSERT_FALSE(t.draw(text_at(0, 0, "ac"))); },
       hidden, frame("\x1b[1;1Hab  \x1b[2;1H    ")},
  };
  for (const Case& c : cases) {
    auto screen = std::make_shared<Screen>();
    Terminal t = make_terminal(screen);
    ASSERT_TRUE(t.draw(c.first)) << c.name;
    // An empty std::function must not be called, as that would throw. A failed ASSERT inside one
    // of these lambdas leaves only the lambda, and the case goes on.
    if (c.between) c.between(t, *screen);
    // Drops the bytes of the first frame and of the step in between, so only the second frame is
    // judged.
    screen->writes.clear();
    ASSERT_TRUE(t.draw(c.second)) << c.name;
    if (c.written.empty()) {
      EXPECT_TRUE(screen->writes.empty()) << c.name << ": " << (screen->writes.empty() ? "" : screen->writes.back());
      EXPECT_EQ(t.last_frame_bytes(), 0u) << c.name;
    } else {
      ASSERT_EQ(screen->writes.size(), 1u) << c.name;
      EXPECT_EQ(screen->writes.back(), c.written) << c.name;
    }
  }
}

// "RR" shares one style sequence. Going back to the plain "p" takes a reset, and the last style is
// reset at the end of the frame so it cannot leak into later output.
TEST(Terminal, StyleChangesOnlyWhereTheStyleChanges) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw([](Frame& f) {
    f.buffer().set_string(0, 0, "RR", Style{}.with_fg(Color::Red).bold());
    f.buffer().set_string(2, 0, "p", Style{});
    f.buffer().set_string(0, 1, "x", Style{}.with_bg(Color::rgb(1, 2, 3)).with_fg(Color::indexed(200)));
  }));
  EXPECT_EQ(screen->writes.back(),
            frame("\x1b[1;1H\x1b[1;31mRR\x1b[0mp\x1b[2;1H\x1b[38;5;200;48;2;1;2;3mx\x1b[0m"));
}

TEST(Terminal, ModifierChangesUseTheirOffCodes) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  // From "a" to "b" bold and italic go off (22 and 23), dim comes back (2) and underline is new
  // (4).
  ASSERT_TRUE(t.draw([](Frame& f) {
    f.buffer().set_string(0, 0, "a", Style{}.bold().dim().italic());
    f.buffer().set_string(1, 0, "b", Style{}.dim().underlined());
  }));
  // Bold off (22) also clears dim, which is switched on again.
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;1H\x1b[1;2;3ma\x1b[22;23;2;4mb\x1b[0m"));
}

TEST(Terminal, CursorIsPlacedForTextInputs) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw([](Frame& f) {
    f.buffer().set_string(0, 1, "> ", Style{});
    f.set_cursor_position(Position{2, 1});
  }));
  // The blank after ">" is already on the screen and is not written, so the cursor goes one step
  // forward from x 1 to x 2 before it is shown.
  EXPECT_EQ(screen->writes.back(), std::string(kBegin) + "\x1b[2;1H>\x1b[C\x1b[?25h\x1b[?2026l");
  EXPECT_FALSE(t.is_cursor_hidden());
}

TEST(Terminal, WideAndUncertainSymbolsMoveTheCursorRight) {
  auto screen = std::make_shared<Screen>();
  // Two cells for the CJK character, one for "a", two for the emoji and one for "b" fill the 6
  // columns. "2X" blanks both emoji cells without moving the cursor, so a terminal that draws it
  // narrower shows no old text beside it.
  screen->size = Size{6, 1};
  Terminal t = make_terminal(screen);
  // A CJK character advances two cells; an emoji's width is not trusted,
  // so the cell after it gets an explicit move.
  ASSERT_TRUE(t.draw(text_at(0, 0, "\xe4\xb8\xad" "a\xf0\x9f\x98\x80" "b")));
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;1H\xe4\xb8\xad" "a\x1b[2X\xf0\x9f\x98\x80\x1b[1;6Hb"));
}

// What a terminal shows after the writes, by libvterm, which measures a
// cluster by its first character as tmux does: a heart with U+FE0F is one
// column there, two for us.
std::string shown(const std::vector<std::string>& writes, Size size) {
  // Rows come before columns here, the reverse of Size. UTF-8 mode must be on before the first
  // write, or the bytes of one character would be read separately.
  VTerm* vt = vterm_new(size.height, size.width);
  vterm_set_utf8(vt, 1);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  for (const auto& w : writes) vterm_input_write(vt, w.data(), w.size());
  std::string out;
  for (int row = 0; row < size.height; ++row) {
    if (row > 0) out += '|';
    for (int col = 0; col < size.width; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs, VTermPos{row, col}, &cell);
      if (cell.chars[0] == 0 && cell.width == 0) continue;  // right half of a wide character
      if (cell.chars[0] == 0) {
        out += ' ';
        continue;
      }
      // A cell holds a cluster as a zero-terminated list of code points, so a heart and its U+FE0F
      // come out of the same cell.
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        char buf[4];
        std::size_t n = 0;
        // Encodes one code point as UTF-8, with 6 bits in each byte after the first. U+2764 takes
        // the three-byte branch: 0xE0 | 2, 0x80 | 0x1D and 0x80 | 0x24 give E2 9D A4. Four bytes
        // are enough for the highest code point.
        const uint32_t c = cell.chars[i];
        if (c < 0x80) {
          buf[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
          buf[n++] = static_cast<char>(0xC0 | (c >> 6));
          buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          buf[n++] = static_cast<char>(0xE0 | (c >> 12));
          buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
          buf[n++] = static_cast<char>(0xF0 | (c >> 18));
          buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        out.append(buf, n);
      }
    }
  }
  // The screen belongs to the emulator, so this comes after the last cell has been read.
  vterm_free(vt);
  return out;
}

// We give the heart two columns and the emulator gives it one, so the column after it must be
// blank and not the old letter. In the first case that is where the "b" of "abcdef" stood, and
// "cdef" must still start at column 2.
TEST(Terminal, ClustersOfUncertainWidthLeaveNoStaleCells) {
  const std::string heart = "\xe2\x9d\xa4\xef\xb8\x8f";
  struct Case {
    const char* what;
    std::string before;
    std::function<void(Frame&)> draw;
    std::string expected;
  };
  const Case cases[] = {
      {"over text", "abcdef",
       [&](Frame& f) {
         f.buffer().set_string(0, 0, heart, {});
         f.buffer().set_string(2, 0, "cdef", {});
       },
       heart + " cdef"},
      {"in the middle, the cell after it unchanged", "abcdef",
       [&](Frame& f) {
         f.buffer().set_string(0, 0, "ab", {});
         f.buffer().set_string(2, 0, heart, {});
         f.buffer().set_string(4, 0, "ef", {});
       },
       "ab" + heart + " ef"},
      {"at the end of the row", "abcdef",
       [&](Frame& f) {
         f.buffer().set_string(0, 0, "abcd", {});
         f.buffer().set_string(4, 0, heart, {});
       },
       "abcd" + heart + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = std::make_shared<Screen>();
    screen->size = Size{6, 1};
    Terminal t = make_terminal(screen);
    // Puts old text on the screen first. These writes are kept, since a stale cell can appear only
    // if the emulator has seen both frames.
    ASSERT_TRUE(t.draw(text_at(0, 0, c.before)));
    ASSERT_TRUE(t.draw(c.draw));
    EXPECT_EQ(shown(screen->writes, screen->size), c.expected);
  }
}

// The new size is noticed by the next draw, without a call from the test. It clears in a write of
// its own, and as that ends with the cursor at the top left, the frame needs no move before "ab".
TEST(Terminal, ResizeClearsAndRepaints) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  screen->size = Size{3, 1};
  screen->writes.clear();
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  ASSERT_EQ(screen->writes.size(), 2u);
  EXPECT_EQ(screen->writes[0], "\x1b[0m\x1b[2J\x1b[H");
  EXPECT_EQ(screen->writes[1], frame("ab"));
  EXPECT_EQ(t.area(), (Rect{0, 0, 3, 1}));
}

// After a failure neither the cells nor the cursor are known. The next frame therefore starts each
// row with an absolute move and writes all 8 cells, blanks included.
TEST(Terminal, FailedWriteRepaintsEverythingNextTime) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  screen->fail_next = true;
  auto r = t.draw(text_at(0, 0, "ac"));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "Input/output error (os error 5)");
  ASSERT_TRUE(t.draw(text_at(0, 0, "ac")));
  EXPECT_EQ(screen->writes.back(), frame("\x1b[1;1Hac  \x1b[2;1H    "));
}

// Unlike after a failed write, the screen is known to be blank with the cursor at the top left, so
// "ab" is enough.
TEST(Terminal, ClearMakesTheNextFrameComplete) {
  auto screen = std::make_shared<Screen>();
  Terminal t = make_terminal(screen);
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  ASSERT_TRUE(t.clear());
  ASSERT_TRUE(t.draw(text_at(0, 0, "ab")));
  EXPECT_EQ(screen->writes.back(), frame("ab"));
}

TEST(Terminal, FrameRendersWidgets) {
  auto screen = std::make_shared<Screen>();
  screen->size = Size{5, 3};
  Terminal t = make_terminal(screen);
  // Without synchronized updates the frame must not start with the begin sequence, which the last
  // check looks for.
  t.set_synchronized_updates(false);
  ASSERT_TRUE(t.draw([](Frame& f) {
    Block b = Block::bordered();
    f.render_widget(b, f.area());
    // The border leaves 3 columns and one row, and the line is drawn there so that it does not
    // overwrite the frame.
    render_line(Line("x"), inner(b, f.area()), f.buffer());
  }));
  EXPECT_EQ(to_lines(t.screen()), (std::vector<std::string>{"┌───┐", "│x  │", "└───┘"}));
  EXPECT_FALSE(screen->writes.back().starts_with(kBegin));
}

}  // namespace
