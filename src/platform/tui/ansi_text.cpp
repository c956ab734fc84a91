/*
 * Turns terminal output into styled lines or bare text. One scanner, walk, cuts the input into
 * printable runs, tabs, line feeds and SGR bodies and hands them to a visitor: text_from_ansi
 * passes one that builds spans, strip_ansi_text one that only collects characters. SGR bodies edit
 * a running Style, which applies to the text that follows and carries over line ends. Both settle
 * UTF-8 validity before they scan, so the scanner can work byte by byte.
 */
#include "platform/tui/ansi_text.hpp"

#include <cstdint>
#include <vector>

#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"

namespace kavro::platform::tui {
namespace {

// The order follows the SGR numbers: entries 0-7 serve 30-37 and 40-47, entries 8-15 serve 90-97
// and 100-107. So 93 picks entry 93 - 90 + 8 = 11, LightYellow.
constexpr ColorKind kNamed[16] = {
    ColorKind::Black,    ColorKind::Red,        ColorKind::Green,       ColorKind::Yellow,
    ColorKind::Blue,     ColorKind::Magenta,    ColorKind::Cyan,        ColorKind::Gray,
    ColorKind::DarkGray, ColorKind::LightRed,   ColorKind::LightGreen,  ColorKind::LightYellow,
    ColorKind::LightBlue, ColorKind::LightMagenta, ColorKind::LightCyan, ColorKind::White,
};

// Yields at least one number, with 0 for each empty field: an empty body gives {0}, so "ESC [ m"
// resets the style, and "1;;4" gives {1, 0, 4}.
std::vector<int> parameters(std::string_view body) {
  std::vector<int> out;
  int value = 0;
  bool any = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      // Digits stop counting once the value reaches 100000, so it never exceeds 999999 and the int
      // cannot overflow.
      if (value < 100000) value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      out.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  out.push_back(any ? value : 0);
  return out;
}

// An extended colour (38/48/58 followed by 5;n or 2;r;g;b); advances `i` past it.
std::optional<Color> extended(const std::vector<int>& p, std::size_t& i) {
  if (i + 1 >= p.size()) return std::nullopt;
  // Components outside a byte are clamped, not wrapped: 300 becomes 255.
  auto byte = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  if (p[i + 1] == 5 && i + 2 < p.size()) {
    // `i` ends on the last number used, and the caller's ++i steps off it: in "38;5;123;1" it goes
    // from 0 to 2, and the loop continues with the 1.
    const Color c = Color::indexed(byte(p[i + 2]));
    i += 2;
    return c;
  }
  if (p[i + 1] == 2 && i + 4 < p.size()) {
    const Color c = Color::rgb(byte(p[i + 2]), byte(p[i + 3]), byte(p[i + 4]));
    i += 4;
    return c;
  }
  return std::nullopt;
}

// Parameters act from left to right, so a 0 wipes only what came before it: "1;0;31" ends as red
// without bold. Numbers with no branch change nothing.
void apply_sgr(Style& style, std::string_view body) {
  const std::vector<int> p = parameters(body);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      style = Style{};
    } else if (v == 1) {
      style = style.with(Modifier::BOLD);
    } else if (v == 2) {
      style = style.with(Modifier::DIM);
    } else if (v == 3) {
      style = style.with(Modifier::ITALIC);
    } else if (v == 4) {
      style = style.with(Modifier::UNDERLINED);
    } else if (v == 7) {
      style = style.with(Modifier::REVERSED);
    } else if (v == 9) {
      style = style.with(Modifier::CROSSED_OUT);
    } else if (v == 22) {
      style = style.without(Modifier::BOLD).without(Modifier::DIM);
    } else if (v == 23) {
      style = style.without(Modifier::ITALIC);
    } else if (v == 24) {
      style = style.without(Modifier::UNDERLINED);
    } else if (v == 27) {
      style = style.without(Modifier::REVERSED);
    } else if (v == 29) {
      style = style.without(Modifier::CROSSED_OUT);
    } else if (v >= 30 && v <= 37) {
      style.fg = Color::named(kNamed[v - 30]);
    } else if (v >= 90 && v <= 97) {
      style.fg = Color::named(kNamed[v - 90 + 8]);
    } else if (v >= 40 && v <= 47) {
      style.bg = Color::named(kNamed[v - 40]);
    } else if (v >= 100 && v <= 107) {
      style.bg = Color::named(kNamed[v - 100 + 8]);
    } else if (v == 39) {
      // Unset, not Color::Reset: a style without a colour leaves a cell's colour alone in
      // Cell::set_style, while Reset would overwrite it.
      style.fg.reset();
    } else if (v == 49) {
      style.bg.reset();
    } else if (v == 38 || v == 48 || v == 58) {
      if (auto c = extended(p, i)) {
        if (v == 38) style.fg = *c;
        if (v == 48) style.bg = *c;
        if (v == 58) style.underline_color = *c;
      }
    }
  }
}

// The length of the escape sequence at `at` (text[at] is ESC).
std::size_t escape_length(std::string_view text, std::size_t at, bool& is_sgr, std::string_view& body) {
  // Returns at least 1, even for an ESC that ends the text, so walk always moves on. `body` is set
  // only for a complete "ESC [" sequence.
  is_sgr = false;
  if (at + 1 >= text.size()) return 1;
  const char kind = text[at + 1];
  if (kind == '[') {
    // Bytes 0x20 to 0x3F are parameters and intermediates; the first byte outside that range ends
    // the sequence and counts towards its length. For "ESC [ 3 1 m" at 0, i stops at 4, the body
    // is "31" and the length 5.
    std::size_t i = at + 2;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) < 0x40) ++i;
    if (i >= text.size()) return text.size() - at;
    body = text.substr(at + 2, i - at - 2);
    is_sgr = text[i] == 'm';
    return i + 1 - at;
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
    // Ends at BEL or ST (ESC \).
    for (std::size_t i = at + 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1 - at;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2 - at;
    }
    // A string with no terminator takes the rest of the text with it, so its payload is never
    // shown as text.
    return text.size() - at;
  }
  return 2;
}

// The visitor supplies text, sgr, tab and newline. The views it receives point into `text`, so it
// must copy what it keeps.
template <class Visit>
void walk(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      bool is_sgr = false;
      std::string_view body;
      const std::size_t n = escape_length(text, i, is_sgr, body);
      if (is_sgr) visit.sgr(body);
      i += n;
      continue;
    }
    // The cast to unsigned keeps bytes from 0x80 up in the run where char is signed, so multi-byte
    // characters are passed on whole.
    std::size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 && text[j] != 0x7f) ++j;
    if (j > i) {
      visit.text(text.substr(i, j - i));
      i = j;
      continue;
    }
    // Other control characters match neither test and are skipped by ++i, so "\r\n" gives a single
    // newline.
    if (c == '\n') visit.newline();
    if (c == '\t') visit.tab();
    ++i;
  }
}

}  // namespace

std::expected<Text, std::string> text_from_ansi(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
  struct Builder {
    Text out;
    Line line;
    Style style;
    std::size_t column = 0;
    void push(std::string piece) {
      column += text::columns(piece);
      // Text in an unchanged style extends the last span, so a redundant SGR sequence does not
      // split a line into more spans.
      if (!line.spans.empty() && line.spans.back().style == style) {
        line.spans.back().content += piece;
      } else {
        line.spans.emplace_back(std::move(piece), style);
      }
    }
    void text(std::string_view piece) { push(std::string(piece)); }
    // The column counts display cells, not bytes. At column 3 a tab gives 5 blanks, at column 8 a
    // full 8, and never none.
    void tab() { push(std::string(8 - column % 8, ' ')); }
    void sgr(std::string_view body) { apply_sgr(style, body); }
    void newline() {
      out.lines.push_back(std::move(line));
      line = Line{};
      column = 0;
    }
  } builder;
  walk(text, builder);
  // Closes a last line that has no line feed. "a" and "a\n" both give one line, "a\n\n" gives two.
  if (!builder.line.spans.empty()) builder.newline();
  return std::move(builder.out);
}

std::string strip_ansi_text(std::string_view input) {
  // This copy must outlive the walk, whose views point into it.
  const std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::utf8_lossy(input);
  struct Stripper {
    std::string out;
    void text(std::string_view piece) { out += piece; }
    void tab() { out += '\t'; }
    void sgr(std::string_view) {}
    void newline() { out += '\n'; }
  } stripper;
  walk(valid, stripper);
  return std::move(stripper.out);
}

Text text_from_ansi_or_plain(std::string_view text) {
  if (auto styled = text_from_ansi(text)) return std::move(*styled);
  return Text(strip_ansi_text(text));
}

}  // namespace kavro::platform::tui
