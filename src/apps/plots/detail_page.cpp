/*
 * Builds a resource's detail page as one long list of styled lines and draws the visible part in a
 * frame. `draw` calls `build` only when the cached lines are missing, were made for another width
 * or are a minute old, then updates the line count, height and scroll before the footer reads
 * them. The setters drop the cache, so new content shows on the next draw; other code that changes
 * a field `build` reads must drop it too.
 */
#include "apps/plots/detail_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/markdown.hpp"
#include "view_contract/layout.hpp"
#include "services/resource_catalog.hpp"
#include "common/comments/thread.hpp"
#include "common/palette.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "common/ui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::plots {

// Ends the loading state and clears an earlier error, so a retry that succeeds leaves no trace of
// the failure.
void DetailPage::set_content(std::string ansi) {
  cache_lines.reset();
  content = platform::tui::text_from_ansi_or_plain(ansi);
  content_loading = false;
  content_error.reset();
}

// `reader` is the user name passed on to the thread renderer along with the topics.
void DetailPage::set_topics(platform::json::Value loaded, std::string reader) {
  cache_lines.reset();
  topics = std::move(loaded);
  topics_user = std::move(reader);
  topics_loading = false;
  topics_error.reset();
}

}  // namespace kavro::apps::plots

namespace kavro::apps::plots::detail_page {
namespace {

using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;
using namespace view_contract::palette;

Style label() { return fg(kMuted).with(Modifier::BOLD); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

void push_conversations(std::vector<Line>& lines, const DetailPage& page, std::size_t w) {
  // Error and loading come before the topics, so topics from an earlier load are hidden while
  // either is set.
  if (page.topics_error) {
    lines.emplace_back(Span(*page.topics_error, fg(kDanger)));
    return;
  }
  if (page.topics_loading) {
    lines.emplace_back(Span("Loading conversations…", fg(kMuted)));
    return;
  }
  const common::comments::VariableMap no_variables;
  // Two columns less than the page, held between 20 and 120: a width of 80 gives 78, 10 gives 20
  // and 200 gives 120. The test before the subtraction keeps the unsigned value from wrapping.
  const std::size_t width = std::min<std::size_t>(std::max<std::size_t>(w > 2 ? w - 2 : 0, 20), 120);
  const std::string text = common::comments::render_thread_lines(page.topics, page.topics_user, no_variables,
                                                                 common::kColourPalette, width);
  for (Line& line : platform::tui::text_from_ansi_or_plain(text).lines) lines.push_back(std::move(line));
}

std::vector<Line> build(const DetailPage& page, std::size_t w) {
  const VisualRow& r = page.resource;
  const std::string_view word = visual_row(r.kind).singular;
  std::vector<Line> lines;
  // Public wins over any shares. Share types alone are enough for SHARED, even with no names
  // listed.
  const std::string visibility =
      r.is_public ? "PUBLIC" : (!r.shared.empty() || !r.share_types.empty() ? "SHARED" : "PRIVATE");
  lines.emplace_back(std::vector<Span>{
      Span(" "),
      Span(platform::text::trim(r.name).empty() ? r.id : r.name,
           fg(Color::named(platform::tui::ColorKind::White)).with(Modifier::BOLD)),
      Span(fmt::format("  {}", visibility), fg(kAccent))});
  // The age is worked out when the lines are built, which is why `draw` lets the cache expire. A
  // blank date or a blank result both show a dash.
  std::string age = platform::text::trim(r.updated).empty() ? std::string() : common::time_format::relative_time(r.updated, false);
  if (platform::text::trim(age).empty()) age = "—";
  lines.emplace_back(std::vector<Span>{Span(" BY ", label()), Span(fmt::format("@{}", r.owner), fg(kText)),
                                       Span("   TYPE ", label()),
                                       Span(platform::text::trim(r.type).empty() ? "—" : r.type, fg(kText)),
                                       Span("   UPDATED ", label()), Span(age, fg(kMuted))});
  lines.emplace_back(std::vector<Span>{
      Span(" VIEWS ", label()), Span(common::ui::compact_count(r.views), fg(kText)), Span("   ACTIVITY ", label()),
      Span(fmt::format("{} · {} · {}", common::ui::counted(r.num_comments, "comment", "comments"),
                       common::ui::counted(r.num_likes, "like", "likes"), common::ui::counted(r.num_dislikes, "dislike", "dislikes")),
           fg(kText)),
      Span("   TAGS ", label()), Span(r.tags.empty() ? "—" : joined(r.tags), fg(kMuted))});
  std::string rule = " ";
  // Starts at 1 because the leading space takes the first column: a width of 4 gives a space and
  // three dashes.
  for (std::size_t i = 1; i < w; ++i) rule += "─";
  lines.emplace_back(Span(std::move(rule), fg(kRule)));
  // Lines already held win over the error and the loading flag, so a refresh keeps the old
  // rendering in place while the title shows the spinner.
  if (!page.content.lines.empty()) {
    lines.insert(lines.end(), page.content.lines.begin(), page.content.lines.end());
  } else if (page.content_error) {
    lines.emplace_back(Span(fmt::format("  {}", *page.content_error), fg(kDanger)));
  } else if (page.content_loading) {
    lines.emplace_back(Span(fmt::format("  Loading ANSI {}…", word), fg(kMuted)));
  } else {
    lines.emplace_back(Span(fmt::format("  The {} returned no ANSI content", word), fg(kMuted)));
  }
  lines.emplace_back();
  // Counts topics, not the comments inside them.
  lines.emplace_back(Span(fmt::format(" CONVERSATIONS ({}) ", page.topics.size()), fg(kAccent).with(Modifier::BOLD)));
  push_conversations(lines, page, w);
  push_markdown_section(lines, "SUMMARY", r.summary, w);
  push_markdown_section(lines, "DESCRIPTION", r.description, w);
  return lines;
}

}  // namespace

void push_markdown_section(std::vector<Line>& lines, std::string_view label_text, std::string_view text,
                           std::size_t width) {
  // A blank section adds nothing, not even its heading or the empty line before it.
  if (platform::text::trim(text).empty()) return;
  lines.emplace_back();
  lines.emplace_back(Span(fmt::format(" {} ", label_text), fg(kAccent).with(Modifier::BOLD)));
  // Same two-column margin and minimum of 20 as the conversations, but with no upper limit.
  for (Line& line : common::markdown::render(text, std::max<std::size_t>(width > 2 ? width - 2 : 0, 20))) {
    lines.push_back(std::move(line));
  }
}

std::string footer_hints(const DetailPage& page, std::size_t width) {
  // Lines are counted from 1 for the reader: scroll 80 with height 20 and 100 lines reads
  // "81–100/100". An empty page reads "0–0/0".
  const std::size_t first = page.total_lines == 0 ? 0 : page.scroll + 1;
  const std::size_t last = std::min(page.total_lines, page.scroll + page.page_height);
  std::string text = fmt::format(" ↑↓/jk scroll  Ctrl-u/d half page  gg/G ends  Ctrl-r refresh  q/Esc back  ·  {}–{}/{} ",
                                 first, last, page.total_lines);
  // Measured in characters, as the arrows and dashes take several bytes each. The shorter text is
  // returned without a further check.
  if (platform::text::char_count(text) <= width) return text;
  return fmt::format(" ↑↓ scroll  Ctrl-r refresh  q/Esc back  ·  {}–{}/{} ", first, last, page.total_lines);
}

void draw(platform::tui::Buffer& buf, Rect area, DetailPage& page, bool nested) {
  if (area.is_empty()) return;
  const VisualRow& r = page.resource;
  const auto& kind = visual_row(r.kind);
  Line title;
  title.spans.emplace_back(fmt::format(" {} PAGE ", platform::text::to_ascii_upper(kind.capital)),
                           fg(kAccent).with(Modifier::BOLD));
  title.spans.emplace_back(fmt::format("{}  ", r.owner.empty() ? r.id : fmt::format("@{}/{}", r.owner, r.id)),
                           fg(Color::named(platform::tui::ColorKind::White)).with(Modifier::BOLD));
  if (page.content_loading || page.topics_loading) {
    const auto now = std::chrono::steady_clock::now();
    // An opening time ahead of the clock counts as 0, which avoids a negative number turning huge
    // in the unsigned cast below.
    const auto ms = now < page.opened_at
                        ? 0
                        : std::chrono::duration_cast<std::chrono::milliseconds>(now - page.opened_at).count();
    title.spans.emplace_back(fmt::format("{} LOADING ", view_contract::spinner_frame(static_cast<std::uint64_t>(ms))),
                             fg(kWarning));
  }
  platform::tui::Block block;
  block.borders = nested ? (platform::tui::borders::TOP | platform::tui::borders::BOTTOM) : platform::tui::borders::ALL;
  block.border_style = fg(kBorder);
  block.style = Style{}.with_bg(kPanel);
  block.title(std::move(title));
  // Depends on the borders set above: a nested page has none at the sides and so keeps the full
  // width for its text.
  const Rect inner = platform::tui::inner(block, area);

  const auto now = std::chrono::steady_clock::now();
  const std::size_t w = inner.width;
  // A cache time later than now counts as fresh. The width is compared because wrapping and the
  // rule are made for it.
  const bool fresh = page.cache_lines && page.cache_width == w &&
                     (now < page.cache_time || now - page.cache_time < std::chrono::seconds(60));
  if (!fresh) {
    page.cache_lines = build(page, w);
    page.cache_time = now;
    page.cache_width = w;
  }
  const std::vector<Line>& lines = *page.cache_lines;
  page.total_lines = lines.size();
  // Height and line count are set before the clamp, and the clamp comes before the footer, so a
  // page that shrank or a window that grew cannot show a range past the end.
  page.page_height = inner.height;
  page.clamp(page.total_lines);

  Line hints(Span(footer_hints(page, w), fg(kMuted)));
  hints.alignment = platform::tui::Alignment::Center;
  block.title_bottom(std::move(hints));
  render(block, area, buf);
  // The frame is drawn even when nothing fits inside it. Returning here also keeps `inner.width -
  // 1` below from going negative.
  if (inner.is_empty()) return;

  // With an 80-column area starting at 0, both cases give column 79: a nested page gives up its
  // last text column, while a framed one uses the right border.
  const Rect column = nested ? Rect{static_cast<std::uint16_t>(inner.x + inner.width - 1), inner.y, 1, inner.height}
                             : Rect{static_cast<std::uint16_t>(inner.x + inner.width), inner.y, 1, inner.height};
  view_contract::draw_page(buf, inner, lines, page, Style{}.with_bg(kPanel), column, fg(kBorder));
}

}  // namespace kavro::apps::plots::detail_page
