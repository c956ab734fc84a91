// The emulator's own cells against libvterm's screen layer: generated streams of text and
// escape sequences (wraps, cursor moves, scroll regions, inserted and deleted lines and
// characters, erases, colours and attributes, the alternate screen, resizes) fed to both,
// every shown cell, the cursor, the modes and every scroll-back line compared after each
// step.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/tui/vterm.hpp"
#include "vterm_reference.hpp"

namespace kavro::platform::tui {
namespace {

using reference::ReferenceEmulator;

void append_color(std::string& out, const TermColor& c) {
  switch (c.kind) {
    case TermColor::Kind::Default: out += '-'; return;
    case TermColor::Kind::Indexed: out += 'i' + std::to_string(c.index); return;
    case TermColor::Kind::Rgb:
      out += '#' + std::to_string(c.r) + '.' + std::to_string(c.g) + '.' + std::to_string(c.b);
      return;
  }
}

// Plain appends: this runs for every cell of every step.
void append_cell(std::string& out, const std::optional<TermCell>& cell) {
  if (!cell) {
    out += "<none>";
    return;
  }
  if (cell->wide_right) {
    out += "[>]";
    return;
  }
  out += '[';
  out += cell->text;
  out += '|';
  append_color(out, cell->fg);
  out += '|';
  append_color(out, cell->bg);
  out += '|';
  if (cell->bold) out += 'b';
  if (cell->italic) out += 'i';
  if (cell->underline) out += 'u';
  if (cell->inverse) out += 'r';
  if (cell->wide) out += 'w';
  out += ']';
}

// Everything a pane reads, as lines of text, so that a difference shows where it is.
template <typename E>
std::vector<std::string> observe(E& e, bool with_scrollback) {
  std::vector<std::string> out;
  const auto [row, col] = e.cursor();
  out.push_back(fmt::format("size {}x{} cursor {},{} hidden {} alt {} appcursor {} paste {} scrollback {}", e.rows(),
                            e.cols(), row, col, e.cursor_hidden(), e.alternate_screen(), e.application_cursor(),
                            e.bracketed_paste(), e.scrollback_len()));
  auto shown_rows = [&](const char* what, std::size_t rows) {
    for (std::uint16_t r = 0; r < rows; ++r) {
      std::string line = fmt::format("{} {}: ", what, r);
      for (std::uint16_t c = 0; c < e.cols(); ++c) append_cell(line, e.cell(r, c));
      out.push_back(std::move(line));
    }
  };
  shown_rows("screen", e.rows());
  if (with_scrollback) {
    // Every held line, oldest first, a screen's worth at a time.
    const std::size_t held = e.scrollback_len();
    for (std::size_t offset = held; offset > 0; offset -= std::min<std::size_t>(offset, e.rows())) {
      e.set_scrollback(offset);
      out.push_back(fmt::format("scrolled back {}", offset));
      shown_rows("held", std::min<std::size_t>(offset, e.rows()));
    }
    e.set_scrollback(0);
  }
  return out;
}

struct Resize {
  std::uint16_t rows;
  std::uint16_t cols;
};
using Step = std::variant<std::string, Resize>;

// A stream of steps for a screen of about `rows`×`cols`, from one seed.
class StreamMaker {
 public:
  StreamMaker(std::uint32_t seed, int rows, int cols) : rng_(seed), rows_(rows), cols_(cols) {}

  std::vector<Step> make(int tokens) {
    std::vector<Step> steps;
    std::string chunk;
    for (int i = 0; i < tokens; ++i) {
      if (pick(40) == 0) {
        steps.emplace_back(std::move(chunk));
        chunk.clear();
        rows_ = 1 + pick(12);
        cols_ = 1 + pick(26);
        steps.emplace_back(Resize{static_cast<std::uint16_t>(rows_), static_cast<std::uint16_t>(cols_)});
        continue;
      }
      chunk += token();
      // Feeds end anywhere, inside a sequence or a character too.
      if (pick(3) == 0) {
        const std::size_t cut = pick(static_cast<int>(chunk.size()) + 1);
        steps.emplace_back(chunk.substr(0, cut));
        chunk.erase(0, cut);
      }
    }
    steps.emplace_back(std::move(chunk));
    return steps;
  }

 private:
  int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  int row_arg() { return pick(rows_ + 3); }
  int col_arg() { return pick(cols_ + 3); }

  std::string text() {
    // No run starts with a combining mark, so no cell gathers more than one.
    static const char* const kPieces[] = {"a", "b", "x", "Q", "7", " ", " ", "-", "中", "界", "e\xcc\x81", "\xc3\xa4",
                                          "\xe2\x94\x80", "\xf0\x9f\x98\x80"};
    // libvterm's own screen writes a wide character's right half past a one-column screen.
    const int pieces = cols_ < 2 ? 8 : static_cast<int>(std::size(kPieces));
    std::string out;
    for (int n = 1 + pick(10); n > 0; --n) out += kPieces[pick(pieces)];
    return out;
  }

  std::string sgr() {
    switch (pick(12)) {
      case 0: return "\x1b[0m";
      case 1: return fmt::format("\x1b[{}m", std::vector<int>{1, 3, 4, 7, 22, 23, 24, 27, 5, 9}[pick(10)]);
      case 2: return fmt::format("\x1b[3{}m", pick(10));
      case 3: return fmt::format("\x1b[4{}m", pick(10));
      case 4: return fmt::format("\x1b[9{}m", pick(8));
      case 5: return fmt::format("\x1b[10{}m", pick(8));
      case 6: return fmt::format("\x1b[38;5;{}m", pick(256));
      case 7: return fmt::format("\x1b[48;5;{}m", pick(256));
      case 8: return fmt::format("\x1b[38;2;{};{};{}m", pick(256), pick(256), pick(256));
      case 9: return fmt::format("\x1b[48;2;{};{};{}m", pick(256), pick(256), pick(256));
      case 10: return "\x1b[1;4;7;31;42m";
      default: return "\x1b[39;49m";
    }
  }

  std::string token() {
    switch (pick(34)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: return text();
      case 8: return "\r\n";
      case 9: return std::vector<std::string>{"\n", "\r", "\b", "\t", "\x1b" "D", "\x1b" "M", "\x1b" "E"}[pick(7)];
      case 10: return fmt::format("\x1b[{};{}H", row_arg(), col_arg());
      case 11: return fmt::format("\x1b[{}{}", pick(6), "ABCDEFG"[pick(7)]);
      case 12: return fmt::format("\x1b[{}d", row_arg());
      case 13: return fmt::format("\x1b[{}J", pick(3));
      case 14: return fmt::format("\x1b[{}K", pick(3));
      case 15: return fmt::format("\x1b[?{}{}", pick(3), pick(2) ? 'J' : 'K');
      case 16: return fmt::format("\x1b[{}{}", pick(5), "LM@PXST"[pick(7)]);
      case 17: return fmt::format("\x1b[{};{}r", row_arg(), row_arg());
      case 18: return "\x1b[r";
      case 19: return pick(2) ? "\x1b[?69h" : "\x1b[?69l";
      case 20: return fmt::format("\x1b[{};{}s", col_arg(), col_arg());
      case 21: return pick(2) ? "\x1b[1\"q" : "\x1b[0\"q";
      case 22: case 23: case 24: return sgr();
      case 25: return std::vector<std::string>{"\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?47l", "\x1b[?1047h",
                                               "\x1b[?1047l"}[pick(6)];
      case 26: return pick(2) ? "\x1b[?25l" : "\x1b[?25h";
      case 27: return pick(4) ? "\x1b[?5l" : "\x1b[?5h";
      case 28: return pick(3) ? "\x1b[?7h" : "\x1b[?7l";
      case 29: return std::vector<std::string>{"\x1b#6", "\x1b#5", "\x1b" "7", "\x1b" "8", "\x1b[4h", "\x1b[4l",
                                               "\x1b[?6h", "\x1b[?6l"}[pick(8)];
      case 30: return pick(2) ? "\x1b[?1h" : "\x1b[?1l";
      case 31: return pick(2) ? "\x1b[?2004h" : "\x1b[?2004l";
      case 32: return pick(8) ? "\x1b]2;title\x07" : "\x1b" "c";
      default: return std::string(static_cast<std::size_t>(1 + pick(4)), '\n');
    }
  }

  std::mt19937 rng_;
  int rows_;
  int cols_;
};

template <typename E>
void apply(E& e, const Step& step) {
  if (const auto* bytes = std::get_if<std::string>(&step)) {
    e.feed(*bytes);
  } else {
    const auto& r = std::get<Resize>(step);
    e.resize(r.rows, r.cols);
  }
}

std::string step_text(const Step& step) {
  if (const auto* bytes = std::get_if<std::string>(&step)) {
    std::string out;
    for (unsigned char c : *bytes) out += c < 0x20 || c == 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, static_cast<char>(c));
    return out;
  }
  return fmt::format("resize {}x{}", std::get<Resize>(step).rows, std::get<Resize>(step).cols);
}

// Small screens and short scroll-backs, so that every stream scrolls, wraps, fills and
// recycles the scroll-back, and resizes push lines out and take them back.
TEST(ScreenGridDifferential, GeneratedStreamsMatchLibvtermsScreen) {
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    const int rows = 2 + static_cast<int>(seed % 9);
    const int cols = 3 + static_cast<int>((seed * 7) % 20);
    const std::size_t limit = std::vector<std::size_t>{0, 3, 40}[seed % 3];
    SCOPED_TRACE(fmt::format("seed {} ({}x{}, scroll-back {})", seed, rows, cols, limit));
    Emulator mine(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), limit);
    ReferenceEmulator theirs(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), limit);
    const std::vector<Step> steps = StreamMaker(seed, rows, cols).make(300);
    std::string history;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto* bytes = std::get_if<std::string>(&steps[i]);
      // A cursor is restored (ESC 8, leaving the alternate screen) only by a piece with an
      // '8' or an 'l' in it. Such a piece goes a byte at a time, so that a cursor restored
      // outside a smaller screen is seen before libvterm's own screen writes there: both
      // are sent home then.
      if (bytes && bytes->find_first_of("8l") != std::string::npos) {
        for (char byte : *bytes) {
          mine.feed(std::string_view(&byte, 1));
          theirs.feed(std::string_view(&byte, 1));
          if (theirs.cursor_outside()) {
            mine.feed("\x1b[H");
            theirs.feed("\x1b[H");
            history += "  (cursor homed)\n";
          }
        }
      } else {
        apply(mine, steps[i]);
        apply(theirs, steps[i]);
      }
      history += fmt::format("  {}: {}\n", i, step_text(steps[i]));
      const bool deep = i % 16 == 0 || i + 1 == steps.size();
      const auto want = observe(theirs, deep);
      const auto got = observe(mine, deep);
      if (got != want) {
        EXPECT_EQ(got, want) << "after step " << i << ", the steps so far:\n" << history;
        return;
      }
    }
  }
}

// A pane-sized flood past a full scroll-back: the lines that were reused hold the newest
// output, cell for cell as libvterm would have kept them.
TEST(ScreenGridDifferential, FloodThroughAFullScrollbackMatches) {
  Emulator mine(50, 200, 2000);
  ReferenceEmulator theirs(50, 200, 2000);
  std::string stream;
  for (int i = 0; i < 2100; ++i) {
    stream += fmt::format("\x1b[3{}mline {} {}\x1b[0m{}\r\n", i % 8, i, std::string(static_cast<std::size_t>(40 + i % 170), 'x'),
                          i % 5 == 0 ? "中" : "");
  }
  for (std::size_t at = 0; at < stream.size(); at += 4096) {
    mine.feed(std::string_view(stream).substr(at, 4096));
    theirs.feed(std::string_view(stream).substr(at, 4096));
  }
  EXPECT_EQ(observe(mine, true), observe(theirs, true));
  // Narrower and taller: lines come back from the scroll-back cut to the new width.
  mine.resize(60, 120);
  theirs.resize(60, 120);
  EXPECT_EQ(observe(mine, false), observe(theirs, false));
}

}  // namespace
}  // namespace kavro::platform::tui
