#include "platform/tui/ansi.hpp"

#include <array>
#include <charconv>

namespace kavro::platform::tui {
namespace {

void append_uint(std::string& out, unsigned v) {
  std::array<char, 12> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

// Parameters collected for one SGR sequence.
struct Sgr {
  std::string params;
  void add(unsigned v) {
    if (!params.empty()) params.push_back(';');
    append_uint(params, v);
  }
  void add(const std::string& s) {
    if (!params.empty()) params.push_back(';');
    params += s;
  }
};

unsigned named_offset(ColorKind k) {
  // Black..Gray are 0..7, DarkGray..White the bright 8..15.
  return static_cast<unsigned>(k) - static_cast<unsigned>(ColorKind::Black);
}

// Whether every terminal advances the cursor by the width we measured for
// this symbol. ASCII, Latin, box drawing, blocks, braille and the main CJK
// ranges are safe; for anything else the next cell gets an explicit move.
bool width_is_reliable(std::string_view symbol) {
  auto b0 = static_cast<unsigned char>(symbol[0]);
  if (b0 < 0x80) return symbol.size() == 1;
  char32_t cp;
  if (b0 >= 0xC0 && b0 < 0xE0 && symbol.size() == 2) {
    cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(symbol[1]) & 0x3Fu);
    return cp < 0x300;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && symbol.size() == 3) {
    cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(symbol[1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(symbol[2]) & 0x3Fu);
    return (cp >= 0x2500 && cp <= 0x25FF) || (cp >= 0x2800 && cp <= 0x28FF) || (cp >= 0x3041 && cp <= 0x30FF) ||
           (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3);
  }
  return false;
}

void append_modifier_changes(Sgr& sgr, Modifier from, Modifier to) {
  Modifier removed = from & ~to;
  Modifier added = to & ~from;
  // Some "off" codes clear two attributes at once; those still wanted are
  // switched on again.
  if (removed.intersects(Modifier::BOLD | Modifier::DIM)) {
    sgr.add(22);
    added |= to & (Modifier::BOLD | Modifier::DIM);
  }
  if (removed.intersects(Modifier::SLOW_BLINK | Modifier::RAPID_BLINK)) {
    sgr.add(25);
    added |= to & (Modifier::SLOW_BLINK | Modifier::RAPID_BLINK);
  }
  if (removed.contains(Modifier::ITALIC)) sgr.add(23);
  if (removed.contains(Modifier::UNDERLINED)) sgr.add(24);
  if (removed.contains(Modifier::REVERSED)) sgr.add(27);
  if (removed.contains(Modifier::HIDDEN)) sgr.add(28);
  if (removed.contains(Modifier::CROSSED_OUT)) sgr.add(29);
  static constexpr std::array<std::pair<Modifier, unsigned>, 9> kOn{{{Modifier::BOLD, 1},
                                                                     {Modifier::DIM, 2},
                                                                     {Modifier::ITALIC, 3},
                                                                     {Modifier::UNDERLINED, 4},
                                                                     {Modifier::SLOW_BLINK, 5},
                                                                     {Modifier::RAPID_BLINK, 6},
                                                                     {Modifier::REVERSED, 7},
                                                                     {Modifier::HIDDEN, 8},
                                                                     {Modifier::CROSSED_OUT, 9}}};
  for (const auto& [m, code] : kOn) {
    if (added.contains(m)) sgr.add(code);
  }
}

void append_style_change(std::string& out, const Cell& cell, AnsiState& state) {
  if (cell.fg == state.fg && cell.bg == state.bg && cell.underline_color == state.underline_color &&
      cell.modifier == state.modifier) {
    return;
  }
  Sgr sgr;
  bool to_default = cell.fg == Color::Reset && cell.bg == Color::Reset && cell.underline_color == Color::Reset &&
                    cell.modifier.empty();
  if (to_default) {
    sgr.add(0);
  } else {
    append_modifier_changes(sgr, state.modifier, cell.modifier);
    if (cell.fg != state.fg) sgr.add(sgr_color(cell.fg, false));
    if (cell.bg != state.bg) sgr.add(sgr_color(cell.bg, true));
    if (cell.underline_color != state.underline_color) {
      const Color& u = cell.underline_color;
      switch (u.kind) {
        case ColorKind::Reset: sgr.add(59); break;
        case ColorKind::Rgb:
          sgr.add(58); sgr.add(2); sgr.add(u.r); sgr.add(u.g); sgr.add(u.b);
          break;
        case ColorKind::Indexed:
          sgr.add(58); sgr.add(5); sgr.add(u.index());
          break;
        default:
          sgr.add(58); sgr.add(5); sgr.add(named_offset(u.kind));
          break;
      }
    }
  }
  out += "\x1b[";
  out += sgr.params;
  out.push_back('m');
  state.fg = cell.fg;
  state.bg = cell.bg;
  state.underline_color = cell.underline_color;
  state.modifier = cell.modifier;
}

}  // namespace

std::string sgr_color(const Color& c, bool background) {
  std::string out;
  unsigned base = background ? 40 : 30;
  switch (c.kind) {
    case ColorKind::Reset:
      append_uint(out, base + 9);
      break;
    case ColorKind::Indexed:
      append_uint(out, base + 8);
      out += ";5;";
      append_uint(out, c.index());
      break;
    case ColorKind::Rgb:
      append_uint(out, base + 8);
      out += ";2;";
      append_uint(out, c.r);
      out.push_back(';');
      append_uint(out, c.g);
      out.push_back(';');
      append_uint(out, c.b);
      break;
    default: {
      unsigned n = named_offset(c.kind);
      append_uint(out, n < 8 ? base + n : base + 60 + (n - 8));
      break;
    }
  }
  return out;
}

void append_move_to(std::string& out, Position p, AnsiState& state) {
  if (state.cursor && *state.cursor == p) return;
  if (state.cursor && state.cursor->y == p.y && state.cursor->x < p.x) {
    unsigned n = static_cast<unsigned>(p.x - state.cursor->x);
    out += "\x1b[";
    if (n > 1) append_uint(out, n);
    out.push_back('C');
  } else {
    out += "\x1b[";
    append_uint(out, p.y + 1u);
    out.push_back(';');
    append_uint(out, p.x + 1u);
    out.push_back('H');
  }
  state.cursor = p;
}

void append_reset_style(std::string& out, AnsiState& state) {
  if (state.fg == Color::Reset && state.bg == Color::Reset && state.underline_color == Color::Reset &&
      state.modifier.empty()) {
    return;
  }
  out += "\x1b[0m";
  state.fg = state.bg = state.underline_color = Color::Reset;
  state.modifier = Modifier::NONE;
}

namespace {

bool before(Position a, Position b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// Writes the cell at `p` and returns the cell after it when that must be
// written again: after a symbol whose width the terminal may count
// otherwise (tmux takes an emoji with U+FE0F as one column), the terminal's
// cursor and the cell beside the symbol are unknown.
std::optional<Position> append_cell(std::string& out, Position p, const Cell& cell, const Buffer& next,
                                    AnsiState& state) {
  const Rect area = next.area();
  append_move_to(out, p, state);
  append_style_change(out, cell, state);
  const std::string& symbol = cell.symbol;
  // The cells this symbol covers: itself and the continuations after it.
  std::uint16_t width = 1;
  while (p.x + width < area.right()) {
    const Cell* c = next.cell(static_cast<std::uint16_t>(p.x + width), p.y);
    if (!c || !c->continuation) break;
    ++width;
  }
  if (symbol.empty() || width_is_reliable(symbol)) {
    out += symbol.empty() ? std::string_view(" ") : std::string_view(symbol);
    state.cursor = Position{static_cast<std::uint16_t>(p.x + width), p.y};
    return std::nullopt;
  }
  // Blank every cell the symbol covers first (ECH keeps the cursor where it
  // is): a terminal that counts it narrower leaves blanks, not what the
  // screen held before.
  if (width > 1) {
    out += "\x1b[";
    append_uint(out, width);
    out.push_back('X');
  }
  out += symbol;
  state.cursor.reset();
  const auto after = static_cast<std::uint16_t>(p.x + width);
  if (after >= area.right()) return std::nullopt;
  return Position{after, p.y};
}

}  // namespace

void append_updates(std::string& out, const std::vector<CellUpdate>& updates, const Buffer& next, AnsiState& state) {
  std::optional<Position> rewrite;
  // Writes the cell that must be written again, when it comes before `limit`
  // and is not among the updates anyway.
  auto rewrite_before = [&](std::optional<Position> limit) {
    while (rewrite && (!limit || before(*rewrite, *limit))) {
      const Position p = *rewrite;
      rewrite.reset();
      const Cell* c = next.cell(p.x, p.y);
      if (c && !c->skip && !c->continuation) rewrite = append_cell(out, p, *c, next, state);
    }
    if (rewrite && limit && *rewrite == *limit) rewrite.reset();
  };
  for (const CellUpdate& u : updates) {
    const Position p{u.x, u.y};
    rewrite_before(p);
    rewrite = append_cell(out, p, *u.cell, next, state);
  }
  rewrite_before(std::nullopt);
}

}  // namespace kavro::platform::tui
