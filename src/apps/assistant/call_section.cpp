/*
 * Lays out the section of one tool call as styled terminal lines. render_call_section sanitizes
 * the request and the output, sends the request and any output that looks like JSON through
 * highlight_block, and puts side borders on each content row with boxed_line. Other output is
 * split by split_text_lines, then cut and padded without highlighting. The divider and the bottom
 * edge are built by hand to the same outer width. Nothing is remembered between calls, so a
 * section is laid out afresh each time.
 */
#include "apps/assistant/call_section.hpp"

#include <algorithm>

#include "apps/assistant/chips.hpp"
#include "common/ui/sanitize.hpp"
#include "platform/highlight/highlighter.hpp"
#include "platform/highlight/syntax.hpp"
#include "platform/highlight/theme.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::assistant {
namespace {

namespace hl = platform::highlight;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

Style frame_style() { return Style{}.with_fg(Color::DarkGray); }
Style fill_style() { return Style{}.with_bg(kCodeBg); }

// The first `count` characters of a text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  return text.substr(0, platform::text::byte_offset_of_char(text, count));
}

// Counts characters, not bytes, so a multi-byte letter takes up one place. Text that is already
// long enough comes back whole: this fills but never cuts.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = platform::text::char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace

// "a\r\n\nb" gives "a", "" and "b"; "a\n" gives only "a", because `start` then equals the size; an
// empty text gives no lines. The final piece has no line feed after it, so a CR at its end is
// kept.
std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// The borders add two characters on each side, so the spans must fill the box width less four for
// the right edge to line up.
Line boxed_line(std::vector<Span> spans, Color colour) {
  Line line;
  line.spans.emplace_back("│ ", Style{}.with_fg(colour));
  for (auto& s : spans) line.spans.push_back(std::move(s));
  line.spans.emplace_back(" │", Style{}.with_fg(colour));
  return line;
}

std::vector<Line> highlight_block(std::string_view text, std::optional<std::string_view> language, std::size_t width) {
  const hl::SyntaxSet& set = hl::default_syntaxes();
  const hl::Syntax* syntax = nullptr;
  // A language that is absent, not valid UTF-8 or unknown ends up as plain text, so `syntax` is
  // never null when the state is built.
  if (language && platform::text::is_valid_utf8(*language)) syntax = set.find_by_token(*language);
  if (!syntax) syntax = &set.plain_text();
  // One state serves the whole block, so a construct left open on one line, such as a block
  // comment, can still colour the next. Lines must be fed to it in order.
  hl::HighlightState state(*syntax, *hl::find_theme("base16-ocean.dark"));
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line feed stays in the line handed to the highlighter and is stripped from the pieces
    // below, so it never reaches a span.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    Line out;
    std::size_t column = 0;
    auto pieces = state.highlight_line(line);
    std::vector<hl::Piece> fallback;
    // When highlighting fails, one piece covering the whole line stands in. It gets the background
    // but no colours, and the text still shows.
    if (!pieces) fallback.push_back(hl::Piece{0, line.size()});
    for (const hl::Piece& piece : pieces ? *pieces : fallback) {
      std::string_view part = line.substr(piece.begin, piece.end - piece.begin);
      while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.remove_suffix(1);
      // Skipping happens after the highlighter has taken the full line, so cutting to the width
      // does not disturb the state for the lines that follow.
      if (part.empty() || column >= width) continue;
      const std::string_view taken = first_chars(part, width - column);
      Style style = Style{}.with_bg(kCodeBg);
      if (pieces) {
        style = style.with_fg(Color::rgb(piece.foreground.r, piece.foreground.g, piece.foreground.b));
        if (piece.font_style & hl::kBold) style = style.bold();
        if (piece.font_style & hl::kItalic) style = style.italic();
      }
      out.spans.emplace_back(std::string(taken), style);
      column += platform::text::char_count(taken);
    }
    // With a width of 10 and "abc" on the line, seven background spaces follow, which keeps the
    // code block rectangular.
    if (column < width) out.spans.emplace_back(std::string(width - column, ' '), fill_style());
    lines.push_back(std::move(out));
    start = end;
  }
  // Padding has turned an empty line into spaces, so blankness is judged by trimming each span. At
  // most one line goes: "a\n\n\n" makes three lines and keeps two.
  if (!lines.empty()) {
    const bool blank = std::all_of(lines.back().spans.begin(), lines.back().spans.end(), [](const Span& s) {
      return platform::text::trim(s.content).empty();
    });
    if (blank) lines.pop_back();
  }
  return lines;
}

std::vector<Line> render_call_section(std::string_view request_raw, std::optional<std::string_view> language,
                                      const std::optional<std::string>& output_raw, bool finished,
                                      bool show_responses, std::size_t width) {
  const std::string request = common::ui::sanitize_text(request_raw);
  const std::optional<std::string> output =
      output_raw ? std::optional<std::string>(common::ui::sanitize_text(*output_raw)) : std::nullopt;
  std::vector<Line> lines;
  // Seven is the least the divider needs: two edge characters and five around its label. Below
  // that only the request is shown, with no box and no output.
  if (width < 7) {
    for (auto& l : split_text_lines(request)) lines.emplace_back(std::move(l));
  } else {
    const std::size_t inner = width - 4;
    if (request.empty()) {
      lines.push_back(boxed_line({Span(padded("Receiving input…", inner), Style{}.with_fg(Color::DarkGray).with_bg(kCodeBg))},
                                 Color::DarkGray));
    } else {
      for (auto& l : highlight_block(request, language, inner)) lines.push_back(boxed_line(std::move(l.spans), Color::DarkGray));
    }
    lines.push_back(boxed_line({Span(std::string(inner, ' '), fill_style())}, Color::DarkGray));
    // A call still running without output gets no divider yet; a finished one does, and then reads
    // "(no output)".
    if (show_responses && (output || finished)) {
      const std::string label = "─┤ " + truncate_to_width(common::ui::sanitize_line("Response"), width - 7) + " ├";
      const std::size_t label_chars = platform::text::char_count(label);
      // At width 20 the label is 13 characters, so 20 - 15 = 5 dashes follow and the divider comes
      // to 1 + 13 + 5 + 1 = 20.
      const std::size_t n = width > label_chars + 2 ? width - (label_chars + 2) : 0;
      std::string divider = "├" + label;
      for (std::size_t i = 0; i < n; ++i) divider += "─";
      divider += "┤";
      lines.emplace_back(Span(divider, frame_style()));
      const std::string cleaned = output.value_or("");
      // Output of nothing but white space counts as none. Otherwise the first visible character
      // alone decides on JSON highlighting, and the untrimmed text is what gets drawn.
      const std::string_view trimmed = platform::text::trim(cleaned);
      if (trimmed.empty()) {
        lines.push_back(boxed_line({Span(padded("(no output)", inner), frame_style())}, Color::DarkGray));
      } else if (trimmed.front() == '[' || trimmed.front() == '{') {
        for (auto& l : highlight_block(cleaned, "json", inner)) lines.push_back(boxed_line(std::move(l.spans), Color::DarkGray));
      } else {
        for (const auto& l : split_text_lines(cleaned)) {
          lines.push_back(boxed_line({Span(padded(truncate_to_width(l, inner), inner))}, Color::DarkGray));
        }
      }
    }
    std::string bottom = "└";
    for (std::size_t i = 0; i < width - 2; ++i) bottom += "─";
    bottom += "┘";
    lines.emplace_back(Span(bottom, frame_style()));
  }
  // Runs last so that it covers the spans of every branch above, the narrow one included.
  for (auto& line : lines) {
    for (auto& span : line.spans) span.content = common::ui::sanitize_line(span.content);
  }
  return lines;
}

}  // namespace kavro::apps::assistant
