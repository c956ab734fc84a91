#pragma once
// Styled text: spans, lines and multi-line texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/buffer.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/style.hpp"

namespace kavro::platform::tui {

enum class Alignment : std::uint8_t { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text) : content(std::move(text)) {}
  Span(const char* text) : content(text) {}
  Span(std::string_view text) : content(text) {}
  Span(std::string text, Style s) : content(std::move(text)), style(s) {}

  friend bool operator==(const Span&, const Span&) = default;
};

// A row of spans. The line style lies under the spans' own styles and
// covers the whole row it is drawn on.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text) { spans.emplace_back(std::move(text)); }
  Line(const char* text) { spans.emplace_back(text); }
  Line(std::string_view text) { spans.emplace_back(text); }
  Line(Span span) { spans.push_back(std::move(span)); }
  Line(std::vector<Span> s) : spans(std::move(s)) {}
  Line(std::vector<Span> s, Style st) : spans(std::move(s)), style(st) {}

  friend bool operator==(const Line&, const Line&) = default;

  Line& push(Span s) {
    spans.push_back(std::move(s));
    return *this;
  }
  Line aligned(Alignment a) const {
    Line l = *this;
    l.alignment = a;
    return l;
  }
  Line styled(Style s) const {
    Line l = *this;
    l.style = s;
    return l;
  }
};

// Lines of text. A text built from a string gets one line per line of it
// ("\n" or "\r\n" ends a line; the empty string is one empty line).
struct Text {
  std::vector<Line> lines;
  Style style;
  std::optional<Alignment> alignment;

  Text() = default;
  Text(std::string_view text);
  Text(const std::string& text) : Text(std::string_view(text)) {}
  Text(const char* text) : Text(std::string_view(text)) {}
  Text(Span span) { lines.emplace_back(std::move(span)); }
  Text(Line line) { lines.push_back(std::move(line)); }
  Text(std::vector<Line> l) : lines(std::move(l)) {}

  friend bool operator==(const Text&, const Text&) = default;
};

// Width in cells.
std::size_t width(const Span& span);
std::size_t width(const Line& line);
std::size_t width(const Text& text);  // of the widest line
inline std::size_t height(const Text& text) { return text.lines.size(); }

// Writes a span from (x, y), at most `max_width` cells; returns the position
// after it.
Position set_span(Buffer& buf, std::uint16_t x, std::uint16_t y, const Span& span, std::size_t max_width);
// Writes a line's spans from (x, y) with the line style under them (only
// under the cells written); returns the position after it.
Position set_line(Buffer& buf, std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);

// Draws a line into one row of `area`: the line style covers the row, the
// spans are placed by the line's alignment (else `fallback`) and cut at the
// right edge.
void render_line(const Line& line, Rect area, Buffer& buf, Alignment fallback = Alignment::Left);
// Draws the lines of a text from the top of `area`, one row each, clipped.
void render_text(const Text& text, Rect area, Buffer& buf);

}  // namespace kavro::platform::tui
