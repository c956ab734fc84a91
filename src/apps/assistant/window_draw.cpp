/*
 * Paints the assistant window into a cell buffer. render_window divides the area into logs,
 * transcript and status row, then dims everything and lays the picker, the tool call box and the
 * closed notice on top, in that order. render_input_line is a separate entry point that draws the
 * prompt, the text with its cursor and the file popup. Drawing is not read-only: it stores scroll
 * offsets and heights back into the state and the overlay, and drives the tool content cache.
 */
#include "apps/assistant/window_draw.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "apps/assistant/context_panel.hpp"
#include "common/ui/dim.hpp"
#include "common/ui/highlight.hpp"
#include "common/ui/sanitize.hpp"
#include "common/ui/text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

namespace tui = platform::tui;
using tui::Block;
using tui::Buffer;
using tui::Color;
namespace palette = view_contract::palette;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;


// At 4 rows the status line takes one and leaves 3 to the transcript.
constexpr std::uint16_t kStatusRowMinHeight = 4;

// Subtraction that stops at 0. Plain 16-bit arithmetic would turn 1 - 2 into 65535 and give a tiny
// window huge rectangles.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }

// Shows the newest entries that fit, oldest of them at the top. One row goes to the title and one
// to the bottom border: a height of 10 leaves 8 rows, and with 100 entries those are 92 to 99.
void render_logs(Buffer& buf, Rect area, const AssistantState& state) {
  Block block;
  block.borders = tui::borders::BOTTOM;
  block.title(Line(" Logs "));
  tui::render(block, area, buf);
  const Rect inner{area.x, static_cast<std::uint16_t>(area.y + std::min<std::uint16_t>(area.height, 1)), area.width,
                   sub(area.height, 2)};
  const std::size_t n = std::min<std::size_t>(inner.height, state.log.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& entry = state.log[state.log.size() - n + i];
    Line line(std::vector<Span>{Span(common::ui::sanitize_line(entry.time) + " ", Style{}.with_fg(Color::DarkGray)),
                                Span(common::ui::sanitize_line(entry.text))});
    tui::render_line(line, Rect{inner.x, static_cast<std::uint16_t>(inner.y + i), inner.width, 1}, buf);
  }
}

// The box takes 60 percent of the area, so 100 by 30 gives 60 by 18. Each conversation fills two
// lines, a title and a grey detail line.
void render_picker(Buffer& buf, Rect area, const AssistantState& state, double now_ms) {
  std::uint16_t w = std::max<std::uint16_t>(static_cast<std::uint16_t>(area.width * 60 / 100), 20);
  std::uint16_t h = std::max<std::uint16_t>(static_cast<std::uint16_t>(area.height * 60 / 100), 3);
  // The minimums of 20 and 3 may exceed a small area, so the limit to the area has to come after
  // them.
  w = std::min(w, area.width);
  h = std::min(h, area.height);
  const Rect rect = centred(area, w, h);
  tui::render(tui::Clear{}, rect, buf);
  tui::List list;
  Block block = Block::bordered();
  block.title(Line(fmt::format("Conversations ({}) — Enter to open · Esc to cancel", state.conversation_list.size())));
  list.block = block;
  tui::ListState list_state;
  if (state.conversation_list.empty()) {
    list.items.emplace_back("No conversations yet");
  } else {
    for (const auto& s : state.conversation_list) {
      std::string title = common::ui::sanitize_line(s.title);
      // The 6 columns are the two borders, the highlight symbol "> " and the two-character mark in
      // front of the title.
      title = common::ui::truncate_chars(title, w > 6 ? w - 6 : 0);
      Line first(std::vector<Span>{Span(s.here ? "* " : "  ", Style{}.with_fg(Color::Yellow).bold()), Span(title)});
      const std::string here = s.here ? fmt::format("{} here · ", s.here) : "";
      const std::string readers = s.readers == 1 ? "1 reader" : fmt::format("{} readers", s.readers);
      Line second(Span(fmt::format("    {}{} · {} msgs · {}", here, readers, s.messages, activity_age(s.last_activity, now_ms)),
                       Style{}.with_fg(Color::DarkGray)));
      if (s.sandbox == "starting") second.spans.emplace_back(" · py…", Style{}.with_fg(Color::Yellow));
      if (s.sandbox == "ready") second.spans.emplace_back(" · py", Style{}.with_fg(Color::Green));
      list.items.emplace_back(tui::Text(std::vector<Line>{std::move(first), std::move(second)}));
    }
    list.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
    list.highlight_symbol = "> ";
    // The list may have shrunk since the selection was made. The subtraction cannot wrap because
    // this branch has at least one entry.
    list_state.selected = std::min(state.picker_selection, state.conversation_list.size() - 1);
  }
  tui::render(list, rect, buf, list_state);
}

// Requires conv.tool_overlay to be set, as it is dereferenced unchecked. Takes up any finished
// content, settles the header, requests content for the current tab and width, then draws from the
// cache.
void render_overlay(Buffer& buf, Rect area, ConversationView& conv, WindowParts& parts) {
  const std::uint16_t a = sub(area.width, 8);
  const std::uint16_t b = sub(area.height, 4);
  // With the margins taken off above, the full box needs an area of at least 52 by 16; below that
  // a three-row notice stands in, or nothing if even that does not fit.
  if (a < 44 || b < 12) {
    const std::string_view notice = "Tool call needs a larger pane · q closes";
    const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(area.width, platform::text::cells(notice) + 4));
    if (area.height < 3 || w < 8) return;
    const Rect rect = centred(area, w, 3);
    tui::render(tui::Clear{}, rect, buf);
    Block block = Block::bordered();
    block.border_style = Style{}.with_fg(palette::kBorder).with_bg(palette::kPanel);
    block.style = Style{}.with_bg(palette::kPanel);
    block.title(Line(Span(" TOOL CALL ", Style{}.with_fg(palette::kAccent).bold())));
    tui::render(block, rect, buf);
    tui::render_line(Line(Span(std::string(notice), Style{}.with_fg(palette::kMuted).with_bg(palette::kPanel))).aligned(tui::Alignment::Center),
                     tui::inner(block, rect), buf);
    return;
  }
  const std::uint16_t w = std::min<std::uint16_t>(a, 132);
  const std::uint16_t h = std::min<std::uint16_t>(b, 38);
  const Rect rect = centred(area, w, h);
  ToolOverlay& overlay = *conv.tool_overlay;
  ToolContentCache& content = parts.tool_content;
  // Polled before anything reads the cache, so content that has arrived is used in this same
  // frame.
  content.poll_reply();
  content.retry_wanted = false;
  const std::uint16_t content_width = sub(w, 2);
  // Find the call for the header.
  const TranscriptFragment* call = nullptr;
  // The first fragment with the overlay's id wins. The pointer leads into conv.items and holds
  // only while the items are left unchanged.
  for (const auto& item : conv.items) {
    for (const auto& f : item.fragments) {
      const auto* id = call_id(f);
      if (id && *id == overlay.call_id && !call) call = &f;
    }
  }
  // True when the cached content belongs to this very call, tab and width. Only then may a title
  // and status already in the cache stand; otherwise they are derived from the fragment below, so
  // a switch to another call does not keep the old header.
  const bool matched = call && content.key.tab != kNoTab && content.call_id == overlay.call_id &&
                       content.key.tab == static_cast<std::uint8_t>(overlay.tab) && content.key.width == content_width;
  if (!call) {
    content.title = "Tool call";
    content.status = "UNAVAILABLE";
    content.status_colour = palette::kDanger;
  } else if (!matched || content.title.empty()) {
    const auto labels = chip_labels(std::vector<TranscriptFragment>{*call});
    content.title = common::ui::sanitize_line(labels.empty() ? "Tool call" : labels.front().second);
    // Stays Pending, and so shows as running, for a fragment that is neither a tool call nor a
    // code execution.
    CallStatus status = CallStatus::Pending;
    if (auto* t = std::get_if<ToolCallFragment>(call)) status = t->status;
    if (auto* c = std::get_if<CodeExecutionFragment>(call)) status = c->status;
    switch (status) {
      case CallStatus::Pending: content.status = "● RUNNING"; content.status_colour = palette::kWarning; break;
      case CallStatus::Succeeded: content.status = "✓ COMPLETE"; content.status_colour = palette::kSuccess; break;
      case CallStatus::Failed: content.status = "✗ FAILED"; content.status_colour = palette::kDanger; break;
    }
  }
  content.request(parts.state.active_conversation, conv.items, overlay.call_id, overlay.tab, content_width);

  tui::render(tui::Clear{}, rect, buf);
  Block block = Block::bordered();
  block.border_style = Style{}.with_fg(palette::kBorder).with_bg(palette::kPanel);
  block.style = Style{}.with_bg(palette::kPanel);
  block.title(Line(std::vector<Span>{Span(" TOOL CALL ", Style{}.with_fg(palette::kAccent).bold()),
                                     Span(content.title + "  ", Style{}.with_fg(Color::White).bold()),
                                     Span(content.status + " ", Style{}.with_fg(content.status_colour.value_or(palette::kMuted)))}));
  tui::render(block, rect, buf);
  const Rect inner = tui::inner(block, rect);
  if (inner.width == 0 || inner.height == 0) return;
  const Rect tabs{inner.x, inner.y, inner.width, 1};
  const Rect sep{inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width, 1};
  // The tab row, the rule and the hint row take 3 rows: a box 38 high has 36 inside and 33 for the
  // body.
  const std::uint16_t body_h = std::max<std::uint16_t>(sub(inner.height, 3), 1);
  const Rect body{inner.x, static_cast<std::uint16_t>(inner.y + 2), inner.width, body_h};
  const Rect hints{inner.x, static_cast<std::uint16_t>(inner.y + 2 + body_h), inner.width, 1};

  auto tab_style = [&](OverlayTab t) {
    return overlay.tab == t ? Style{}.with_fg(Color::Black).with_bg(palette::kAccent).bold() : Style{}.with_fg(palette::kMuted).with_bg(palette::kPanel);
  };
  tui::render_line(Line(std::vector<Span>{Span(" ", Style{}.with_bg(palette::kPanel)), Span(" INPUT ", tab_style(OverlayTab::Input)),
                                          Span(" OUTPUT ", tab_style(OverlayTab::Output)), Span(" ", Style{}.with_bg(palette::kPanel))}),
                   tabs, buf);
  std::string rule;
  for (std::uint16_t i = 0; i < sep.width; ++i) rule += "─";
  tui::render_line(Line(Span(rule, Style{}.with_fg(palette::kRule).with_bg(palette::kPanel))), sep, buf);

  buf.set_style(body, Style{}.with_bg(common::ui::kCodeBackground));
  OverlayTabState& tab = overlay.current();
  tab.content_height = content.lines.size();
  overlay.viewport_height = std::max<std::uint64_t>(body.height, 1);
  // The largest offset that still fills the body: 100 lines in 33 rows give 67, and content that
  // fits gives 0.
  const std::uint64_t max = tab.content_height > overlay.viewport_height ? tab.content_height - overlay.viewport_height : 0;
  // The offset is written back to the tab. Following pins it to the end as lines arrive; otherwise
  // it is pulled back when the content has become shorter or a key moved it too far.
  tab.scroll = tab.follow ? max : std::min(tab.scroll, max);
  for (std::uint16_t r = 0; r < body.height && tab.scroll + r < content.lines.size(); ++r) {
    tui::render_line(content.lines[tab.scroll + r], Rect{body.x, static_cast<std::uint16_t>(body.y + r), body.width, 1}, buf);
  }
  if (content.lines.size() > body.height) {
    tui::Scrollbar bar;
    bar.thumb_style = Style{}.with_fg(palette::kBorder);
    tui::ScrollbarState s;
    // The length is the number of scroll steps rather than of lines, so the position equals it at
    // the very end.
    s.content_length = max;
    s.position = tab.scroll;
    s.viewport_content_length = overlay.viewport_height;
    // One column wider than the body, so the area takes in the box's right border and the bar
    // costs no text column.
    tui::render(bar, Rect{body.x, body.y, static_cast<std::uint16_t>(body.width + 1), body.height}, buf, s);
  }
  tui::render_line(Line(Span(" h/l or Tab switch  ·  j/k scroll  ·  Ctrl-U/D page  ·  gg/G ends  ·  q/Esc close ",
                             Style{}.with_fg(palette::kMuted).with_bg(palette::kPanel)))
                       .aligned(tui::Alignment::Center),
                   hints, buf);
}

// Draws nothing in an area under 26 by 9. The box grows to at most 68 by 9 cells.
void render_session_closed(Buffer& buf, Rect area, const std::string& reason) {
  if (sub(area.width, 2) < 24 || sub(area.height, 2) < 7) return;
  const std::uint16_t w = std::min<std::uint16_t>(sub(area.width, 2), 68);
  const std::uint16_t h = std::min<std::uint16_t>(sub(area.height, 2), 9);
  const Rect rect = centred(area, w, h);
  tui::render(tui::Clear{}, rect, buf);
  Block block = Block::bordered();
  block.border_style = Style{}.with_fg(palette::kDanger).with_bg(palette::kPanel);
  block.style = Style{}.with_bg(palette::kPanel);
  block.title(Line(Span(" SESSION CLOSED ", Style{}.with_fg(palette::kDanger).bold())));
  tui::render(block, rect, buf);
  const Rect inner = tui::inner(block, rect);
  if (inner.width < 4 || inner.height < 2) return;
  const Rect body{static_cast<std::uint16_t>(inner.x + 2), static_cast<std::uint16_t>(inner.y + 1), sub(inner.width, 4),
                  sub(inner.height, 2)};
  // Reserves 2 rows for the button and the hint, but gives the message at least 2 when the body
  // has them. A body of 5 rows splits into 3, 1 and 1; a body of 3 gives the message 2 and the
  // button 1, and the hint is dropped.
  const std::uint16_t message_h = std::max<std::uint16_t>(sub(body.height, 2), std::min<std::uint16_t>(body.height, 2));
  const Rect message{body.x, body.y, body.width, std::min(message_h, body.height)};
  tui::Paragraph p;
  p.text = tui::Text(Line(Span(common::ui::sanitize_line(platform::text::trim(reason)), Style{}.with_fg(Color::Gray).with_bg(palette::kPanel))));
  p.wrap = tui::Wrap{true};
  p.alignment = tui::Alignment::Center;
  tui::render(p, message, buf);
  if (body.height > message.height) {
    const Rect button{body.x, static_cast<std::uint16_t>(message.y + message.height), body.width, 1};
    buf.set_style(button, Style{}.with_bg(palette::kPanel));
    tui::render_line(Line(Span("[CLOSE]", Style{}.with_fg(Color::Black).with_bg(palette::kAccent).bold())).aligned(tui::Alignment::Center),
                     button, buf);
  }
  if (body.height > message.height + 1) {
    const Rect hint{body.x, static_cast<std::uint16_t>(message.y + message.height + 1), body.width, 1};
    tui::render_line(Line(Span("Enter · q · Esc", Style{}.with_fg(Color::DarkGray).with_bg(palette::kPanel))).aligned(tui::Alignment::Center),
                     hint, buf);
  }
}

}  // namespace

// Centres a box of w by h: 60 columns in 100 start 20 in. A box larger than the area starts at its
// corner and is not shrunk to it, so callers limit the size first; only the sums past 65535 are
// cut here.
Rect centred(Rect area, std::uint16_t w, std::uint16_t h) {
  const std::uint16_t x = static_cast<std::uint16_t>(area.x + sub(area.width, w) / 2);
  const std::uint16_t y = static_cast<std::uint16_t>(area.y + sub(area.height, h) / 2);
  const std::uint16_t cw = static_cast<std::uint16_t>(std::min<std::uint32_t>(w, 65535u - x));
  const std::uint16_t ch = static_cast<std::uint16_t>(std::min<std::uint32_t>(h, 65535u - y));
  return Rect{x, y, cw, ch};
}

// Both times are in milliseconds. A time in the future counts as 0 seconds and reads "just now".
// Values are rounded, not cut: 45 seconds give "1m ago", 5400 give "2h ago", and 3599 still give
// "60m ago".
std::string activity_age(double last_activity_ms, double now_ms) {
  const double secs = std::max(0.0, (now_ms - last_activity_ms) / 1000.0);
  if (secs < 45) return "just now";
  if (secs < 3600) return fmt::format("{}m ago", static_cast<long long>(std::round(secs / 60)));
  if (secs < 86400) return fmt::format("{}h ago", static_cast<long long>(std::round(secs / 3600)));
  return fmt::format("{}d ago", static_cast<long long>(std::round(secs / 86400)));
}

void render_window(Buffer& buf, Rect area, WindowParts parts) {
  AssistantState& state = parts.state;
  Rect pane = area;
  if (state.show_logs) {
    // An odd height gives the spare row to the conversation: 25 rows split into 12 and 13.
    const std::uint16_t top = area.height / 2;
    render_logs(buf, Rect{area.x, area.y, area.width, top}, state);
    pane = Rect{area.x, static_cast<std::uint16_t>(area.y + top), area.width, static_cast<std::uint16_t>(area.height - top)};
  }
  // Refusals, rejections and the engine's progress reach the user here, not only in the
  // logs pane; a pane too low for it keeps every row for the transcript.
  if (pane.height >= kStatusRowMinHeight) {
    // The pane is shortened first, so that its y plus height is the row just freed.
    pane.height = static_cast<std::uint16_t>(pane.height - 1);
    const Rect row{pane.x, static_cast<std::uint16_t>(pane.y + pane.height), pane.width, 1};
    platform::tui::render_line(Line(Span(" " + common::ui::sanitize_line(state.status_message), Style{}.with_fg(Color::DarkGray))),
                               row, buf);
  }
  render_conversation(buf, pane, state, parts.render_cache, parts.clock, render_context_panel);
  // Uses the heights as they stand after the conversation is drawn. 200 lines in a viewport of 40
  // store 160, so the offset already points at the end when automatic scrolling is switched off.
  if (state.content_height && state.viewport_height && state.auto_scroll) {
    state.scroll = state.content_height > state.viewport_height ? state.content_height - state.viewport_height : 0;
  }
  ConversationView* conv = state.active();
  const bool overlay = conv && conv->tool_overlay;
  const bool closed = conv && conv->closed_reason;
  // Dims once, for the whole buffer, after the base layer and before the boxes, which therefore
  // keep their full colours.
  if (closed || state.picker_open || overlay) common::ui::dim_area(buf, buf.area());
  if (state.picker_open) {
    const double now_ms = std::chrono::duration<double, std::milli>(parts.clock.wall().time_since_epoch()).count();
    render_picker(buf, area, state, now_ms);
  }
  if (overlay) render_overlay(buf, area, *conv, parts);
  // Drawn last so that it covers the picker and the tool call box.
  if (closed) render_session_closed(buf, area, *conv->closed_reason);
}

namespace {

// A range of character positions, not bytes, that includes the "@".
struct Reference {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

// An "@" counts only at the start or after white space, and needs at least one character behind
// it, so "a@b" and a lone "@" yield nothing. "see @src/a.cpp now" gives the range 4 to 14.
std::vector<Reference> find_references(const std::u32string& chars) {
  std::vector<Reference> refs;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] == U'@' && (i == 0 || platform::text::is_white_space(chars[i - 1]))) {
      std::size_t j = i + 1;
      while (j < chars.size() && !platform::text::is_white_space(chars[j])) ++j;
      if (j > i + 1) {
        refs.push_back({i, j});
        i = j;
        continue;
      }
    }
    ++i;
  }
  return refs;
}

}  // namespace

void render_input_line(Buffer& buf, Rect area, Rect screen, const AssistantState& state, bool insert_mode) {
  const ConversationView* conv = state.active();
  const bool closed = conv && conv->closed_reason;
  const std::string name = common::ui::sanitize_line(state.username);
  // The 5 extra cells are the two outer spaces, the brackets and the mark, so a name 4 cells wide
  // needs 9. A narrow area caps the prompt and may leave the input no width.
  const auto prompt_w =
      static_cast<std::uint16_t>(std::min<std::size_t>(platform::text::cells(name) + 5, std::min<std::size_t>(65535, area.width)));
  const Rect prompt{area.x, area.y, prompt_w, area.height};
  const Rect input{static_cast<std::uint16_t>(area.x + prompt_w), area.y, sub(area.width, prompt_w), area.height};
  const char* mark = closed ? "×" : insert_mode ? "+" : ":";
  const Color prompt_colour = closed ? Color::DarkGray : insert_mode ? Color::Green : Color::Yellow;
  if (prompt.height > 0) {
    tui::render_line(Line(Span(fmt::format(" [{}{}] ", mark, name), Style{}.with_fg(prompt_colour))),
                     Rect{prompt.x, prompt.y, prompt.width, 1}, buf);
  }
  const Style base = (!closed && insert_mode) ? Style{} : Style{}.with_fg(Color::DarkGray);
  std::vector<Line> rows;
  // A closed conversation shows a blank without a cursor, even if the input still holds text.
  if (closed) {
    rows.emplace_back(Span("\u00A0", Style{}.with_fg(Color::DarkGray)));
  } else if (state.input.empty()) {
    rows.emplace_back(Span("\u00A0", Style{}.with_fg(Color::Black).with_bg(Color::White)));
  } else {
    // The cursor counts code points, so the bytes are decoded first; the cursor, the reference
    // ranges and in_ref then share one index.
    std::u32string chars;
    for (std::size_t i = 0; i < state.input.size();) {
      const auto d = platform::text::decode_at(state.input, i);
      chars.push_back(d.ch);
      i += d.len;
    }
    const auto refs = find_references(chars);
    std::vector<bool> in_ref(chars.size(), false);
    for (const auto& r : refs) {
      for (std::size_t k = r.start; k < r.end; ++k) in_ref[k] = true;
    }
    const std::size_t cursor = std::min(state.cursor, chars.size());
    std::size_t start = 0;
    // One pass per line of input. A cursor on a line feed belongs to the line before it: in
    // "ab\ncd", position 2 is the end of the first row and 3 the start of the second. As the next
    // line starts at end + 1, the cursor falls in exactly one row.
    while (true) {
      std::size_t end = start;
      while (end < chars.size() && chars[end] != U'\n') ++end;
      const bool cursor_here = start <= cursor && cursor <= end;
      Line line;
      std::size_t k = start;
      auto flush = [&](std::size_t from, std::size_t to, Style style) {
        if (from >= to) return;
        std::string text;
        for (std::size_t q = from; q < to; ++q) platform::text::append_utf8(text, chars[q]);
        line.spans.emplace_back(common::ui::sanitize_line(text), style);
      };
      while (k < end) {
        // The character under the cursor gets a span of its own, with bold to show that it is
        // inside a reference.
        if (cursor_here && k == cursor) {
          Style s = Style{}.with_fg(Color::Black).with_bg(Color::White);
          if (in_ref[k]) s = s.bold();
          flush(k, k + 1, s);
          ++k;
          continue;
        }
        // Extends over characters of the same kind and halts before the cursor. It advances by at
        // least one, since a cursor at k was handled above, so the loop ends.
        std::size_t run = k;
        while (run < end && in_ref[run] == in_ref[k] && !(cursor_here && run == cursor)) ++run;
        flush(k, run, in_ref[k] ? Style{}.with_fg(Color::White).with_bg(Color::DarkGray) : Style{});
        k = run;
      }
      // Past the last character there is nothing to invert, so a blank cell stands for the cursor.
      if (cursor_here && cursor == end) line.spans.emplace_back("\u00A0", Style{}.with_bg(Color::White));
      rows.push_back(std::move(line));
      // Leaves only at the end of the text, so input ending in a line feed still gets its empty
      // last row.
      if (end >= chars.size()) break;
      start = end + 1;
    }
  }
  for (std::size_t r = 0; r < rows.size() && r < input.height; ++r) {
    const Rect row{input.x, static_cast<std::uint16_t>(input.y + r), input.width, 1};
    buf.set_style(row, base);
    tui::render_line(rows[r], row, buf);
  }
  // The check for candidates also guards the n - 1 for the selection further down.
  if (!state.popup_active || state.file_candidates.empty()) return;
  const std::size_t n = state.file_candidates.size();
  std::size_t longest = 0;
  for (const auto& c : state.file_candidates) longest = std::max(longest, platform::text::char_count(c));
  // The 4 columns are the two borders and the highlight symbol.
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(sub(screen.width, 10), std::min<std::size_t>(longest + 4, 65535)));
  std::size_t h = std::min<std::size_t>(n + 2, sub(screen.height, 5));
  // Room for the borders and 1 to 10 candidates. The lower bound holds even on a very low screen,
  // where the clipping below trims the box.
  h = std::clamp<std::size_t>(h, 3, 12);
  // The cursor's line and column.
  std::size_t line_feeds = 0;
  std::size_t column = 0;
  std::size_t idx = 0;
  // Walks the bytes but counts characters, stopping at the cursor; a line feed starts a new line
  // at column 0.
  for (std::size_t i = 0; i < state.input.size() && idx < state.cursor;) {
    const auto d = platform::text::decode_at(state.input, i);
    if (d.ch == U'\n') {
      ++line_feeds;
      column = 0;
    } else {
      ++column;
    }
    i += d.len;
    ++idx;
  }
  // Steps back from the cursor to the anchor so the popup stays put while typing: cursor 7, anchor
  // 4 and column 7 place it 4 columns into the input. If the anchor lies further back than the
  // line's start, the input's left edge is used.
  const std::size_t back = state.cursor > state.popup_anchor ? state.cursor - state.popup_anchor : 0;
  const std::size_t left = input.x + (column > back ? column - back : 0);
  const std::size_t r = area.y + line_feeds;
  // Prefers to sit directly above the cursor's row: row 20 and height 6 give rows 14 to 19. On row
  // 0 there is nothing above, so it opens on row 1.
  const std::size_t top = r == 0 ? 1 : (r > h ? r - h : 0);
  const Rect rect{static_cast<std::uint16_t>(std::min<std::size_t>(left, 65535)), static_cast<std::uint16_t>(top), w,
                  static_cast<std::uint16_t>(h)};
  // The position and the minimum height can reach past the buffer, so both the clearing and the
  // list use the clipped box.
  const Rect clipped = rect.intersection(buf.area());
  tui::render(tui::Clear{}, clipped, buf);
  tui::List list;
  Block block = Block::bordered();
  block.title(Line(fmt::format("Files ({} found)", n)));
  list.block = block;
  for (const auto& c : state.file_candidates) {
    const bool dir = !c.empty() && c.back() == '/';
    list.items.emplace_back(Line(Span(common::ui::sanitize_line(c), Style{}.with_fg(dir ? Color::Blue : Color::White))));
  }
  list.highlight_style = Style{}.with_fg(Color::White).with_bg(Color::Blue).bold();
  list.highlight_symbol = "> ";
  tui::ListState ls;
  // A selection kept from a longer candidate list falls back to the last entry.
  ls.selected = std::min(state.popup_selection, n - 1);
  tui::render(list, clipped, buf, ls);
}

}  // namespace kavro::apps::assistant
