// One transcript item as lines: the gutter, word wrapping, the chip strip, the call
// section, visualisations and attachment lines.
#include "apps/assistant/message_render.hpp"

#include <gtest/gtest.h>

#include "apps/assistant/call_section.hpp"
#include "apps/assistant/chips.hpp"
#include "apps/assistant/fixed_time.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Line;
using namespace std::chrono_literals;

std::string text_of(const Line& line) {
  std::string out;
  for (const auto& s : line.spans) out += s.content;
  return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(text_of(l));
  return out;
}

using testing::kNow;

// Markdown is off so that text takes the plain word wrap the expected lines are written for.
RenderOptions options(std::uint16_t width, std::string user = "ada") {
  RenderOptions o;
  o.width = width;
  o.username = std::move(user);
  o.markdown = false;
  return o;
}

// A question the service has (reported back), so it shows its tick.
TranscriptItem user_item(std::string text) {
  TranscriptItem item;
  item.fragments.push_back(TextFragment{"f", std::move(text)});
  item.created_at = kNow;
  item.confirmed = true;
  return item;
}

TEST(AssistantRenderer, WrapWords) {
  // Width 0 still gives one empty line, so a caller gets a line to draw. A word wider than the
  // line is cut into pieces, and the next word does not join the last piece: "ij x" would fit into
  // 4 columns, yet "x" starts a new line. Width is counted in columns, not bytes, as the accented
  // words show.
  struct Case {
    std::string line;
    std::size_t width;
    std::vector<std::string> out;
  } cases[] = {
      {"", 5, {""}},
      {"abc", 0, {""}},
      {"aa bb cc", 5, {"aa bb", "cc"}},
      {"abcdefghij x", 4, {"abcd", "efgh", "ij", "x"}},
      {"  spaced   out ", 20, {"spaced out"}},
      {"   ", 3, {""}},
      {"ééé ééé", 3, {"ééé", "ééé"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_words(c.line, c.width), c.out) << c.line;
}

TEST(AssistantRenderer, GutterAndNameColumn) {
  // The column holds the wider of the user's name with its "+" and "@veltrin", which is 8 wide:
  // "+ada" needs 4 and gets 8, "+abcdefghij" needs 11.
  EXPECT_EQ(name_column("ada"), 8u);
  EXPECT_EQ(name_column("abcdefghij"), 11u);
  // The gutter for "ada" takes 24 columns, the 20 blanks and 4 columns of separator seen on the
  // continuation line below, so 80 leaves 56. At a width of 20 the result stops at 0 instead of
  // wrapping below it.
  EXPECT_EQ(text_width("ada", 80), 56u);
  EXPECT_EQ(text_width("ada", 20), 0u);

  // The trailing newline makes a second line, which has the gutter but neither name nor tick.
  auto rendered = render_message(user_item("hi\n"), options(80), kNow);
  ASSERT_EQ(rendered.lines.size(), 2u);
  const std::string first = text_of(rendered.lines[0]);
  EXPECT_NE(first.find("     +ada ✓ │ hi"), std::string::npos) << first;
  EXPECT_EQ(text_of(rendered.lines[1]), std::string(20, ' ') + "  │ ");
  // Span 4 is the status cell, with the tick here and the spinner frame for a streaming reply. The
  // checks below find it by this index, so a change in how the gutter is split into spans has to
  // be followed here.
  EXPECT_EQ(rendered.lines[0].spans.size(), 8u);
  EXPECT_EQ(rendered.lines[0].spans[4].content, "✓ ");

  TranscriptItem reply;
  reply.is_assistant = true;
  reply.is_streaming = true;
  // The spinner frame follows from the age of the reply, 170 ms here. A start time after now, as
  // set further down, has no usable age and gives a fixed full cell.
  reply.started_at = kNow - 170ms;
  auto streaming = render_message(reply, options(80, "abcdefghij"), kNow);
  // A reply without fragments still gets a line while it streams, which gives the spinner a place.
  // Once streaming ends, the same item gives no lines.
  ASSERT_EQ(streaming.lines.size(), 1u);
  EXPECT_NE(text_of(streaming.lines[0]).find("   @veltrin ⠸ │ "), std::string::npos);
  reply.started_at = kNow + 1s;
  EXPECT_EQ(render_message(reply, options(80), kNow).lines[0].spans[4].content, "⠿ ");
  reply.is_streaming = false;
  EXPECT_TRUE(render_message(reply, options(80), kNow).lines.empty());

  auto tabs = render_message(user_item("a\tb"), options(80), kNow);
  // The tab is cleaned to spaces, which the word wrap then reads as one gap.
  EXPECT_NE(text_of(tabs.lines[0]).find("│ a b"), std::string::npos);
  // The gutter alone is wider than 20, so the text width is 0 and the wrap returns its single
  // empty line.
  auto narrow = render_message(user_item("some words"), options(20), kNow);
  ASSERT_EQ(narrow.lines.size(), 1u);
  auto empty_text = render_message(user_item(""), options(80), kNow);
  EXPECT_EQ(empty_text.lines.size(), 1u);
}

TEST(AssistantRenderer, ChipsVisualisationsAndAttachments) {
  TranscriptItem item;
  item.is_assistant = true;
  // The two calls stand on either side of "after", yet both chips are expected in one strip at the
  // place of the first call.
  item.fragments.push_back(TextFragment{"t1", "before"});
  ToolCallFragment call;
  call.id = "c1";
  call.name = "search";
  call.status = CallStatus::Succeeded;
  item.fragments.push_back(call);
  item.fragments.push_back(TextFragment{"t2", "after"});
  CodeExecutionFragment code;
  code.id = "c2";
  code.code = "print(1)";
  code.status = CallStatus::Failed;
  item.fragments.push_back(code);
  // The optional content has three states: none means still loading, an empty string means it came
  // back empty, and text is laid out line by line.
  item.fragments.push_back(VisualizationFragment{"v1", "ref-1", std::nullopt});
  item.fragments.push_back(VisualizationFragment{"v2", "ref-2", std::string()});
  item.fragments.push_back(VisualizationFragment{"v3", "ref-3", std::string("\x1b[31mred\x1b[0m\nplain")});
  auto o = options(80);
  o.expanded_tool_call = "nope";
  auto r = render_message(item, o, kNow);
  auto lines = texts(r.lines);
  ASSERT_TRUE(r.has_chips);
  EXPECT_EQ(r.chip_lines, (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_NE(lines[0].find("before"), std::string::npos);
  EXPECT_NE(lines[1].find("▍ [✓ search] [✗ Python]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("after"), std::string::npos);
  EXPECT_NE(lines[3].find("Loading visualization: ref-1 ..."), std::string::npos);
  EXPECT_NE(lines[5].find("⚠ Visualization ref-2 returned empty content"), std::string::npos);
  EXPECT_NE(lines[7].find("red"), std::string::npos);
  EXPECT_NE(lines[8].find("plain"), std::string::npos);
  EXPECT_EQ(lines.size(), 10u);  // no call section for an id the item lacks

  TranscriptItem files = user_item("");
  // The empty text fragment would give a line of its own, so it is removed to leave just the
  // attachment lines.
  files.fragments.clear();
  files.attachments = {{"a.txt", "a.txt"}, {"b", "b"}};
  // The count covers all three images, while each type is named once and an empty type is written
  // as "image".
  files.images = {{"image/png", "x"}, {"", "y"}, {"image/png", "z"}};
  auto f = texts(render_message(files, options(80), kNow).lines);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], std::string(20, ' ') + "  │ Files: @a.txt, @b");
  EXPECT_EQ(f[1], std::string(20, ' ') + "  │ Image attachments (3): image/png, image");
}

TEST(AssistantChips, StripLayouts) {
  CallStatus ok = CallStatus::Succeeded;
  CallStatus pending = CallStatus::Pending;
  std::optional<std::string> none;
  // The chip keeps the addresses of the status and of the empty output, so both have to be
  // variables that outlive it. A temporary status would leave a dangling pointer.
  auto chip = [&](std::string label, const CallStatus& s, std::string_view id) {
    ToolChip c;
    c.label = std::move(label);
    c.id = id;
    c.status = &s;
    c.started_at = kNow;
    c.name = "x";
    c.output = &none;
    return c;
  };
  auto strip = [&](std::vector<ToolChip> chips, std::size_t w, std::optional<std::string> sel = std::nullopt) {
    return texts(render_tool_strip(chips, sel, w, platform::tui::Color::Cyan, kNow));
  };
  // The frame takes 5 columns, so a width of 5 leaves no room for the label.
  EXPECT_EQ(strip({chip("abc", ok, "a")}, 5), (std::vector<std::string>{" [✓ ]"}));
  // The chips are 8 and 6 columns wide and do not fit into 10 together. Each gets its own row,
  // padded to the full width.
  EXPECT_EQ(strip({chip("abc", ok, "a"), chip("d", ok, "b")}, 10), (std::vector<std::string>{" [✓ abc]  ", " [✓ d]    "}));
  // 12 less the 5 of the frame leaves 7 columns: six characters and the ellipsis.
  EXPECT_EQ(strip({chip("a-very-long-label", ok, "a")}, 12), (std::vector<std::string>{" [✓ a-very…]"}));
  // Below 5 columns the brackets go, and the two chips come down to one line with a single mark.
  EXPECT_EQ(strip({chip("abc", ok, "a"), chip("d", ok, "b")}, 4, "b"), (std::vector<std::string>{" ✓  "}));
  EXPECT_EQ(strip({chip("abc", ok, "a")}, 1), (std::vector<std::string>{" "}));
  EXPECT_TRUE(strip({}, 10).empty());
  // Progress: just started, one filled cell; long after, all but one.
  auto started = strip({chip("", pending, "a")}, 4 + 10 + 5);
  EXPECT_NE(started[0].find("█░░░░░░░░░"), std::string::npos) << started[0];
  ToolChip old = chip("", pending, "a");
  // Even after ten minutes one cell stays empty, because the call is still pending.
  old.started_at = kNow - 600s;
  EXPECT_NE(texts(render_tool_strip({old}, std::nullopt, 19, platform::tui::Color::Cyan, kNow))[0].find("█████████░"),
            std::string::npos);
  // From 4 to 5 there is one column to fill, and it stays an empty cell even at 1.0.
  EXPECT_EQ(text_of(finish_strip_line({}, 4, 5, 1.0)), "░");
  ToolChip future = chip("", pending, "a");
  // A start time after now is drawn like a call that has just started.
  future.started_at = kNow + 10s;
  EXPECT_NE(texts(render_tool_strip({future}, std::nullopt, 19, platform::tui::Color::Cyan, kNow))[0].find("█░░"),
            std::string::npos);

  // The limit includes the ellipsis, so 4 columns keep three letters.
  EXPECT_EQ(truncate_to_width("abcdef", 4), "abc…");
  EXPECT_EQ(truncate_to_width("abc", 3), "abc");
  EXPECT_EQ(truncate_to_width("abc", 0), "");
  // These characters are two columns wide. One and the ellipsis make 3; a second would make 5, so
  // the result stays a column short of the limit.
  EXPECT_EQ(truncate_to_width("日本語", 4), "日…");
}

TEST(AssistantCallSection, BoxesAndResponses) {
  // Below 7 columns there is no box and the response is left out as well, leaving the bare request
  // lines.
  auto narrow = texts(render_call_section("a\nb\n", "python", std::string("out"), true, true, 6));
  EXPECT_EQ(narrow, (std::vector<std::string>{"a", "b"}));

  // The narrowest box: borders and their blanks take 4 of the 7 columns, which leaves 3 for text.
  auto seven = texts(render_call_section("abcdef", std::nullopt, std::nullopt, false, true, 7));
  EXPECT_EQ(seven[0], "│ abc │");
  EXPECT_EQ(seven.back(), "└─────┘");

  auto empty = texts(render_call_section("", std::nullopt, std::nullopt, false, true, 30));
  // Of 30 columns 26 are inside the box, and the notice fills 16 of them.
  EXPECT_EQ(empty[0], "│ Receiving input…" + std::string(26 - 16, ' ') + " │");
  EXPECT_EQ(empty.size(), 3u);  // request, blank line, border: nothing ran yet

  auto done = texts(render_call_section("x", std::nullopt, std::string("  \n "), true, true, 20));
  EXPECT_EQ(done[2], "├─┤ Response ├─────┤");  // exactly 20 wide
  EXPECT_EQ(done[3], "│ (no output)      │");
  // With the fifth argument false an existing response is left out, and the box has the same three
  // lines as one that has none.
  auto hidden = texts(render_call_section("x", std::nullopt, std::string("ok"), true, false, 20));
  EXPECT_EQ(hidden.size(), 3u);
  auto plain = texts(render_call_section("x", std::nullopt, std::string("ok"), true, true, 20));
  EXPECT_EQ(plain[3], "│ ok               │");
  // No language is given, so the highlighting has to come from the text itself, in spite of its
  // leading blanks.
  auto json = render_call_section("x", std::nullopt, std::string("  {\"a\": 1}"), true, true, 20);
  EXPECT_GT(json[3].spans.size(), 3u);  // highlighted in pieces

  // A last blank highlighted line goes; a request of spaces gives no request line.
  EXPECT_EQ(highlight_block("a\n\n", std::nullopt, 5).size(), 1u);
  EXPECT_EQ(highlight_block("   ", std::nullopt, 5).size(), 0u);
  EXPECT_EQ(text_of(highlight_block("abcdefgh", "json", 5)[0]), "abcde");
  // Escape sequences never reach the lines.
  auto escaped = texts(render_call_section("\x1b[2Jrm", std::nullopt, std::string("\x1b]0;t\x07ok"), true, true, 20));
  for (const auto& l : escaped) EXPECT_EQ(l.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kavro::apps::assistant
