/*
 * Draws a centred, bordered preview of one resource over an area: a title, three rows of facts, a
 * rule, a scrollable body and a line of key hints. Everything is read from the preview on each
 * draw, so its loading flag, error and text alone decide what shows. The fact rows go through one
 * helper that shares a row between a left and a right text. The area is tested for size first, and
 * the later arithmetic on widths and heights relies on that test.
 */
#include "apps/plots/ansi_overlay.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "view_contract/layout.hpp"
#include "services/resource_catalog.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "common/ui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::plots::ansi_overlay {
namespace {

using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;
using namespace view_contract::palette;

Style white_bold() { return Style{}.with_fg(Color::named(platform::tui::ColorKind::White)).with(Modifier::BOLD); }

std::size_t width_of(const Line& line) {
  std::size_t w = 0;
  for (const Span& s : line.spans) w += platform::text::cells(s.content);
  return w;
}

// The line's last `width` columns' worth cut at its right end.
Line cut(const Line& line, std::size_t width) {
  // Keeps leading graphemes with their span's style until `width` cells are used. Stepping by
  // grapheme, not byte, keeps multi-byte characters and combining marks whole, and a wide
  // character that would cross the limit is left out rather than halved. The line's own style and
  // alignment are not carried over.
  Line out;
  std::size_t used = 0;
  for (const Span& s : line.spans) {
    if (used >= width) break;
    std::string piece;
    for (std::size_t at = 0; at < s.content.size();) {
      const std::size_t end = platform::text::grapheme_end(s.content, at);
      const std::size_t w = platform::text::cells(std::string_view(s.content).substr(at, end - at));
      if (used + w > width) break;
      piece.append(s.content, at, end - at);
      used += w;
      at = end;
    }
    if (!piece.empty()) out.spans.emplace_back(std::move(piece), s.style);
  }
  return out;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto now = std::chrono::steady_clock::now();
  // A start later than now counts as zero; the cast to unsigned would otherwise turn the negative
  // difference into a huge number.
  if (now < since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace

void render_split_line(Rect row, platform::tui::Buffer& buf, const Line& left, const Line& right, std::size_t reserve) {
  const std::size_t w = row.width;
  if (w == 0) return;
  const std::size_t r = width_of(right);
  // The left text is sure of `reserve` columns, and the right one is cut to what remains after a
  // one-column gap. With w = 38, reserve = 18 and a right text of 30, room is 19, so the right
  // gets 19 and the left 18. With a right text of 8, the left grows to 29. If reserve is at least
  // w, gap and room are 0 and the left takes the whole row.
  const std::size_t gap = r > 0 && reserve < w ? 1 : 0;
  const std::size_t room = w > reserve + gap ? w - reserve - gap : 0;
  const std::size_t right_cols = std::min(r, room);
  const std::size_t left_cols = w - gap - right_cols;
  platform::tui::set_line(buf, row.x, row.y, cut(left, left_cols), left_cols);
  if (right_cols > 0) {
    platform::tui::set_line(buf, static_cast<std::uint16_t>(row.x + w - right_cols), row.y, cut(right, right_cols),
                            right_cols);
  }
}

// At the smallest size allowed here the box is 40 by 12, so the subtractions in the drawing code
// stay positive.
bool fits(Rect area) { return area.width >= 48 && area.height >= 16; }

void render(Rect area, platform::tui::Buffer& buf, AnsiPreview& preview) {
  if (!fits(area)) return;
  // The margins are 8 columns and 4 rows in total, up to a box of 132 by 38. An area of 200 by 60
  // gives that largest box, offset by 34 columns and 11 rows.
  const std::uint16_t bw = static_cast<std::uint16_t>(std::min(area.width - 8, 132));
  const std::uint16_t bh = static_cast<std::uint16_t>(std::min(area.height - 4, 38));
  const Rect box{static_cast<std::uint16_t>(area.x + (area.width - bw) / 2),
                 static_cast<std::uint16_t>(area.y + (area.height - bh) / 2), bw, bh};
  const VisualRow& res = preview.resource;
  const auto& kind = visual_row(res.kind);

  Line title;
  title.spans.emplace_back(fmt::format(" {} ", platform::text::to_ascii_upper(kind.capital)),
                           fg(kAccent).with(Modifier::BOLD));
  title.spans.emplace_back(fmt::format("{} ", res.owner.empty() ? res.id : fmt::format("@{}/{}", res.owner, res.id)),
                           white_bold());
  // Loading wins over an error in the title, while the body tests the error first; with both set
  // and no text, the title shows the spinner above the error message.
  if (preview.loading) {
    title.spans.emplace_back(
        fmt::format("{} LOADING ", view_contract::spinner_frame(elapsed_ms(preview.requested_at))), fg(kWarning));
  } else if (preview.error) {
    title.spans.emplace_back("ERROR ", fg(kDanger));
  }
  platform::tui::Block block = platform::tui::Block::bordered();
  block.border_style = Style{}.with_fg(kBorder).with_bg(kPanel);
  block.style = Style{}.with_bg(kPanel);
  block.title(std::move(title));
  // Wipes the cells beneath before the block is painted, so that the view underneath doesn't show
  // through. These calls pick the overload by their first argument and don't recurse.
  render(platform::tui::Clear{}, box, buf);
  render(block, box, buf);
  const Rect inner = platform::tui::inner(block, box);
  // Five inner rows are fixed: three of facts, the rule and the footer. A sixth leaves the body at
  // least one row.
  if (inner.is_empty() || inner.height < 6) return;

  const auto row_at = [&](std::uint16_t dy) { return Rect{inner.x, static_cast<std::uint16_t>(inner.y + dy), inner.width, 1}; };
  const bool shared = !res.shared.empty() || !res.share_types.empty();
  // Row 1: name and visibility.
  {
    Line left{std::vector<Span>{Span(" NAME    ", fg(kMuted)),
                                Span(platform::text::trim(res.name).empty() ? res.id : res.name, white_bold())}};
    Line right;
    if (shared) {
      right.spans.emplace_back("shared", fg(kSuccess).with(Modifier::BOLD));
      if (res.is_public) {
        right.spans.emplace_back("/", fg(kMuted));
        right.spans.emplace_back("public", fg(kDanger).with(Modifier::BOLD));
      }
    } else if (res.is_public) {
      right.spans.emplace_back("public", fg(kDanger).with(Modifier::BOLD));
    } else {
      right.spans.emplace_back("private", fg(kMuted));
    }
    right.spans.emplace_back(" ");
    // The label takes 9 of the 18 reserved columns, so at least 9 remain for the name however long
    // the right text is.
    render_split_line(row_at(0), buf, left, right, 18);
  }
  // Row 2: author and age.
  {
    Line left{std::vector<Span>{Span(" AUTHOR  ", fg(kMuted))}};
    if (platform::text::trim(res.owner_name).empty()) {
      left.spans.emplace_back(fmt::format("@{}", res.owner), white_bold());
    } else {
      left.spans.emplace_back(res.owner_name, white_bold());
      left.spans.emplace_back(fmt::format(" (@{})", res.owner), fg(kMuted));
    }
    std::string age = common::time_format::relative_time(res.updated, true);
    if (platform::text::trim(age).empty()) age = "—";
    render_split_line(row_at(1), buf, left, Line(Span(fmt::format("{} ", age), fg(kMuted))), 18);
  }
  // Row 3: counts and tags.
  {
    Line left{std::vector<Span>{Span(" "), Span(common::ui::compact_count(res.views), fg(kText)),
                                Span(res.views == 1 ? " view" : " views", fg(kMuted))}};
    if (res.like) {
      left.spans.emplace_back(" | ", fg(kRule));
      left.spans.emplace_back("LIKE", fg(kAccent).with(Modifier::BOLD));
    }
    if (res.fav) {
      left.spans.emplace_back(" | ", fg(kRule));
      left.spans.emplace_back("FAVOURITE", fg(kWarning).with(Modifier::BOLD));
    }
    Line right;
    // Two passes put the "=" tags before the "+" tags, each group in its stored order; tags with
    // another first character are not shown. For example "+b", "x", "=a" becomes "=a +b". The
    // empty test must come before front().
    for (char prefix : {'=', '+'}) {
      for (const std::string& tag : res.tags) {
        if (tag.empty() || tag.front() != prefix) continue;
        if (!right.spans.empty()) right.spans.emplace_back(" ");
        right.spans.emplace_back(tag, fg(prefix == '=' ? kIndigo : kGrey));
      }
    }
    if (!right.spans.empty()) right.spans.emplace_back(" ");
    // Reserving the left text's full width makes the tags give way first, so the counts are cut
    // only when they alone exceed the row.
    render_split_line(row_at(2), buf, left, right, width_of(left));
  }
  // Rule.
  {
    std::string rule;
    // The rule character is several bytes long in UTF-8, so it is appended once per column.
    for (std::uint16_t i = 0; i < inner.width; ++i) rule += "─";
    buf.set_string(inner.x, static_cast<std::uint16_t>(inner.y + 3), rule, Style{}.with_fg(kRule).with_bg(kPanel));
  }
  // Body.
  const Rect body{inner.x, static_cast<std::uint16_t>(inner.y + 4), inner.width,
                  static_cast<std::uint16_t>(inner.height - 5)};
  platform::tui::Text message;
  // A message replaces the body only when there are no lines; text already held stays visible
  // during a reload or after an error, which the title then reports.
  if (preview.text.lines.empty()) {
    if (preview.error) {
      message = platform::tui::Text(Line(Span(fmt::format("  {}", *preview.error), fg(kDanger))));
    } else if (preview.loading) {
      message = platform::tui::Text(Line(Span(
          fmt::format("  {}", view_contract::spinner_text(fmt::format("Loading ANSI {}…", kind.singular))), fg(kMuted))));
    } else {
      message = platform::tui::Text(
          Line(Span(fmt::format("  The {} returned no ANSI content", kind.singular), fg(kMuted))));
    }
  }
  const platform::tui::Text& shown = preview.text.lines.empty() ? message : preview.text;
  // The one-column rectangle just right of the body is the box's right border, so it takes no
  // column from the text.
  view_contract::draw_page(buf, body, shown.lines, preview, Style{}.with_bg(kPanel),
                           Rect{static_cast<std::uint16_t>(body.x + body.width), body.y, 1, body.height}, fg(kBorder));
  // Footer.
  const Rect footer_row = row_at(static_cast<std::uint16_t>(inner.height - 1));
  const std::string hints =
      common::ui::fit_hints({"Static preview", "↑↓/jk scroll", "PgUp/PgDn page", "R refresh", "q/Esc close"}, "  ·  ",
                            footer_row.width > 2 ? footer_row.width - 2u : 0u, true);
  Line footer(Span(fmt::format(" {} ", hints), Style{}.with_fg(kMuted).with_bg(kPanel)));
  footer.alignment = platform::tui::Alignment::Center;
  platform::tui::render_line(footer, footer_row, buf);
}

}  // namespace kavro::apps::plots::ansi_overlay
