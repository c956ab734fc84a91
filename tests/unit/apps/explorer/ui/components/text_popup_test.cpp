/*
 * Checks the scrollable text popup and the functions that build its contents. The popup tests draw
 * into an in-memory buffer, compare its rows, and read back what render() left in the popup, such
 * as the clamped offset and the scrollbar sizes. Key handling works from that state, so a popup is
 * drawn before keys are sent to it. The builder tests need no screen: they compare the joined text
 * of each line and look at styles span by span.
 */
#include "apps/explorer/ui/components/text_popup.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/worker/config.hpp"
#include "platform/tui/buffer.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::ui::components {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
using Lines = std::vector<std::string>;

// The key tests depend on the bindings that an unfilled config gives. The static loads them once
// and keeps them alive for the returned reference.
const apps::explorer::worker::bindings::ExplorerBindings& table() {
  static const auto loaded = apps::explorer::worker::config::load_app_config(services::config::ConfigFile{}).value();
  return loaded;
}

std::string text_of(const tui::Line& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.content;
  return out;
}

std::vector<tui::Line> numbered(int count) {
  std::vector<tui::Line> lines;
  for (int i = 1; i <= count; ++i) lines.emplace_back("line " + std::to_string(i));
  return lines;
}

// The popup is passed by non-const reference because render() writes the clamped offset and
// scrollbar sizes back into it. The buffer is new on each call, so no cell of an earlier draw
// remains.
Lines draw(TextPopup& popup, tui::Rect area, std::string_view title, std::vector<tui::Line> lines) {
  tui::Buffer buf(area);
  tui::Frame frame(buf, area);
  popup.render(frame, area, title, std::move(lines));
  return tui::to_styled_lines(buf);
}

tui::Event press(std::string_view spec) {
  const auto chord = common::key_sequence::parse_key_spec(spec).value().front();
  return key(chord.code, chord.modifiers);
}

TEST(ExplorerTextPopup, ScrollStateAndClamp) {
  TextPopup popup;
  // Far past the end on purpose: 10 rows minus 2 border rows show 8 of the 30 lines, so render()
  // pulls 99 back to 30 - 8 = 22. The scrollbar counts offsets rather than lines, 0 to 22, hence
  // 23.
  popup.pager.scroll = 99;
  draw(popup, {0, 0, 30, 10}, "T", numbered(30));
  EXPECT_EQ(popup.largest_offset(), 22u);
  EXPECT_EQ(popup.pager.scroll, 22u);
  EXPECT_EQ(popup.scrollbar.content_length, 23u);
  EXPECT_EQ(popup.scrollbar.viewport_content_length, 8u);

  // One row leaves nothing inside the borders; with a viewport of 0 the largest offset is 3 - 0 =
  // 3, the whole line count.
  draw(popup, {0, 0, 30, 1}, "T", numbered(3));
  EXPECT_EQ(popup.largest_offset(), 3u);
}

TEST(ExplorerTextPopup, DrawsSmallWithScrollbarAndSearchCaption) {
  TextPopup popup;
  popup.pager.scroll = 1;
  EXPECT_EQ(draw(popup, {0, 0, 16, 5}, "Help", numbered(6)),
            (Lines{
                "┌Help──────────┐",
                "│line 2        │",
                "│line 3        {fg=#6482aa}█",
                "│line 4        │",
                "└──────────────┘",
            }));
  popup.search = "";
  EXPECT_EQ(draw(popup, {0, 0, 16, 5}, "Help", numbered(6))[4], "└┤ {fg=darkgray}/{} ├─────────┘");
  // One line of six matches, so the offset of 1 set above falls back to 0 and the scrollbar thumb
  // fills all three rows.
  popup.search = "LINE 1";  // case folds; "line 1" only
  EXPECT_EQ(draw(popup, {0, 0, 16, 5}, "Help", numbered(6)),
            (Lines{
                "┌Help──────────┐",
                "│line 1        {fg=#6482aa}█",
                "│              {fg=#6482aa}█",
                "│              {fg=#6482aa}█",
                "└┤ {fg=darkgray}/{fg=cyan}LINE 1{} ├───┘",
            }));
}

TEST(ExplorerTextPopup, HelpLinesUnderSearch) {
  TextPopup popup;
  popup.search = "content";
  draw(popup, {0, 0, 60, 40}, "Help", help_lines(table().bindings));
  tui::Buffer buf({0, 0, 60, 40});
  tui::Frame frame(buf, buf.area());
  popup.render(frame, buf.area(), "Help", help_lines(table().bindings));
  const Lines rows = tui::to_lines(buf);
  int shown = 0;
  for (std::size_t y = 1; y + 1 < rows.size(); ++y) {
    const std::string& row = rows[y];
    if (row.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) continue;
    ++shown;
    EXPECT_NE(row.find("content::"), std::string::npos) << row;
  }
  // Without this count, a search that hides every line would pass the loop above.
  EXPECT_GE(shown, 3);

  const auto all = help_lines(table().bindings);
  EXPECT_EQ(text_of(all[0]), "kavro v1.0.1");
  EXPECT_EQ(text_of(all[4]), "Mode: Global");
  EXPECT_EQ(all[4].spans[1].style, tui::Style::of_fg(tui::Color::Blue).bold());
  EXPECT_EQ(text_of(all[5]), "Q                   quit");
}

TEST(ExplorerTextPopup, SearchKeysAndScrollKeys) {
  TextPopup popup;
  // No redraw follows, so the steps rest on this 10-row draw: a page is 8 rows (1 to 9) and Ctrl-D
  // half of that (9 to 13).
  draw(popup, {0, 0, 30, 10}, "T", numbered(30));
  ASSERT_EQ(popup.largest_offset(), 22u);
  // In search, nullopt means no search and "" one that is open but empty. used is false where the
  // popup leaves the event to its caller.
  struct Step {
    tui::Event event;
    bool used;
    std::optional<std::string> search;
    std::size_t offset;
  };
  const Step steps[] = {
      {press("<Down>"), true, std::nullopt, 1},
      {press("<PageDown>"), true, std::nullopt, 9},
      {press("<C-d>"), true, std::nullopt, 13},
      {press("<C-u>"), true, std::nullopt, 9},
      {press("<PageUp>"), true, std::nullopt, 1},
      {press("<Up>"), true, std::nullopt, 0},
      {press("<Up>"), true, std::nullopt, 0},
      {press("<F5>"), false, std::nullopt, 0},  // restart: for the common dispatch
      {press("q"), false, std::nullopt, 0},
      {press("<End>"), false, std::nullopt, 0},  // first and last are the view contract's
      {press("/"), true, "", 0},
      {press("a"), true, "a", 0},
      {press("<Down>"), true, "a", 0},
      {press("<C-x>"), true, "a", 0},
      {press("<Return>"), true, "a", 0},
      {press("q"), true, "aq", 0},
      {tui::Paste{"b\tc"}, true, "aqbc", 0},
      {press("<Backspace>"), true, "aqb", 0},
      {press("<Esc>"), true, std::nullopt, 0},
      {press("/"), true, "", 0},
      {press("x"), true, "x", 0},
      {press("<Backspace>"), true, std::nullopt, 0},
      {press("<Esc>"), false, std::nullopt, 0},
  };
  int i = 0;
  // One popup runs through the steps, so each expectation includes the effect of the earlier ones.
  // With a search open, q is typed and Down leaves the offset alone. A pasted tab is dropped, and
  // Backspace on the last character closes the search instead of leaving it empty.
  for (const Step& s : steps) {
    EXPECT_EQ(popup.handle_key(table().bindings, s.event), s.used) << "step " << i;
    EXPECT_EQ(popup.search, s.search) << "step " << i;
    EXPECT_EQ(popup.pager.scroll, s.offset) << "step " << i;
    ++i;
  }
}

TEST(ExplorerTextPopup, HeaderSectionQuotesAndMasks) {
  // The third field marks a sensitive value. Names that match without regard to case are grouped
  // at the place of the first one, each in its own spelling, so the fourth entry is listed second.
  platform::http::Headers headers{
      {"Content-Type", "application/json", false},
      {"Authorization", "Bearer s3cr3t-token", true},
      {"X-Odd", "a\"b\x01", false},
      {"content-type", "text/plain", false},
      {"Cookie", "x\x7f", true},
      {"Authorization", "Bearer ", true},
      {"X-Key", "s3cr3t", true},
  };
  const auto lines = header_section("Request headers:", headers);
  Lines texts;
  for (const auto& line : lines) texts.push_back(text_of(line));
  // A masked value keeps its auth scheme: "Bearer " stays in front of the mask, and with no token
  // after it there is nothing to mask. Values that are not sensitive are quoted and escaped, so
  // byte 1 reads \x1.
  EXPECT_EQ(texts, (Lines{
                       "Request headers:",
                       " - Content-Type: \"application/json\"",
                       " - content-type: \"text/plain\"",
                       " - Authorization: Bearer <redacted>",
                       " - Authorization: Bearer ",
                       " - X-Odd: \"a\\\"b\\x1\"",
                       " - Cookie: ",
                       " - X-Key: <redacted>",
                   }));
  EXPECT_EQ(lines[3].spans[1].style, tui::Style::of_fg(tui::Color::DarkGray));
  EXPECT_EQ(lines[1].spans[1].style, tui::Style{});
}

TEST(ExplorerTextPopup, BodyLines) {
  Lines texts;
  for (const auto& line : body_lines("a\nb\n")) texts.push_back(text_of(line));
  // A trailing newline opens one more, empty line, and an empty body still gives one line rather
  // than none.
  EXPECT_EQ(texts, (Lines{"a", "b", ""}));
  EXPECT_EQ(body_lines("").size(), 1u);
}

TEST(ExplorerTextPopup, RequestDetails) {
  using namespace std::chrono;
  apps::explorer::worker::api::RequestLogItem item;
  item.method = "GET";
  item.url = "http://127.0.0.1:9/v1/users/ann";
  item.request_headers.add("Authorization", "Bearer abc", true);
  item.start = sys_days{2026y / 12 / 14} + 10h + 20min + 30s + 250ms;

  auto texts = [](const std::vector<tui::Line>& lines) {
    Lines out;
    for (const auto& line : lines) out.push_back(text_of(line));
    return out;
  };
  // Without a stop time the duration runs to the time passed in, 1500 ms after the start. The
  // start's 250 ms are dropped from the Time row, and there is no body heading without a response.
  const auto pending = request_details_lines(item, true, item.start + 1500ms);
  EXPECT_EQ(texts(pending), (Lines{
                                "URL:       GET http://127.0.0.1:9/v1/users/ann",
                                "Status:    pending",
                                "Duration:  1500ms",
                                "Time:      2026-12-14 10:20:30",
                                "",
                                "Request headers:",
                                " - Authorization: Bearer <redacted>",
                                "",
                                "Response headers:",
                            }));
  EXPECT_EQ(pending[0].spans[1].style, tui::Style::of_fg(tui::Color::Green));

  struct Case {
    std::uint16_t status;
    std::string text;
    tui::Color color;
  };
  const Case cases[] = {
      {204, "204 No Content", tui::Color::Green},
      {301, "301 Moved Permanently", tui::Color::Blue},
      {428, "428 Precondition Required", tui::Color::Red},
      {599, "599 <unknown status code>", tui::Color::Red},
  };
  for (const Case& c : cases) {
    // The item is reused and each round replaces its response. The time passed below equals the
    // start, so 42ms can only come from stop - start.
    item.response = apps::explorer::worker::api::ApiResponse{c.status, {{"Content-Type", "text/plain", false}}, "a\nb"};
    item.stop = item.start + 42ms;
    const auto lines = request_details_lines(item, false, item.start);
    EXPECT_EQ(text_of(lines[1]), "Status:    " + c.text);
    EXPECT_EQ(lines[1].spans[1].style, tui::Style::of_fg(c.color)) << c.status;
    EXPECT_EQ(text_of(lines[2]), "Duration:  42ms");
    const Lines all = texts(lines);
    EXPECT_EQ(Lines(all.end() - 6, all.end()),
              (Lines{"Response headers:", " - Content-Type: \"text/plain\"", "", "Response body:", "a", "b"}));
  }
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::components
