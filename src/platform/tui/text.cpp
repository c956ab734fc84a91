/*
 * Splits strings into lines, measures them and draws them into a cell buffer. Drawing goes from
 * render_text through render_line to set_line, each clipping to the room it is given. Styles are
 * laid down in the same order, text, then line, then span, so the inner ones come last.
 */
#include "platform/tui/text.hpp"

#include "platform/text/width.hpp"

namespace kavro::platform::tui {

// A final newline adds no empty line: "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives three
// lines. A carriage return at the very end is dropped even without a newline.
Text::Text(std::string_view text) {
  if (text.empty()) {
    lines.emplace_back();
    return;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    lines.emplace_back(std::string(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::size_t width(const Span& span) { return platform::text::cells(span.content); }

std::size_t width(const Line& line) {
  std::size_t w = 0;
  for (const auto& s : line.spans) w += width(s);
  return w;
}

std::size_t width(const Text& text) {
  std::size_t w = 0;
  for (const auto& l : text.lines) w = std::max(w, width(l));
  return w;
}

Position set_span(Buffer& buf, std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width) {
  return buf.set_stringn(x, y, span.content, max_width, span.style);
}

// Stopping at a wide grapheme matters for the spans after it: with 3 cells and a first span of
// "ab" plus a double-width character, one cell stays free, and a following narrow span would
// otherwise fill it as if nothing were missing.
Position set_line(Buffer& buf, std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width) {
  std::size_t remaining = max_width;
  Position pos{x, y};
  for (const auto& span : line.spans) {
    if (remaining == 0) break;
    Position next = buf.set_stringn(pos.x, y, span.content, remaining, line.style.patch(span.style));
    std::size_t used = static_cast<std::size_t>(next.x - pos.x);
    // A wide grapheme that did not fit ends the line. It leaves exactly one cell of the
    // room, so the span's width (a second walk over it) is only asked for then.
    if (used + 1 == remaining && used < width(span)) {
      pos = next;
      break;
    }
    remaining -= std::min(used, remaining);
    pos = next;
  }
  return pos;
}

void render_line(const Line& line, Rect area, Buffer& buf, Alignment fallback) {
  if (area.is_empty()) return;
  Rect row = area.row(0);
  buf.set_style(row, line.style);
  std::uint16_t offset = 0;
  const Alignment alignment = line.alignment.value_or(fallback);
  // Only a centred or right-aligned line needs its width before it is drawn.
  if (alignment != Alignment::Left) {
    const std::size_t w = width(line);
    if (w < row.width) {
      // Centring rounds down, so 5 cells in a row of 10 start at offset 2. A line as wide as the
      // row or wider keeps offset 0 and loses its right end.
      offset = static_cast<std::uint16_t>(alignment == Alignment::Center ? (row.width - w) / 2 : row.width - w);
    }
  }
  set_line(buf, static_cast<std::uint16_t>(row.x + offset), row.y, line, row.width - offset);
}

void render_text(const Text& text, Rect area, Buffer& buf) {
  if (area.is_empty()) return;
  buf.set_style(area, text.style);
  Alignment fallback = text.alignment.value_or(Alignment::Left);
  for (std::size_t i = 0; i < text.lines.size() && i < area.height; ++i) {
    render_line(text.lines[i], area.row(static_cast<std::uint16_t>(i)), buf, fallback);
  }
}

}  // namespace kavro::platform::tui
