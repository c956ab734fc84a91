// The conversation pane with its render cache and the render workers, and the window's
// layers drawn at the sizes that decide them.
#include "apps/assistant/conversation_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "apps/assistant/cpu_worker.hpp"
#include "apps/assistant/window_draw.hpp"
#include "support/screen.hpp"
#include "apps/assistant/fixed_time.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;
using namespace std::chrono_literals;

using testing::kNow;

// A clock that moves only when told.
struct FakeClock {
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point(100s);
  PaneClock pane() {
    PaneClock c;
    c.mono = [this] { return mono; };
    c.wall = [] { return kNow; };
    return c;
  }
};

TranscriptItem text_item(std::string text, bool assistant = false) {
  TranscriptItem item;
  item.is_assistant = assistant;
  item.fragments.push_back(TextFragment{"f", std::move(text)});
  item.created_at = kNow;
  return item;
}

AssistantState state_with(std::vector<TranscriptItem> items, bool context = false) {
  AssistantState s;
  s.username = "ada";
  ConversationView conv;
  conv.show_context = context;
  conv.markdown = false;
  conv.items = std::move(items);
  s.conversations.emplace(1, std::move(conv));
  return s;
}

// Waits (in the test only) for the pane's render job to come back.
void await_job(MessageRenderCache& cache) {
  for (int i = 0; i < 200 && cache.reply_slot; ++i) {
    cache.wake.blocking_wait_for(50ms);
    cache.poll_reply();
  }
}

TEST(AssistantWorkers, PermitsRepliesAndDroppedReceivers) {
  auto& pool = cpu_worker::pool();
  std::vector<cpu_worker::Permit> held;
  while (auto p = pool.try_permit()) held.push_back(std::move(*p));
  EXPECT_EQ(held.size(), static_cast<std::size_t>(cpu_worker::kPermits));
  EXPECT_FALSE(pool.try_permit());

  // A job whose requester went away still gives its permit back.
  platform::runtime::WakeHandle wake;
  {
    auto rx = cpu_worker::post<int>(pool, std::move(held.back()), 20, [](int x) { return x + 1; }, wake);
    held.pop_back();
  }
  ASSERT_TRUE(wake.blocking_wait_for(5s));
  held.clear();
  EXPECT_EQ(pool.free_permits_hint(), cpu_worker::kPermits);

  auto permit = pool.try_permit();
  ASSERT_TRUE(permit);
  auto rx = cpu_worker::post<int>(pool, std::move(*permit), 41, [](int x) { return x + 1; }, wake);
  ASSERT_TRUE(wake.blocking_wait_for(5s));
  auto got = rx.try_receive();
  ASSERT_TRUE(std::holds_alternative<int>(got));
  EXPECT_EQ(std::get<int>(got), 42);
  EXPECT_EQ(std::get<cpu_worker::ReplyPoll>(rx.try_receive()), cpu_worker::ReplyPoll::Closed);
}

// The program stops the pool on its way out: the job that is running finishes first
// (it may be reading the process's statics), queued ones are dropped with their
// replies closed and permits back, and later ones are dropped at once.
TEST(AssistantWorkers, StopFinishesTheRunningJobAndDropsTheRest) {
  cpu_worker::CpuWorkerPool pool(1);
  platform::runtime::WakeHandle wake;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  auto running = cpu_worker::post<int>(pool, *pool.try_permit(), 1, [&](int x) {
    started.set_value();
    released.wait();
    finished = true;
    return x;
  }, wake);
  started.get_future().wait();
  auto queued = cpu_worker::post<int>(pool, *pool.try_permit(), 2, [](int x) { return x; }, wake);
  EXPECT_EQ(pool.free_permits_hint(), cpu_worker::kPermits - 2);

  std::thread stopper([&] { pool.stop(); });
  // The queued job goes as soon as the stop begins, while the running one holds on.
  const auto poll_queued = [&] { return std::get<cpu_worker::ReplyPoll>(queued.try_receive()); };
  for (int i = 0; i < 500 && poll_queued() == cpu_worker::ReplyPoll::Empty; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(poll_queued(), cpu_worker::ReplyPoll::Closed);
  EXPECT_FALSE(finished);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finished);
  auto got = running.try_receive();
  ASSERT_TRUE(std::holds_alternative<int>(got));
  EXPECT_EQ(std::get<int>(got), 1);

  auto late = cpu_worker::post<int>(pool, *pool.try_permit(), 3, [](int x) { return x; }, wake);
  EXPECT_EQ(std::get<cpu_worker::ReplyPoll>(late.try_receive()), cpu_worker::ReplyPoll::Closed);
  EXPECT_EQ(pool.free_permits_hint(), cpu_worker::kPermits);
  pool.stop();
}

TEST(AssistantPane, CheapNowExpensiveOnTheWorkers) {
  FakeClock clock;
  auto state = state_with({text_item(std::string(2047, 'a')), text_item("~~~ fenced"), text_item(std::string(2048, 'b'))});
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  Buffer buf(Rect{0, 0, 80, 40});
  state.auto_scroll = false;
  render_conversation(buf, buf.area(), state, cache, clock.pane());
  EXPECT_TRUE(cache.entries.contains({1, 0}));
  EXPECT_FALSE(cache.entries.contains({1, 1}));
  EXPECT_FALSE(cache.entries.contains({1, 2}));
  ASSERT_TRUE(cache.pending);
  EXPECT_EQ(cache.pending->index, 1u);  // the first expensive one in visiting order
  auto screen = test::joined(test::rows_of(buf));
  EXPECT_NE(screen.find("Preparing message…"), std::string::npos);
  await_job(cache);
  EXPECT_TRUE(cache.entries.contains({1, 1}));
  render_conversation(buf, buf.area(), state, cache, clock.pane());
  ASSERT_TRUE(cache.pending);
  EXPECT_EQ(cache.pending->index, 2u);
  await_job(cache);
  EXPECT_TRUE(cache.entries.contains({1, 2}));

  // A spent budget sends even cheap items to the workers.
  auto more = state_with({text_item("x"), text_item("y")});
  MessageRenderCache fresh{platform::runtime::WakeHandle()};
  PaneClock slow = clock.pane();
  auto ticks = std::make_shared<int>(0);
  slow.mono = [ticks] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(3 * (*ticks)++)); };
  render_conversation(buf, buf.area(), more, fresh, slow);
  EXPECT_TRUE(fresh.entries.empty());
  EXPECT_TRUE(fresh.pending);
  await_job(fresh);
  EXPECT_EQ(fresh.entries.size(), 1u);
}

TEST(AssistantPane, HintFillerStickingAndReanchoring) {
  FakeClock clock;
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  Buffer buf(Rect{0, 0, 60, 10});
  auto empty = state_with({});
  render_conversation(buf, buf.area(), empty, cache, clock.pane());
  EXPECT_NE(test::rows_of(buf)[5].find("Send a message to start the conversation :)"), std::string::npos);

  auto state = state_with({text_item("one")});
  Buffer b2(Rect{0, 0, 60, 5});
  render_conversation(b2, b2.area(), state, cache, clock.pane());
  auto rows = test::rows_of(b2);
  EXPECT_EQ(rows[1], std::string(22, ' ') + "│");  // the gutter rule continues
  EXPECT_EQ(state.content_height, 1u);
  EXPECT_EQ(state.viewport_height, 5u);

  // Twelve one-line items in five rows: stuck to the bottom, then anchored.
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(text_item("item " + std::to_string(i)));
  auto s = state_with(items);
  MessageRenderCache c{platform::runtime::WakeHandle()};
  render_conversation(b2, b2.area(), s, c, clock.pane());
  EXPECT_NE(test::rows_of(b2)[4].find("item 11"), std::string::npos);
  s.auto_scroll = false;
  s.scroll = 3;
  render_conversation(b2, b2.area(), s, c, clock.pane());
  EXPECT_NE(test::rows_of(b2)[0].find("item 3"), std::string::npos);
  // Item 1 grows by two lines: the top line stays on item 3.
  auto& grown = std::get<TextFragment>(s.conversations.at(1).items[1].fragments[0]);
  grown.text = "a\nb\nc";
  ++s.conversations.at(1).items[1].revision;
  render_conversation(b2, b2.area(), s, c, clock.pane());
  EXPECT_NE(test::rows_of(b2)[0].find("item 3"), std::string::npos);
  EXPECT_EQ(s.scroll, 5u);
}

TEST(AssistantPane, StreamingGlyphRefreshesInPlace) {
  FakeClock clock;
  TranscriptItem reply;
  reply.is_assistant = true;
  reply.is_streaming = true;
  reply.started_at = kNow;
  auto s = state_with({reply});
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  Buffer buf(Rect{0, 0, 60, 4});
  PaneClock pc = clock.pane();
  auto wall = std::make_shared<WallTime>(kNow);
  pc.wall = [wall] { return *wall; };
  render_conversation(buf, buf.area(), s, cache, pc);
  EXPECT_EQ(cache.entries.at({1, 0}).lines[0].spans[4].content, "⠋ ");
  *wall = kNow + 90ms;
  render_conversation(buf, buf.area(), s, cache, pc);
  EXPECT_EQ(cache.entries.at({1, 0}).lines[0].spans[4].content, "⠙ ");
}

// A frame that shows the same lines puts the cells it kept back: whatever the buffer held
// before (the shell's is blank, another frame's is not), the rows come out as the frame
// that drew them, and so do the panel's marks beside the chip strips, which are found
// once, on the rows drawn.
TEST(AssistantPane, AKeptFrameIsTheFrameItKept) {
  FakeClock clock;
  TranscriptItem reply = text_item("before", true);
  ToolCallFragment call;
  call.id = "c1";
  call.name = "search";
  call.status = CallStatus::Succeeded;
  reply.fragments.push_back(call);
  reply.fragments.push_back(TextFragment{"f2", "after"});
  auto state = state_with({text_item("question"), reply, text_item("more")}, true);
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  const Rect area{0, 0, 70, 8};
  int panels = 0;
  const ContextPanelFn panel = [&](Buffer&, Rect, const AssistantState&, WallTime) { ++panels; };
  Buffer first(area);
  render_conversation(first, area, state, cache, clock.pane(), panel);
  const auto drawn = test::rows_of(first);
  const std::size_t marks = std::count_if(drawn.begin(), drawn.end(), [](const std::string& r) { return r.find("▋") != std::string::npos; });
  ASSERT_EQ(marks, 1u) << test::joined(drawn);
  const std::uint64_t changes = cache.changes;

  struct Case {
    const char* name;
    Buffer before;
  };
  Buffer other = Buffer::filled(area, platform::tui::Cell{});
  for (auto& c : other.content()) c.set_symbol("#").set_fg(platform::tui::Color::Red);
  const std::vector<Case> cases{{"blank", Buffer(area)}, {"another frame's cells", other}, {"the same frame", first}};
  for (const Case& c : cases) {
    Buffer buf = c.before;
    render_conversation(buf, area, state, cache, clock.pane(), panel);
    ASSERT_TRUE(cache.drawn) << c.name;
    EXPECT_EQ(cache.changes, changes) << c.name << ": lines laid out again";
    const std::uint16_t panel_x = area.width - kContextPanelWidth;
    for (std::uint16_t y = 0; y < area.height; ++y) {
      for (std::uint16_t x = 0; x < panel_x; ++x) {
        EXPECT_EQ(*buf.cell(x, y), *first.cell(x, y)) << c.name << " at " << x << "," << y << "\n" << test::joined(test::rows_of(buf));
      }
      if (first.cell(panel_x, y)->symbol == "▋") EXPECT_EQ(*buf.cell(panel_x, y), *first.cell(panel_x, y)) << c.name << ": the mark on row " << y;
    }
  }
  EXPECT_EQ(panels, 4);
}

// A frame looks at the items it shows and the ones that changed; the rest keep their
// heights. Counted in items examined, so that the cost is the same at any length.
TEST(AssistantPane, LayoutPerFrameStaysBoundedAsTheConversationGrows) {
  constexpr std::uint16_t kRows = 20;
  for (const std::size_t n : {std::size_t{2000}, std::size_t{20000}}) {
    SCOPED_TRACE(n);
    std::vector<TranscriptItem> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.push_back(text_item("message " + std::to_string(i), i % 2 == 1));
    auto s = state_with(std::move(items));
    FakeClock clock;  // the budget never runs out: the first frame lays out everything
    MessageRenderCache cache{platform::runtime::WakeHandle()};
    Buffer buf(Rect{0, 0, 80, kRows});
    render_conversation(buf, buf.area(), s, cache, clock.pane());
    EXPECT_EQ(cache.laid_out, n);
    EXPECT_EQ(cache.entries.size(), n);
    // More items than rows: the first frame already left the scroll bar its column, so
    // the second lays out nothing again at another width, only the shown rows' items.
    render_conversation(buf, buf.area(), s, cache, clock.pane());
    EXPECT_LE(cache.laid_out, kRows + 1u);
    const std::uint64_t settled_height = s.content_height;

    // Stuck to the bottom, then scrolled up line by line: only the shown rows' items.
    render_conversation(buf, buf.area(), s, cache, clock.pane());
    EXPECT_LE(cache.laid_out, kRows + 1u);
    s.auto_scroll = false;
    std::size_t most = 0;
    for (int k = 0; k < 60; ++k) {
      s.scroll_line_up();
      render_conversation(buf, buf.area(), s, cache, clock.pane());
      most = std::max(most, cache.laid_out);
    }
    EXPECT_GE(most, 1u);
    EXPECT_LE(most, kRows + 1u);

    // An item far above the screen grows: it alone is laid out beside the shown ones,
    // and the content height takes its new lines.
    auto& far = s.conversations.at(1).items[3];
    std::get<TextFragment>(far.fragments[0]).text = "a\nb\nc\nd";
    ++far.revision;
    render_conversation(buf, buf.area(), s, cache, clock.pane());
    EXPECT_LE(cache.laid_out, kRows + 2u);
    EXPECT_EQ(s.content_height, settled_height + 3);
    EXPECT_NE(test::joined(test::rows_of(buf)).find("message"), std::string::npos);

    // A change that every item's lines depend on lays them all out again.
    s.conversations.at(1).markdown = true;
    render_conversation(buf, buf.area(), s, cache, clock.pane());
    EXPECT_EQ(cache.laid_out, n);
  }
}

// Removing an item moves the later ones up a place. Revisions count per item, so the
// moved ones may carry the number the one before them had: they are measured again, and
// the pane's height is that of the shortened conversation drawn afresh.
TEST(AssistantPane, ItemsMovedUpByARemovalAreMeasuredAgain) {
  auto conversation = [](bool with_tall) {
    std::vector<TranscriptItem> items;
    for (std::size_t i = 0; i < 200; ++i) {
      if (i == 3 && with_tall) items.push_back(text_item("a\nb\nc\nd\ne\nf", true));
      items.push_back(text_item("message " + std::to_string(i), i % 2 == 1));
    }
    return items;
  };
  auto settled_height = [](AssistantState& s, MessageRenderCache& cache, FakeClock& clock) {
    Buffer buf(Rect{0, 0, 80, 20});
    for (int frame = 0; frame < 3; ++frame) render_conversation(buf, buf.area(), s, cache, clock.pane());
    return s.content_height;
  };
  FakeClock clock;
  auto fresh = state_with(conversation(false));
  MessageRenderCache fresh_cache{platform::runtime::WakeHandle()};
  const std::uint64_t expected = settled_height(fresh, fresh_cache, clock);

  auto s = state_with(conversation(true));
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  ASSERT_GT(settled_height(s, cache, clock), expected);
  auto& items = s.conversations.at(1).items;
  items.erase(items.begin() + 3);
  cache.forget_from(1, 3);
  EXPECT_EQ(settled_height(s, cache, clock), expected);
}

TEST(AssistantWindow, LayersAtTheirSizes) {
  EXPECT_EQ(centred(Rect{0, 0, 200, 60}, 132, 38), (Rect{34, 11, 132, 38}));
  EXPECT_EQ(activity_age(0, 44'000), "just now");
  EXPECT_EQ(activity_age(0, 90'000), "2m ago");
  EXPECT_EQ(activity_age(0, 5'400'000), "2h ago");
  EXPECT_EQ(activity_age(10'000, 0), "just now");

  platform::runtime::WakeHandle wake;
  FakeClock clock;
  const PaneClock pc = clock.pane();
  auto draw = [&](AssistantState& s, std::uint16_t w, std::uint16_t h) {
    MessageRenderCache cache{wake};
    ToolContentCache tools{wake};
    Buffer buf(Rect{0, 0, w, h});
    render_window(buf, buf.area(), WindowParts{s, cache, tools, pc});
    return test::rows_of(buf);
  };

  auto closed = state_with({});
  closed.conversations.at(1).closed_reason = "Session closed · open a new Veltrin window to continue";
  auto dashes = [](std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += "─";
    return d;
  };
  auto rows = draw(closed, 30, 10);  // 28 × 8 at (1, 1)
  EXPECT_EQ(rows[1], " ┌ SESSION CLOSED " + dashes(10) + "┐");
  EXPECT_EQ(rows[8], " └" + dashes(26) + "┘");
  EXPECT_NE(test::joined(rows).find("[CLOSE]"), std::string::npos);
  rows = draw(closed, 25, 10);
  for (const auto& r : rows) EXPECT_EQ(r.find("SESSION CLOSED"), std::string::npos);

  auto overlay = state_with({});
  ToolOverlay o;
  o.call_id = "gone";
  overlay.conversations.at(1).tool_overlay = o;
  rows = draw(overlay, 51, 40);
  EXPECT_NE(test::joined(rows).find("Tool call needs a larger pane · q closes"), std::string::npos);
  rows = draw(overlay, 52, 16);
  EXPECT_EQ(rows[2], "    ┌ TOOL CALL Tool call  UNAVAILABLE " + dashes(8) + "┐");  // 44 × 12 at (4, 2)
  EXPECT_NE(rows[3].find(" INPUT  OUTPUT "), std::string::npos);
  EXPECT_NE(rows[5].find("This tool call is no longer present"), std::string::npos);
  EXPECT_EQ(rows[13], "    └" + dashes(42) + "┘");

  auto picker = state_with({});
  picker.picker_open = true;
  picker.conversation_list = {ConversationSummary{.cid = "c", .title = "A very long conversation title that goes on",
                                                  .messages = 3, .readers = 1, .here = 2, .sandbox = "ready"}};
  rows = draw(picker, 50, 12);  // 30 × 7 at (10, 2): the title is cut to w − 7 characters and "…"
  EXPECT_TRUE(rows[2].starts_with("          ┌Conversations (1)")) << rows[2];
  EXPECT_EQ(rows[3], "          │> * A very long conversatio…│");
  rows = draw(picker, 100, 12);
  EXPECT_NE(rows[3].find("> * A very long conversation title that goes on"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find("    2 here · 1 reader · 3 msgs · "), std::string::npos) << rows[4];
  EXPECT_NE(rows[4].find("d ago · py"), std::string::npos) << rows[4];

  auto logs = state_with({});
  logs.show_logs = true;
  for (int i = 0; i < 12; ++i) logs.push_log("10:00:0" + std::to_string(i % 10), "line " + std::to_string(i));
  rows = draw(logs, 60, 20);
  EXPECT_TRUE(rows[0].starts_with(" Logs")) << rows[0];
  EXPECT_NE(rows[1].find("line 4"), std::string::npos);
  EXPECT_NE(rows[8].find("line 11"), std::string::npos);
}

TEST(AssistantWindow, InputLine) {
  auto s = state_with({});
  auto draw = [&](bool insert, std::uint16_t h = 1) {
    Buffer buf(Rect{0, 0, 40, 12});
    render_input_line(buf, Rect{0, static_cast<std::uint16_t>(12 - h), 40, h}, buf.area(), s, insert);
    return buf;
  };
  auto buf = draw(true);
  EXPECT_TRUE(test::rows_of(buf)[11].starts_with(" [+ada] \u00A0"));
  EXPECT_EQ(buf.cell(8, 11)->bg, platform::tui::Color::White);
  s.input = "see @notes.txt now";
  s.cursor = 18;
  buf = draw(false);
  EXPECT_TRUE(test::rows_of(buf)[11].starts_with(" [:ada] see @notes.txt now"));
  EXPECT_EQ(buf.cell(12, 11)->bg, platform::tui::Color::DarkGray);  // the "@"
  EXPECT_EQ(buf.cell(21, 11)->bg, platform::tui::Color::DarkGray);
  EXPECT_NE(buf.cell(22, 11)->bg, platform::tui::Color::DarkGray);
  EXPECT_EQ(buf.cell(26, 11)->bg, platform::tui::Color::White);  // the cursor cell after the text
  s.input = "abc\n";
  s.cursor = 4;
  buf = draw(true, 2);
  EXPECT_EQ(test::rows_of(buf)[10], " [+ada] abc");
  EXPECT_EQ(buf.cell(8, 11)->bg, platform::tui::Color::White);
  s.conversations.at(1).closed_reason = "x";
  buf = draw(true);
  EXPECT_TRUE(test::rows_of(buf)[11].starts_with(" [×ada] "));

  s.conversations.at(1).closed_reason.reset();
  s.input = "@";
  s.cursor = 1;
  s.popup_active = true;
  s.popup_anchor = 0;
  s.file_candidates = {"docs/", "a.txt"};
  buf = draw(true);
  auto rows = test::rows_of(buf);
  EXPECT_TRUE(rows[7].starts_with("        ┌Files (")) << rows[7];
  EXPECT_EQ(rows[8], "        │> docs/│");
}

// A finished reply without content draws one line; the scroll range counts it, so the end
// of the newest item is still on screen.
TEST(AssistantPane, AnEmptyItemCountsTheLineItDraws) {
  FakeClock clock;
  std::vector<TranscriptItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(text_item("item " + std::to_string(i)));
  TranscriptItem empty;
  empty.is_assistant = true;
  empty.created_at = kNow;
  items.push_back(empty);
  items.push_back(text_item("last"));
  auto s = state_with(items);
  MessageRenderCache cache{platform::runtime::WakeHandle()};
  Buffer buf(Rect{0, 0, 60, 5});
  render_conversation(buf, buf.area(), s, cache, clock.pane());
  const auto rows = test::rows_of(buf);
  EXPECT_EQ(s.content_height, 8u);
  EXPECT_NE(rows[3].find("Preparing message…"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find("last"), std::string::npos) << rows[4];
}

// The status message has a row of its own under the transcript; a body too low for it
// gives every row to the transcript.
TEST(AssistantWindow, StatusMessageRow) {
  FakeClock clock;
  platform::runtime::WakeHandle wake;
  auto s = state_with({text_item("one")});
  s.status_message = "Message was not accepted by Veltrin: busy";
  auto draw = [&](std::uint16_t h) {
    MessageRenderCache cache{wake};
    ToolContentCache tools{wake};
    Buffer buf(Rect{0, 0, 60, h});
    render_window(buf, buf.area(), WindowParts{s, cache, tools, clock.pane()});
    return test::rows_of(buf);
  };
  auto rows = draw(10);
  EXPECT_EQ(rows[9].substr(0, 42), " Message was not accepted by Veltrin: busy");
  EXPECT_EQ(s.viewport_height, 9u);
  rows = draw(3);
  EXPECT_EQ(test::joined(rows).find("Message was not"), std::string::npos);
  EXPECT_EQ(s.viewport_height, 3u);
}

}  // namespace
}  // namespace kavro::apps::assistant
