/*
 * Draws the transcript of the active conversation, with its scrollbar and optional side panel.
 * Each frame takes a finished worker reply, brings the items' cached lines and heights up to date,
 * works out the scroll position from the heights, and draws the visible lines or puts back the
 * cells kept from an earlier frame. MessageRenderCache carries the lines, heights, the one running
 * job and the kept cells between frames. Code that alters cached lines must raise its changes
 * counter, because the kept cells are reused while that counter and the line addresses stay the
 * same.
 */
#include "apps/assistant/conversation_pane.hpp"

#include <algorithm>

#include "apps/assistant/chips.hpp"
#include "common/log.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Buffer;
using platform::tui::Color;
namespace palette = view_contract::palette;
using platform::tui::Line;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;

constexpr const char* kLogTarget = "kavro_tui::apps::veltrin::conversation";
// Animation periods in nanoseconds: 85 ms for a streaming item, and about 33 ms while one of its
// calls is pending.
constexpr std::uint64_t kStepNs = 85'000'000;
constexpr std::uint64_t kRunningStepNs = 33'333'332;

// Approximate cost of rendering a fragment, summed by is_expensive. Kinds not named here count as
// 0.
std::size_t fragment_bytes(const TranscriptFragment& f) {
  if (auto* t = std::get_if<TextFragment>(&f)) return t->text.size();
  if (auto* c = std::get_if<ToolCallFragment>(&f)) return c->detail.size() + (c->output ? c->output->size() : 0);
  if (auto* c = std::get_if<CodeExecutionFragment>(&f)) return c->code.size() + (c->output ? c->output->size() : 0);
  if (auto* v = std::get_if<VisualizationFragment>(&f)) return v->content ? v->content->size() : 0;
  return 0;
}

bool has_pending_call(const TranscriptItem& item) {
  for (const auto& f : item.fragments) {
    if (auto* c = std::get_if<ToolCallFragment>(&f); c && c->status == CallStatus::Pending) return true;
    if (auto* c = std::get_if<CodeExecutionFragment>(&f); c && c->status == CallStatus::Pending) return true;
  }
  return false;
}

// The animation step, which is_fresh compares with the cached one. One second after the epoch
// gives step 11 at 85 ms and step 30 with a pending call. An item that is not streaming stays at
// 0, so time alone never makes its cached lines stale.
unsigned __int128 animation_tick(const TranscriptItem& item, WallTime now) {
  if (!item.is_streaming) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A time before the epoch would turn into a huge number in the unsigned cast below.
  if (ns < 0) return 0;
  const std::uint64_t period = has_pending_call(item) ? kRunningStepNs : kStepNs;
  return static_cast<unsigned __int128>(static_cast<std::uint64_t>(ns) / period);
}

RenderOptions options_for(const TranscriptItem& item, const ConversationView& conv, const std::string& username,
                          std::uint16_t width, WallTime now) {
  RenderOptions o;
  o.tick = animation_tick(item, now);
  for (const auto& f : item.fragments) {
    const auto* id = call_id(f);
    if (!id) continue;
    // The first matching call in the item wins, for the selection and for the expansion alike.
    // Fragments without a call id are passed over.
    if (!o.selected_tool_call && conv.selected_tool_call && *conv.selected_tool_call == *id) o.selected_tool_call = *id;
    if (!o.expanded_tool_call && conv.expanded_tool_calls.contains(*id)) o.expanded_tool_call = *id;
  }
  o.username = username;
  o.revision = item.revision;
  o.width = width;
  o.markdown = conv.markdown;
  o.show_responses = conv.show_responses;
  return o;
}

// Compares what needs a new render when it changes. The tick and the selected call are left out
// because refresh_in_place can apply those to the existing lines.
bool is_valid(const RenderedMessage& m, const RenderOptions& o) {
  return m.revision == o.revision && m.width == o.width && m.markdown == o.markdown &&
         m.show_responses == o.show_responses && m.expanded_tool_call == o.expanded_tool_call &&
         m.username == o.username;
}

// A message without lines is drawn as one "Preparing message…" line, and the scroll
// range counts it, or the end of the newest reply could not be scrolled to.
std::uint64_t drawn_height(const RenderedMessage& m) { return std::max<std::size_t>(m.lines.size(), 1); }

bool is_fresh(const RenderedMessage& m, const RenderOptions& o) {
  return is_valid(m, o) && m.tick == o.tick && m.selected_tool_call == o.selected_tool_call;
}

// Moves the spinner and the chip strips of a cached message without rendering it again.
void refresh_in_place(RenderedMessage& entry, const TranscriptItem& item, const ConversationView& conv,
                      const RenderOptions& o, WallTime now) {
  std::vector<Line> strip;
  // The strip is built before any line is touched, so that its number of rows can be checked
  // against the rows it is to replace.
  if (entry.has_chips) {
    const auto chips = collect_tool_chips(item.fragments);
    const auto width = text_width(o.username, o.width) + 1;
    strip = render_tool_strip(chips, conv.selected_tool_call, width, item_accent(item), now);
  }
  entry.tick = o.tick;
  // The fifth span of the first line holds the status glyph. The size check passes over first
  // lines without one.
  if (!entry.lines.empty() && entry.lines.front().spans.size() >= 5) {
    entry.lines.front().spans[4].content = status_glyph(item, now) + " ";
  }
  if (!entry.has_chips) {
    entry.selected_tool_call = o.selected_tool_call;
    return;
  }
  const auto [first, end] = entry.chip_lines;
  // The strip may only replace as many rows as were laid out for it, or heights and later lines
  // would shift. On a mismatch the selection is not recorded, so a changed selection keeps the
  // entry from counting as fresh.
  if (strip.size() != end - first || end > entry.lines.size()) return;
  entry.selected_tool_call = o.selected_tool_call;
  for (std::size_t i = first; i < end; ++i) {
    Line& line = entry.lines[i];
    // The leading spans stay, and what follows them is replaced by the band and the new chips. The
    // message's first line keeps five, which saves the status glyph set above; other lines keep
    // two.
    const std::size_t keep = i == 0 ? 5 : 2;
    if (line.spans.size() < keep) continue;
    line.spans.resize(keep);
    line.spans.emplace_back("▍", Style{}.with_fg(strip::kBand).with(platform::tui::Modifier::REVERSED));
    for (auto& s : strip[i - first].spans) line.spans.push_back(std::move(s));
  }
}

// Stops at 0 where unsigned subtraction would wrap, as when the content is shorter than the
// viewport.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The item holding `line` by the given heights, and the line within it.
std::optional<std::pair<std::size_t, std::uint64_t>> locate(const std::vector<std::uint64_t>& heights,
                                                           std::uint64_t line) {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (line < start + heights[i]) return std::pair{i, line - start};
    start += heights[i];
  }
  return std::nullopt;
}

void draw_scrollbar(Buffer& buf, Rect column, const AssistantState& state, std::uint64_t prev_content,
                    std::uint64_t prev_viewport) {
  platform::tui::Scrollbar bar;
  bar.thumb_style = Style{}.with_fg(palette::kBorder);
  // The bar works on the scroll range, not on the content: 100 lines in 30 rows give 70, which is
  // also the position when stuck to the bottom.
  const std::uint64_t length = sat_sub(prev_content, prev_viewport);
  platform::tui::ScrollbarState s;
  s.content_length = length;
  s.position = state.auto_scroll ? length : std::min(state.scroll, length);
  platform::tui::render(bar, column, buf, s);
}

// The kept cells, row by row (a row's cells are adjacent in the buffer). Most of a
// transcript is blank, and a frame starts from blank cells: a cell is compared before it
// is copied, which spares the copy of its symbol.
void put_back(Buffer& buf, const DrawnRows& drawn) {
  const Rect a = drawn.area;
  const Rect b = buf.area();
  const bool inside = a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
  auto from = drawn.cells.begin();
  for (std::uint16_t y = a.y; y < a.y + a.height; ++y) {
    // An area wholly inside the buffer is walked by iterator. Otherwise each cell is looked up and
    // those outside are skipped, while `from` still advances to stay in step with the kept cells.
    if (inside) {
      auto to = buf.content().begin() + static_cast<std::ptrdiff_t>(buf.index_of(a.x, y));
      for (std::uint16_t k = 0; k < a.width; ++k, ++from, ++to) {
        if (!(*to == *from)) *to = *from;
      }
      continue;
    }
    for (std::uint16_t x = a.x; x < a.x + a.width; ++x, ++from) {
      if (auto* c = buf.cell(x, y)) *c = *from;
    }
  }
}

}  // namespace

bool is_expensive(const TranscriptItem& item, bool has_expanded_call) {
  if (has_expanded_call) return true;
  std::size_t total = 0;
  for (const auto& f : item.fragments) {
    // Only texts below the limit are searched for a code fence; a larger one brings the total to
    // the limit by itself.
    if (auto* t = std::get_if<TextFragment>(&f); t && t->text.size() < kExpensiveBytes) {
      if (t->text.find("```") != std::string::npos || t->text.find("~~~") != std::string::npos) return true;
    }
    total += fragment_bytes(f);
  }
  return total >= kExpensiveBytes;
}

// Returns whether there is a reason to draw again: a reply arrived, the job failed, or the last
// frame found no free worker. The exchange reports that last case once and clears it.
bool MessageRenderCache::poll_reply() {
  if (!reply_slot) return std::exchange(retry_wanted, false);
  auto got = reply_slot->try_receive();
  if (auto* state = std::get_if<cpu_worker::ReplyPoll>(&got)) {
    if (*state == cpu_worker::ReplyPoll::Empty) return std::exchange(retry_wanted, false);
    // The job ended without a result. Freeing the slot lets a later frame post the item again,
    // since its check was left at kUnchecked.
    reply_slot.reset();
    pending.reset();
    common::log::error(kLogTarget, "message rendering failed");
    return true;
  }
  RenderReply reply = std::move(std::get<RenderReply>(got));
  reply_slot.reset();
  // A reply is stored only while its job is still the pending one. Whoever resets `pending`
  // thereby discards the result of a job that is still running. A stored reply may be out of date
  // by now, which is_valid finds out when the item is next visited.
  if (pending && *pending == PendingRender{reply.conversation, reply.index, reply.generation}) {
    entries[{reply.conversation, reply.index}] = std::move(reply.rendered);
    ++changes;
    if (layout && layout->conversation == reply.conversation && reply.index < layout->checked.size()) {
      layout->checked[reply.index] = PaneLayout::kUnchecked;  // its height is taken next frame
    }
  }
  pending.reset();
  return true;
}

void MessageRenderCache::forget(ConversationKey key) {
  // The worker is not stopped: reply_slot stays taken until its reply comes in, and poll_reply
  // then drops it because nothing is pending.
  pending.reset();
  layout.reset();
  std::erase_if(entries, [key](const auto& e) { return e.first.first == key; });
  ++changes;
}

// Drops the items from index onward, that one included: with index 3, items 0 to 2 keep their
// lines. The heights stay as estimates until the items are visited again.
void MessageRenderCache::forget_from(ConversationKey key, std::size_t index) {
  if (pending && pending->conversation == key && pending->index >= index) pending.reset();
  std::erase_if(entries, [&](const auto& e) { return e.first.first == key && e.first.second >= index; });
  ++changes;
  // Other items now stand at these places, and a revision is only counted per item: a
  // kept check could pass a moved item on the height of the one that stood there.
  if (layout && layout->conversation == key && index < layout->checked.size()) {
    std::fill(layout->checked.begin() + static_cast<std::ptrdiff_t>(index), layout->checked.end(),
              PaneLayout::kUnchecked);
  }
}

// Finds the rows with a chip strip by reading the drawn cells. The bar glyph alone could occur in
// a message, so its colour, the reversed modifier and the next cell's background must match too. A
// row is listed once, in ascending order.
std::vector<std::uint16_t> chip_rows(const Buffer& buf, Rect area) {
  std::vector<std::uint16_t> rows;
  if (area.width < 2) return rows;
  for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
    for (std::uint16_t x = area.x; x + 1 < area.x + area.width; ++x) {
      const auto* c = buf.cell(x, y);
      const auto* n = buf.cell(static_cast<std::uint16_t>(x + 1), y);
      if (!c || !n) continue;
      if (c->symbol == "▍" && c->fg == strip::kBand && c->modifier.contains(platform::tui::Modifier::REVERSED) &&
          n->bg == strip::kBand) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

void render_conversation(Buffer& buf, Rect area, AssistantState& state, MessageRenderCache& cache,
                         const PaneClock& clock, const ContextPanelFn& panel) {
  const ConversationKey key = state.active_conversation;
  ConversationView* conv = state.conversation(key);
  const bool closed = conv && conv->closed_reason;
  Rect main = area;
  std::optional<Rect> panel_area;
  if (conv && conv->show_context) {
    // In an area narrower than the panel, the panel takes everything and the transcript's width
    // becomes 0.
    const std::uint16_t pw = std::min<std::uint16_t>(kContextPanelWidth, area.width);
    main.width = static_cast<std::uint16_t>(area.width - pw);
    panel_area = Rect{static_cast<std::uint16_t>(area.x + main.width), area.y, pw, area.height};
  }
  // Read before this frame overwrites them below. The scrollbar is drawn from these values, so a
  // changed height reaches it one frame later.
  const std::uint64_t prev_content = state.content_height;
  const std::uint64_t prev_viewport = state.viewport_height;
  // Every item takes at least a line, so more items than rows need the bar before any is
  // measured: deciding it from the count spares a long conversation a first layout at a
  // width one column wider, which the next frame would throw away.
  const bool want_bar =
      conv && !conv->items.empty() && (prev_content > prev_viewport || conv->items.size() > main.height);
  Rect text = main;
  // The bar needs a column of its own only without a panel; otherwise it is drawn over the panel's
  // first column.
  if (want_bar && !panel_area && text.width > 0) text.width = static_cast<std::uint16_t>(text.width - 1);

  const WallTime wall = clock.wall();
  std::optional<std::vector<std::uint16_t>> rows;
  if (!conv || conv->items.empty()) {
    if (!closed && main.height > 0) {
      Line hint(Span("Send a message to start the conversation :)", Style{}.with_fg(Color::DarkGray)));
      platform::tui::render_line(hint.aligned(platform::tui::Alignment::Center),
                                 Rect{main.x, static_cast<std::uint16_t>(main.y + main.height / 2), main.width, 1}, buf);
    }
  } else {
    const auto t0 = clock.mono();
    // Taken before the items are visited, so a finished render is used in this frame and the slot
    // is free for the next job. The flag is cleared as well, since poll_reply leaves it set when
    // it takes a reply.
    cache.poll_reply();
    cache.retry_wanted = false;
    const std::size_t g = gutter_width(state.username);
    const std::uint16_t width = text.width;
    const auto n = conv->items.size();

    // The old layout places the scroll offset before this frame changes any height.
    const bool same_conversation = cache.layout && cache.layout->conversation == key;
    std::optional<std::pair<std::size_t, std::uint64_t>> at;
    if (same_conversation) at = locate(cache.layout->heights, state.scroll);
    std::size_t start = 0;
    if (same_conversation) {
      // The old layout may hold more items than there are now, hence the limit to the last one.
      if (at) start = std::min(at->first, n - 1);
    } else if (auto saved = state.saved_scroll.find(key);
               saved != state.saved_scroll.end() && saved->second.content_height != 0) {
      // Estimates the top item by proportion: 200 items with a saved scroll of 300 in 1200 lines
      // start at item 50. The 128-bit product cannot overflow. This only chooses where the visit
      // begins, not the final offset.
      const unsigned __int128 prod = static_cast<unsigned __int128>(n) * saved->second.scroll;
      start = static_cast<std::size_t>(std::min<unsigned __int128>(n - 1, prod / saved->second.content_height));
    }
    if (!same_conversation) cache.layout = PaneLayout{key, {}, {}, {}};
    PaneLayout& layout = *cache.layout;
    std::vector<std::uint64_t>& heights = layout.heights;
    std::vector<std::uint64_t>& checked = layout.checked;
    // Items appended since: height unknown until rendered; one line meanwhile.
    heights.resize(n, 1);
    checked.resize(n, PaneLayout::kUnchecked);
    // The set of expanded calls is compared in place and copied only when something differs. A
    // difference unchecks all items but keeps their heights as estimates.
    LayoutBasis basis{state.username, width, conv->markdown, conv->show_responses, {}};
    if (basis.username != layout.basis.username || basis.width != layout.basis.width ||
        basis.markdown != layout.basis.markdown || basis.show_responses != layout.basis.show_responses ||
        conv->expanded_tool_calls != layout.basis.expanded_tool_calls) {
      basis.expanded_tool_calls = conv->expanded_tool_calls;
      layout.basis = std::move(basis);
      std::fill(checked.begin(), checked.end(), PaneLayout::kUnchecked);
    }

    // Visiting order: the shown items first (from the top one, or from the end when stuck
    // to the bottom), then the rest. An item off screen whose lines are known valid is
    // passed by on its kept height; the others are rendered while the budget lasts.
    cache.laid_out = 0;
    // The visit starts at the first line of the top item, so the lines scrolled off above count
    // too: with 30 rows and 4 lines cut off, 34 must be covered.
    const std::uint64_t window = text.height + (at && !state.auto_scroll ? at->second : 0);
    std::uint64_t covered = 0;
    bool sweep_stopped = false;
    for (std::size_t step = 0; step < n; ++step) {
      // With five items this runs 4, 3, 2, 1, 0 when stuck to the bottom, and 2, 3, 4, 0, 1 from
      // start 2. The items reached after wrapping lie above the top one, so `shown` also asks for
      // i >= start.
      const std::size_t i = state.auto_scroll ? n - 1 - step : (start + step) % n;
      const TranscriptItem& item = conv->items[i];
      const bool shown = covered < window && (state.auto_scroll || i >= start);
      if (!shown && (checked[i] == item.revision || sweep_stopped)) {
        covered += heights[i];
        continue;
      }
      ++cache.laid_out;
      const RenderOptions o = options_for(item, *conv, state.username, width, wall);
      auto it = cache.entries.find({key, i});
      // Nothing in the entry changes here, so the counter stays as it is and the kept cells can be
      // used again.
      if (it != cache.entries.end() && is_fresh(it->second, o)) {
        heights[i] = drawn_height(it->second);
        checked[i] = item.revision;
        covered += heights[i];
        continue;
      }
      if (it != cache.entries.end() && is_valid(it->second, o)) {
        refresh_in_place(it->second, item, *conv, o, wall);
        // The lines keep their addresses when edited in place, so without this count the old cells
        // would be put back and the animation would stand still.
        ++cache.changes;
        heights[i] = drawn_height(it->second);
        checked[i] = item.revision;
        covered += heights[i];
        continue;
      }
      // Once the frame has used up its budget, even cheap items go the way of the expensive ones.
      const bool expensive =
          is_expensive(item, o.expanded_tool_call.has_value()) || clock.mono() - t0 >= kUiRenderBudget;
      if (!expensive) {
        // A job still running for this item is disowned, or its late reply would replace the lines
        // rendered here.
        if (cache.pending && cache.pending->conversation == key && cache.pending->index == i) cache.pending.reset();
        RenderedMessage rendered = render_message(item, o, wall);
        heights[i] = drawn_height(rendered);
        checked[i] = item.revision;
        cache.entries[{key, i}] = std::move(rendered);
        ++cache.changes;
        covered += heights[i];
        continue;
      }
      checked[i] = PaneLayout::kUnchecked;
      // Lines showing another expansion are dropped, and the "Preparing message…" line stands in
      // for them. Lines outdated in other ways, such as by revision or width, stay on screen until
      // the new ones arrive.
      if (it != cache.entries.end() && it->second.expanded_tool_call != o.expanded_tool_call) {
        cache.entries.erase(it);
        ++cache.changes;
        it = cache.entries.end();
      }
      ++cache.generation;
      if (!cache.reply_slot) {
        auto& workers = cpu_worker::pool();
        if (auto permit = workers.try_permit()) {
          // The job works on its own copies of the item and options, so the conversation can
          // change while it runs. The key, index and generation travel with it for poll_reply to
          // match.
          RenderReply skeleton{key, i, cache.generation, {}};
          cache.reply_slot = cpu_worker::post<RenderReply>(
              workers, std::move(*permit), std::pair{item, o},
              [skeleton](std::pair<TranscriptItem, RenderOptions>&& input) {
                RenderReply reply = skeleton;
                reply.rendered = render_message(input.first, input.second);
                return reply;
              },
              cache.job_wake);
          cache.pending = PendingRender{key, i, cache.generation};
        } else {
          cache.retry_wanted = true;
          cache.wake.notify();
        }
      }
      // With the one job taken (or no worker free), the items off screen wait for a
      // later frame rather than each being looked at for nothing.
      if (cache.reply_slot || cache.retry_wanted) sweep_stopped = true;
      // Must agree with what the drawing loop will show: the old lines if there are any, otherwise
      // the single "Preparing message…" line.
      heights[i] = it != cache.entries.end() ? drawn_height(it->second) : 1;
      covered += heights[i];
    }

    std::uint64_t total = 0;
    for (auto h : heights) total += h;
    const std::uint64_t h = text.height;
    const std::uint64_t largest = sat_sub(total, h);
    std::uint64_t top = largest;
    if (!state.auto_scroll) {
      std::uint64_t anchor = state.scroll;
      if (same_conversation) {
        if (at && at->first < n) {
          std::uint64_t before = 0;
          for (std::size_t i = 0; i < at->first; ++i) before += heights[i];
          const std::uint64_t line_max = heights[at->first] > 0 ? heights[at->first] - 1 : 0;
          anchor = before + std::min(at->second, line_max);
        } else if (at) {
          anchor = total;
        }
      }
      top = std::min(largest, anchor);
    }
    const std::uint64_t bottom = std::min(total, top + h);

    // The cached lines are drawn where they lie: a copy of each shown line (a span a
    // word) every frame was most of a frame's cost in a long conversation.
    const Line preparing(Span("Preparing message…", Style{}.with_fg(Color::DarkGray)));
    // These point into the cached entries, so no entry may be altered or erased before the rows
    // are drawn.
    std::vector<const Line*> visible;
    visible.reserve(static_cast<std::size_t>(h));
    std::uint64_t line_start = 0;
    for (std::size_t i = 0; i < n && line_start < bottom; ++i) {
      const std::uint64_t end = line_start + heights[i];
      if (end > top) {
        auto it = cache.entries.find({key, i});
        if (it == cache.entries.end() || it->second.lines.empty()) {
          if (line_start >= top) visible.push_back(&preparing);
        } else {
          const auto& lines = it->second.lines;
          const std::uint64_t from = top > line_start ? top - line_start : 0;
          const std::uint64_t to = std::min<std::uint64_t>(lines.size(), bottom - line_start);
          for (std::uint64_t k = from; k < to; ++k) visible.push_back(&lines[k]);
        }
      }
      line_start = end;
    }
    const Line filler(std::vector<Span>{Span(std::string(g - 4 + 2, ' ')), Span("│", Style{}.with_fg(Color::DarkGray))});
    // A short transcript is filled up to the full height with rows that carry just the vertical
    // bar.
    if (!visible.empty()) {
      while (visible.size() < h) visible.push_back(&filler);
    }
    const Rect rows_area{text.x, text.y, text.width,
                         static_cast<std::uint16_t>(std::min<std::size_t>(visible.size(), text.height))};
    std::optional<DrawnRows>& drawn = cache.drawn;
    // Equal addresses do not prove equal text, as lines can be edited in place, so the change
    // counter has to match too.
    if (drawn && drawn->conversation == key && drawn->area == rows_area && drawn->gutter == g &&
        drawn->changes == cache.changes && drawn->lines == visible) {
      put_back(buf, *drawn);
    } else {
      for (std::size_t r = 0; r < visible.size() && r < text.height; ++r) {
        platform::tui::render_line(*visible[r], Rect{text.x, static_cast<std::uint16_t>(text.y + r), text.width, 1}, buf);
      }
      // chip_rows reads the buffer, so it has to run after the rows are drawn. The cells are
      // copied before the scrollbar, panel and greying below, and so hold the transcript alone.
      DrawnRows now{key, rows_area, g, cache.changes, std::move(visible), {}, chip_rows(buf, rows_area)};
      now.cells.reserve(static_cast<std::size_t>(rows_area.width) * rows_area.height);
      for (std::uint16_t y = rows_area.y; y < rows_area.y + rows_area.height; ++y) {
        for (std::uint16_t x = rows_area.x; x < rows_area.x + rows_area.width; ++x) {
          const auto* c = buf.cell(x, y);
          // A blank stands in for a cell outside the buffer, which keeps the count at width times
          // height, as put_back steps through it.
          now.cells.push_back(c ? *c : platform::tui::Cell{});
        }
      }
      drawn = std::move(now);
    }
    rows = drawn->chip_rows;
    // The corrected offset goes back into the state together with the heights it was computed
    // from, so the next frame's locate finds the same place.
    if (!state.auto_scroll) state.scroll = top;
    state.content_height = total;
    state.viewport_height = h;
    state.content_width = static_cast<std::uint16_t>(text_width(state.username, width));
    state.saved_scroll[key] = SavedScroll{state.auto_scroll ? state.scroll : top, total, state.auto_scroll, h};
  }

  // Strips start only on transcript rows, which a kept frame knows from when it drew them.
  if (!rows) rows = chip_rows(buf, text);
  if (panel_area) {
    // The order matters: the panel first, the scrollbar over its left column, then the band glyph
    // over both on rows with a chip strip.
    if (panel) panel(buf, *panel_area, state, wall);
    if (want_bar) draw_scrollbar(buf, Rect{panel_area->x, panel_area->y, 1, panel_area->height}, state, prev_content, prev_viewport);
    for (auto y : *rows) {
      if (y >= panel_area->y && y < panel_area->y + panel_area->height && panel_area->width > 0) {
        buf.set_symbol(panel_area->x, y, "▋", Style{}.with_fg(strip::kBand));
      }
    }
  } else if (want_bar && main.width > 0) {
    draw_scrollbar(buf, Rect{static_cast<std::uint16_t>(main.x + main.width - 1), main.y, 1, main.height}, state,
                   prev_content, prev_viewport);
  }
  // Comes last so that the panel and the scrollbar are greyed too. Only the foreground changes;
  // the kept cells hold the original colours, so this runs again each frame.
  if (closed) {
    for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
      for (std::uint16_t x = area.x; x < area.x + area.width; ++x) {
        if (auto* c = buf.cell(x, y)) c->fg = Color::DarkGray;
      }
    }
  }
}

}  // namespace kavro::apps::assistant
