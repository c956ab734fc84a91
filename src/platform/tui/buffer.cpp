/*
 * Keeps a screen as one row-major vector of cells, and writes, compares and prints it. set_stringn
 * and set_symbol store a wide symbol as a lead cell followed by a continuation cell with an empty
 * symbol, and call unlink before they overwrite anything so that no half symbol stays behind. diff
 * and the text dumps rely on this when they pass over continuation cells. area_ and content_ must
 * change together, because index_of and position_of work from the area alone.
 */
#include "platform/tui/buffer.hpp"

#include <bit>
#include <type_traits>

#include "platform/text/plain_symbol.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"

namespace kavro::platform::tui {

Cell& Cell::set_char(char32_t c) {
  symbol.clear();
  platform::text::append_utf8(symbol, c);
  return *this;
}

Buffer::Buffer(Rect area) : area_(area), content_(area.area()) {}

Buffer Buffer::filled(Rect area, const Cell& cell) {
  Buffer b;
  b.area_ = area;
  b.content_.assign(area.area(), cell);
  return b;
}

// Measures all lines first, in cells and not bytes, then draws them; shorter lines keep blanks on
// the right. Both sizes stop at 0xFFFF because coordinates are 16 bits wide.
Buffer Buffer::with_lines(const std::vector<std::string>& lines) {
  std::size_t width = 0;
  for (const auto& l : lines) width = std::max(width, platform::text::cells(l));
  Buffer b(Rect{0, 0, static_cast<std::uint16_t>(std::min<std::size_t>(width, 0xFFFF)),
                static_cast<std::uint16_t>(std::min<std::size_t>(lines.size(), 0xFFFF))});
  for (std::size_t y = 0; y < lines.size() && y < 0xFFFF; ++y) {
    b.set_string(0, static_cast<std::uint16_t>(y), lines[y], Style{});
  }
  return b;
}

Buffer Buffer::with_lines(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> v;
  v.reserve(lines.size());
  for (auto l : lines) v.emplace_back(l);
  return with_lines(v);
}

// Needs a width of at least 1 and a range that stays in one row. With a wide symbol on columns
// 0-1, writing one cell at column 1 blanks column 0, and writing one at column 0 blanks column 1.
// The cells in the range itself are left for the caller to fill, and the blanks keep their style.
void Buffer::unlink(std::size_t i, std::size_t width) {
  std::size_t row_start = i - (i % area_.width);
  std::size_t row_end = row_start + area_.width;
  if (content_[i].continuation && i > row_start) {
    Cell& lead = content_[i - 1];
    if (!lead.continuation) lead.symbol.assign(1, ' ');
  }
  std::size_t after = i + width;
  if (after < row_end && content_[after].continuation) {
    content_[after].symbol.assign(1, ' ');
    // The flag must go as well as the symbol: diff passes over continuation cells, so the new
    // blank would never reach the screen.
    content_[after].continuation = false;
  }
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
  // A start outside the area writes nothing, even if the text would run into it. The check also
  // keeps right() - x positive below.
  if (!area_.contains({x, y})) return {x, y};
  std::size_t room = std::min<std::size_t>(max_width, area_.right() - x);
  std::size_t used = 0;
  std::size_t base = index_of(x, y);
  std::size_t pos = 0;
  platform::text::Grapheme g;
  while (used < room && pos < text.size()) {
    // A printable ASCII character followed by ASCII (or nothing) is a cell of its own:
    // screens are mostly such text, and it needs no cluster walk.
    const auto b = static_cast<unsigned char>(text[pos]);
    // The look at the next byte matters because a combining mark may follow: "e" before U+0301 is
    // one cluster and has to take the slower path.
    if (b >= 0x20 && b < 0x7F && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      std::size_t i = base + used;
      unlink(i, 1);
      Cell& lead = content_[i];
      if (lead.symbol.size() != 1) lead.symbol.resize(1);
      lead.symbol[0] = static_cast<char>(b);
      lead.continuation = false;
      lead.set_style(style);
      ++used;
      ++pos;
      continue;
    }
    // So is a lone box, block or braille symbol: trends and borders are made of them.
    if (const std::size_t len = platform::text::plain_symbol_at(text, pos)) {
      std::size_t i = base + used;
      unlink(i, 1);
      Cell& lead = content_[i];
      lead.symbol.assign(text.data() + pos, len);
      lead.continuation = false;
      lead.set_style(style);
      ++used;
      pos += len;
      continue;
    }
    // The cursor starts afresh at `pos`, so its offset is relative to that point and is added, not
    // assigned.
    platform::text::GraphemeCursor cursor(text.substr(pos));
    if (!cursor.next(g)) break;
    pos += cursor.offset();
    // Dropped clusters advance `pos` but not `used`, so they take no room.
    if (g.control || g.width == 0) continue;
    // Ends the write instead of trying later, narrower text. With room 3, two letters and a wide
    // symbol stop after the letters, and the returned x is 2 further on.
    if (used + g.width > room) break;
    std::size_t i = base + used;
    unlink(i, g.width);
    Cell& lead = content_[i];
    lead.symbol.assign(g.text);
    lead.continuation = false;
    lead.set_style(style);
    for (std::size_t k = 1; k < g.width; ++k) {
      Cell& c = content_[i + k];
      c.symbol.clear();
      c.continuation = true;
      // The hidden half takes the style too, so it has the right colours if unlink later turns it
      // into a blank.
      c.set_style(style);
    }
    used += g.width;
  }
  return {static_cast<std::uint16_t>(x + used), y};
}

void Buffer::set_symbol(std::uint16_t x, std::uint16_t y, std::string_view symbol, const Style& style) {
  if (!area_.contains({x, y})) return;
  std::size_t width = 1;
  platform::text::GraphemeCursor cursor(symbol);
  platform::text::Grapheme g;
  bool wide = cursor.next(g) && g.width == 2;
  // A wide symbol with no room for its right half would make the terminal
  // wrap; a blank takes its place.
  bool fits = !wide || x + 1 < area_.right();
  // The width stays 1 for the substituted blank; in the last column, i + 1 would already be the
  // first cell of the next row.
  if (wide && fits) width = 2;
  std::size_t i = index_of(x, y);
  unlink(i, width);
  Cell& lead = content_[i];
  lead.symbol.assign(fits ? symbol : std::string_view(" "));
  lead.continuation = false;
  lead.set_style(style);
  if (width == 2) {
    Cell& c = content_[i + 1];
    c.symbol.clear();
    c.continuation = true;
    c.set_style(style);
  }
}

void Buffer::set_style(Rect area, const Style& style) {
  // An empty style would change no cell, so the walk over the area is skipped.
  if (style == Style{}) return;
  Rect r = area_.intersection(area);
  for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
    std::size_t i = index_of(r.x, y);
    for (std::uint16_t k = 0; k < r.width; ++k) content_[i + k].set_style(style);
  }
}

void Buffer::reset() {
  for (auto& c : content_) c.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  // assign, unlike a vector resize, also replaces the cells already there. Pointers from an
  // earlier diff of this buffer must not be used afterwards.
  content_.assign(area.area(), Cell{});
}

void Buffer::merge(const Buffer& other) {
  // An empty area adds nothing to the union, so merging into an empty buffer simply takes the
  // other's area.
  Rect merged = area_.is_empty() ? other.area_ : (other.area_.is_empty() ? area_ : area_.union_with(other.area_));
  if (merged != area_) {
    Buffer grown(merged);
    for (std::size_t i = 0; i < content_.size(); ++i) {
      Position p = position_of(i);
      // A new width changes the indexes, so each cell moves by position: growing from 2 to 5
      // columns at the same origin takes (0, 1) from index 2 to index 5.
      grown.content_[grown.index_of(p.x, p.y)] = std::move(content_[i]);
    }
    *this = std::move(grown);
  }
  for (std::size_t i = 0; i < other.content_.size(); ++i) {
    Position p = other.position_of(i);
    // Every cell of the other buffer is copied, blanks included, so where the two overlap nothing
    // of this one shows through.
    content_[index_of(p.x, p.y)] = other.content_[i];
  }
}

namespace {

// A colour is four bytes without padding: compared as one word, not field by field.
static_assert(sizeof(Color) == 4 && std::has_unique_object_representations_v<Color>);
std::uint32_t word_of(Color c) { return std::bit_cast<std::uint32_t>(c); }

// Cell's ==, for the diff: it runs over every cell of the screen at every frame, an
// animation's frames included, where nearly every cell is the same as before and the
// three colours compared field by field were half of its cost.
bool same_cell(const Cell& a, const Cell& b) {
  // XOR is zero only for equal words, and OR gathers the three results into one test. This has to
  // agree with Cell's ==, so a field added to Cell belongs in both.
  const std::uint32_t colours = (word_of(a.fg) ^ word_of(b.fg)) | (word_of(a.bg) ^ word_of(b.bg)) |
                                (word_of(a.underline_color) ^ word_of(b.underline_color));
  if (colours != 0 || a.modifier != b.modifier || a.continuation != b.continuation || a.skip != b.skip) return false;
  const std::size_t n = a.symbol.size();
  if (n != b.symbol.size()) return false;
  if (n == 1) return a.symbol[0] == b.symbol[0];
  return a.symbol.compare(b.symbol) == 0;
}

}  // namespace

// The updates point into this buffer's cells, so they must be used before it is resized, merged
// into or destroyed.
std::vector<CellUpdate> Buffer::diff(const Buffer& previous) const {
  std::vector<CellUpdate> updates;
  // Equal areas make equal indexes mean equal positions; otherwise previous.content_[i] could be
  // another place or past the end.
  bool comparable = previous.area_ == area_;
  for (std::size_t i = 0; i < content_.size(); ++i) {
    const Cell& cur = content_[i];
    // When narrow text replaces a wide symbol, its second cell is no longer a continuation and
    // differs from before in that flag, so it is written even if it is blank.
    if (cur.skip || cur.continuation) continue;
    if (comparable && same_cell(cur, previous.content_[i])) continue;
    Position p = position_of(i);
    updates.push_back(CellUpdate{p.x, p.y, &cur});
  }
  return updates;
}

std::vector<std::string> to_lines(const Buffer& buffer) {
  std::vector<std::string> lines;
  Rect a = buffer.area();
  for (std::uint16_t y = a.top(); y < a.bottom(); ++y) {
    std::string line;
    for (std::uint16_t x = a.left(); x < a.right(); ++x) {
      // Never null here, since the loops stay inside the area.
      const Cell* c = buffer.cell(x, y);
      if (!c->continuation) line += c->symbol;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> to_styled_lines(const Buffer& buffer) {
  std::vector<std::string> lines;
  Rect a = buffer.area();
  for (std::uint16_t y = a.top(); y < a.bottom(); ++y) {
    std::string line;
    Cell plain;
    // Each row starts again from the plain style, so a style running over several rows is written
    // on each, and a row that begins plain has no prefix.
    const Cell* last = &plain;
    for (std::uint16_t x = a.left(); x < a.right(); ++x) {
      const Cell* c = buffer.cell(x, y);
      if (c->continuation) continue;
      if (c->fg != last->fg || c->bg != last->bg || c->underline_color != last->underline_color ||
          c->modifier != last->modifier) {
        // Only values other than the default are set, so a return to plain prints "{}": a red "Hi"
        // and then plain text give "{fg=red}Hi{} there".
        Style s;
        if (c->fg != Color::Reset) s.fg = c->fg;
        if (c->bg != Color::Reset) s.bg = c->bg;
        if (c->underline_color != Color::Reset) s.underline_color = c->underline_color;
        s.add_modifier = c->modifier;
        line += "{" + to_string(s) + "}";
      }
      line += c->symbol;
      last = c;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kavro::platform::tui
