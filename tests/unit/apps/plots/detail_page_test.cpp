/*
 * Draws a plot's detail page into an off-screen buffer and checks the text, colours, title and
 * scrolling that result. Each test fills a `DetailPage` by hand and calls `detail_page::draw`,
 * which also writes to the page: it builds `cache_lines` and updates the line count, page height
 * and scroll. Body text is read from those cached lines, while title and footer are read from the
 * buffer's rows. The cache is reused at an unchanged width, so a test that changes body fields
 * directly after a draw has to reset it first.
 */
#include "apps/plots/detail_page.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/comments/thread.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/buffer.hpp"
#include "support/screen.hpp"

namespace kavro::apps::plots {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;
namespace json = platform::json;

using kavro::test::rows_of;

// The page lines as text, whatever the box shows of them.
std::vector<std::string> page_lines(DetailPage& page, std::uint16_t width) {
  // The buffer is only needed to make `draw` run; the text comes from the cache that it fills.
  // Calling this twice at one width without a reset gives the old lines again.
  Buffer buf(Rect{0, 0, width, 200});
  detail_page::draw(buf, buf.area(), page, false);
  std::vector<std::string> out;
  for (const auto& line : *page.cache_lines) {
    // A line can be split into several spans where its style changes, so they are joined first.
    // Trailing blanks are then cut, but leading ones stay, which is why expected headings begin
    // with a space.
    std::string text;
    for (const auto& span : line.spans) text += span.content;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(text);
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, std::string_view want) {
  return std::ranges::find(lines, want) != lines.end();
}

// Returns `lines.size()` when the line is missing, so callers must check the result against the
// size before they index with it.
std::size_t index_of(const std::vector<std::string>& lines, std::string_view want) {
  return static_cast<std::size_t>(std::ranges::find(lines, want) - lines.begin());
}

// The loading flags are left at their defaults, under which both content and conversations count
// as still loading. Tests that want a finished half clear its flag themselves.
DetailPage plot_page() {
  DetailPage page;
  page.resource.kind = services::resource_catalog::Kind::Plot;
  page.resource.owner = "demo";
  page.resource.id = "sales";
  page.resource.name = "Sales";
  return page;
}

// The reply is long enough to wrap differently as the width changes, which the width test depends
// on. The two authors differ, so one can be the reader and the other not.
json::Value thread() {
  return json::Value::parse(R"([{"message": "Is March in?", "num_comments": 1, "creator": {"username": "ada"},
    "comments": [{"message": "Yes, through the 31st of the month and a long tail of words to wrap somewhere",
                  "creator": {"username": "demo"}}]}])");
}

// The renderer's own lines at a width, escape sequences dropped.
std::vector<std::string> thread_at(const json::Value& topics, std::string_view viewer, std::size_t width) {
  const common::comments::VariableMap none;
  // The expected text comes from the same renderer that lays out threads, so comparing with it
  // checks the width, the reader and the placement the page chooses, not the layout of a thread
  // itself.
  const std::string text = common::comments::render_thread_lines(topics, viewer, none, common::kPlainPalette, width);
  std::vector<std::string> out;
  for (const auto& line : platform::tui::Text(text).lines) {
    std::string t;
    for (const auto& span : line.spans) t += span.content;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out.push_back(t);
  }
  return out;
}

TEST(DetailPage, ConversationStates) {
  DetailPage page = plot_page();
  auto lines = page_lines(page, 60);
  EXPECT_TRUE(has_line(lines, " CONVERSATIONS (0)")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_line(lines, "Loading conversations…"));

  page.set_topics_error("Could not load conversations for @demo/sales: plot was not returned");
  lines = page_lines(page, 60);
  // The error appears without a cache reset, so `set_topics_error` makes the next draw rebuild the
  // lines.
  EXPECT_TRUE(has_line(lines, "Could not load conversations for @demo/sales: plot was not returned"));
  EXPECT_FALSE(has_line(lines, "Loading conversations…"));

  page.topics_error.reset();
  page.topics = thread();
  page.topics_user = "demo";
  // The fields above were set directly, and the width stays at 60, so without this the next draw
  // would show the error lines again.
  page.cache_lines.reset();
  lines = page_lines(page, 60);
  const std::size_t heading = index_of(lines, " CONVERSATIONS (1)");
  ASSERT_LT(heading, lines.size());
  // The thread's lines follow the heading as the renderer lays them out (width 56),
  // its colours turned into styles rather than left as escape sequences.
  const auto want = thread_at(page.topics, "demo", 56);
  ASSERT_LT(heading + want.size(), lines.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[heading + 1 + i], want[i]) << i;
  for (const auto& line : lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(DetailPage, ThreadWidthIsClampedTo20And120) {
  const json::Value topics = thread();
  // The thread gets the page width less 4, held between 20 and 120: 40 gives 36, 21 would give 17
  // and is raised to 20, and 200 would give 196 and is cut to 120. Widths 24 and 124 land exactly
  // on the limits.
  for (const auto& [page_width, thread_width] :
       std::vector<std::pair<std::uint16_t, std::size_t>>{{21, 20}, {24, 20}, {40, 36}, {124, 120}, {200, 120}}) {
    DetailPage page = plot_page();
    page.topics = topics;
    page.topics_loading = false;
    const auto lines = page_lines(page, page_width);
    const std::size_t heading = index_of(lines, " CONVERSATIONS (1)");
    ASSERT_LT(heading, lines.size()) << page_width;
    // The page's reader was left unset, so the expected thread is rendered for an empty name.
    const auto want = thread_at(topics, "", thread_width);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[heading + 1 + i], want[i]) << page_width << " " << i;
  }
}

TEST(DetailPage, ConversationsColouredForTheReader) {
  DetailPage page = plot_page();
  page.topics = thread();
  page.topics_user = "demo";
  page.topics_loading = false;
  Buffer buf(Rect{0, 0, 80, 40});
  detail_page::draw(buf, buf.area(), page, false);
  // The reader's name in the palette's yellow, another author's in cyan.
  std::optional<platform::tui::Style> own, other;
  for (const auto& line : *page.cache_lines) {
    for (const auto& span : line.spans) {
      // The match is on the whole span, so this also needs the name to be a span of its own, apart
      // from the text around it.
      if (span.content == "@demo") own = span.style;
      if (span.content == "@ada") other = span.style;
    }
  }
  ASSERT_TRUE(own && other);
  EXPECT_EQ(own->fg, platform::tui::Color::LightYellow);
  EXPECT_EQ(other->fg, platform::tui::Color::LightCyan);
}

TEST(DetailPage, FactsContentAndSections) {
  DetailPage page = plot_page();
  page.resource.name = "  ";
  page.resource.share_types = {"user_group"};
  page.resource.summary = "  ";
  page.resource.description = "A *short* description.";
  auto lines = page_lines(page, 60);
  // The blank name falls back to the id, and a non-empty list of share types is enough for SHARED.
  // The blank summary is left out together with its heading.
  EXPECT_EQ(lines[0], " sales  SHARED");
  EXPECT_TRUE(has_line(lines, "  Loading ANSI plot…"));
  EXPECT_FALSE(has_line(lines, " SUMMARY"));
  const std::size_t description = index_of(lines, " DESCRIPTION");
  ASSERT_LT(description, lines.size());
  EXPECT_EQ(lines[description - 1], "");
  // The emphasis marks are gone: the description is rendered as Markdown, not copied.
  EXPECT_EQ(lines[description + 1], "A short description.");

  page.content_loading = false;
  page.cache_lines.reset();
  page.resource.is_public = true;
  lines = page_lines(page, 60);
  // The share types are still set, so being public takes precedence over being shared.
  EXPECT_EQ(lines[0], " sales  PUBLIC");
  EXPECT_TRUE(has_line(lines, "  The plot returned no ANSI content"));
}

TEST(DetailPage, TitleSpinsWhileEitherHalfLoadsAndShowsTheBareIdWithoutOwner) {
  DetailPage page = plot_page();
  page.content_loading = false;
  Buffer buf(Rect{0, 0, 60, 12});
  detail_page::draw(buf, buf.area(), page, false);
  EXPECT_NE(rows_of(buf)[0].find(" PLOT PAGE @demo/sales  "), std::string::npos) << rows_of(buf)[0];
  EXPECT_NE(rows_of(buf)[0].find("LOADING"), std::string::npos) << rows_of(buf)[0];
  page.topics_loading = false;
  page.resource.owner.clear();
  Buffer done(Rect{0, 0, 60, 12});
  // No cache reset is needed: the title is not among the cached lines, and it follows the page's
  // current fields on each draw. The fresh buffer rules out text left from the first draw.
  detail_page::draw(done, done.area(), page, false);
  EXPECT_NE(rows_of(done)[0].find(" PLOT PAGE sales  "), std::string::npos) << rows_of(done)[0];
  EXPECT_EQ(rows_of(done)[0].find("LOADING"), std::string::npos) << rows_of(done)[0];
}

TEST(DetailPage, CacheKeptPerWidthAndScrollClamped) {
  DetailPage page = plot_page();
  page.topics_loading = false;
  page.content_loading = false;
  for (int i = 0; i < 100; ++i) page.content.lines.emplace_back(std::to_string(i));
  Buffer buf(Rect{0, 0, 60, 22});
  detail_page::draw(buf, buf.area(), page, false);
  const auto built_at = page.cache_time;
  const std::size_t total = page.total_lines;
  // The box's top and bottom rows take 2 of the 22, leaving 20 for lines.
  EXPECT_EQ(page.page_height, 20u);
  // One past the last line, so the draw has to pull it back to the last full page, `total - 20`.
  page.scroll = total;
  detail_page::draw(buf, buf.area(), page, false);
  EXPECT_EQ(page.cache_time, built_at);  // unchanged page, same width: the cached lines
  EXPECT_EQ(page.scroll, total - 20);
  // The footer counts from one. With a total of 110 the scroll is 90, and the bottom row shows
  // 91–110/110.
  EXPECT_NE(rows_of(buf)[21].find(fmt::format("{}–{}/{}", total - 19, total, total)), std::string::npos) << rows_of(buf)[21];
  Buffer wider(Rect{0, 0, 70, 22});
  detail_page::draw(wider, wider.area(), page, false);
  // 70 columns less the two side borders.
  EXPECT_EQ(page.cache_width, 68u);  // a new width builds the lines again
}

}  // namespace
}  // namespace kavro::apps::plots
