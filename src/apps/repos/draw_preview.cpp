// The browser's file preview: a file's lines made displayable once per file (tabs as
// four blanks, control characters as "·"), highlighted as it is read, and drawn under
// the path, size and mode with both scroll bars.
#include "apps/repos/draw.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "apps/repos/draw_parts.hpp"
#include "platform/tui/paragraph.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/pager.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "common/ui/highlight.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

using domain::repos::FilePreview;

// Turns one line, without its newline, into drawable text. Trailing carriage returns are dropped
// so that CRLF files do not end each line in a dot; one inside the line becomes a dot. "a\tb\r"
// gives "a", four blanks and "b".
std::string preview_display_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    // Tabs are tested first, since they also fall in the control range below. Bytes that do not
    // decode become the replacement character, and d.len moves past whatever was read.
    const text::Decoded d = text::decode_at(line, i);
    if (d.ch == U'\t')
      out += "    ";
    else if (d.ch <= 0x1F || (d.ch >= 0x7F && d.ch <= 0x9F))
      out += "·";
    else if (d.valid)
      out.append(line.substr(i, d.len));
    else
      out += text::kReplacementUtf8;
    i += d.len;
  }
  return out;
}

// Builds the displayable text on first use and keeps it in b.view.lines. The key is the path
// alone, so content replaced under the same path shows only once that cache is cleared. The
// returned reference lasts until the cache is replaced.
const state::PreviewLines& preview_lines(state::RepoBrowser& b) {
  auto& cache = b.view.lines;
  if (!cache || cache->path != b.preview.path) {
    state::PreviewLines lines;
    lines.path = b.preview.path;
    if (b.preview.binary) {
      lines.text = "Binary blob · inline preview unavailable";
      lines.message = true;
    } else {
      const std::string_view content = b.preview.content;
      std::size_t start = 0;
      while (true) {
        const std::size_t end = content.find('\n', start);
        const std::string shown =
            preview_display_line(content.substr(start, end == std::string_view::npos ? content.npos : end - start));
        // start is 0 for the first line alone, so a newline goes before each later line. "a\nb\n"
        // keeps its final empty line and yields three lines.
        if (start) lines.text.push_back('\n');
        lines.text += shown;
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      if (lines.text.empty()) {
        lines.text = "Empty file";
        lines.message = true;
      }
    }
    // Starts and widths are taken from the converted text, not the raw content, because tabs and
    // control characters have changed the offsets. For "ab\ncde" the starts are 0 and 3 and the
    // widest is 3. Messages pass through here too, so they can be paged like a file.
    std::size_t pos = 0;
    while (true) {
      lines.starts.push_back(pos);
      const std::size_t end = lines.text.find('\n', pos);
      const std::size_t w =
          text::cells(std::string_view(lines.text).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      lines.widest = std::max(lines.widest, w);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    // Must follow the loops above, which complete the text. A message gets no highlighter, which
    // is why preview_colouring is false for it.
    if (!lines.message) lines.code.emplace(lines.text, b.preview.path);
    cache = std::move(lines);
  }
  return *cache;
}

// Answers from the cache when it belongs to this file. Otherwise it estimates from the raw content
// without filling the cache: a tab counts four cells and any other character one, so a wide
// character is undercounted. "\tab" gives 6.
std::size_t preview_widest(const state::RepoBrowser& b) {
  if (b.view.lines && b.view.lines->path == b.preview.path) return b.view.lines->widest;
  std::size_t widest = 0, cur = 0;
  for (std::size_t i = 0; i < b.preview.content.size();) {
    const text::Decoded d = text::decode_at(b.preview.content, i);
    if (d.ch == U'\n') {
      widest = std::max(widest, cur);
      cur = 0;
    } else {
      cur += d.ch == U'\t' ? 4 : 1;
    }
    i += d.len;
  }
  // A last line without a newline has not been compared in the loop, so it is counted here.
  return std::max(widest, cur);
}

bool preview_colouring(const state::RepoBrowser& b) {
  return b.view.lines && b.view.lines->code && !b.view.lines->code->settled();
}

// The frame is drawn first in every state. Then loading, error and no file are tried in that
// order, each returning, so a file still loading shows the spinner even if an error is set.
void render_preview(tui::Buffer& buf, Rect area, state::RepoBrowser& b) {
  const bool focused = b.pane == state::Pane::Preview;
  const tui::Block block = pane_block(" PREVIEW ", focused);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  const FilePreview& p = b.preview;
  if (p.loading) {
    draw_lines(buf, in, {spinner_line("Loading blob…")});
    return;
  }
  if (p.error) {
    draw_lines(buf, in, {Line(Span(*p.error, pal::fg(pal::kDanger)))});
    return;
  }
  if (p.path.empty()) {
    // A narrow pane wraps the sentences at their words rather than cutting one short.
    tui::Paragraph placeholder;
    placeholder.text = tui::Text(std::vector<Line>{
        Line(Span("Select a file to preview it", pal::fg(pal::kMuted))), Line(),
        Line(std::vector<Span>{Span("Repository management stays in the list. ", pal::fg(pal::kMuted)),
                               Span("This view is read-only.", pal::fg(pal::kAccent))})});
    placeholder.wrap = tui::Wrap{.trim = true};
    tui::render(placeholder, in, buf);
    return;
  }
  // The heading takes at most two rows and the body the rest: ten rows inside the frame give 2 and
  // 8, with the body starting two rows down.
  const Rect header{in.x, in.y, in.width, static_cast<std::uint16_t>(std::min<int>(2, in.height))};
  const Rect body{in.x, static_cast<std::uint16_t>(in.y + header.height), in.width,
                  static_cast<std::uint16_t>(std::max(1, in.height - header.height))};
  const state::PreviewLines& lines = preview_lines(b);
  view_contract::Pager& page = b.view.page;
  // The line count and widest line must be known before the page is fitted, and the fitting comes
  // before the heading because the heading prints page.scroll and page.scroll_x.
  view_contract::fit_two_way_page(body, lines.line_count(), lines.widest, page);
  std::vector<Span> h1{Span(p.path, styled(pal::kCyan, std::nullopt, true))};
  if (lines.code && lines.code->syntax())
    h1.emplace_back(fmt::format("  ·  {}", text::to_ascii_upper(*lines.code->syntax())), styled(pal::kAccent, std::nullopt, true));
  std::vector<Span> h2{Span(human_size(p.size), pal::fg(pal::kMuted)), Span("  ·  mode ", pal::fg(pal::kMuted)),
                       Span(text_or_dash(p.mode), pal::fg(pal::kText))};
  if (p.truncated) h2.emplace_back("  ·  truncated", pal::fg(pal::kWarning));
  if (focused && !p.binary)
    h2.emplace_back(fmt::format("  ·  line {}  col {}", page.scroll + 1, page.scroll_x + 1), pal::fg(pal::kMuted));
  draw_lines(buf, header, {Line(std::move(h1)), Line(std::move(h2))});
  view_contract::draw_two_way_page(
      buf, body,
      view_contract::PageSource{lines.line_count(), lines.widest, [&lines](std::size_t i) { return lines.line(i); }},
      page, pal::fg(p.binary || lines.message ? pal::kMuted : pal::kText),
      view_contract::PageBars{pal::fg(pal::kBorder), pal::fg(pal::kAccent), pal::fg(pal::kRule)});
}

}  // namespace kavro::apps::repos::draw
