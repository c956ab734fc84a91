// Scripted sequences of engine events applied to the window's records.
#include "apps/assistant/event_apply.hpp"

#include "apps/assistant/visualization_fetch.hpp"
#include "apps/assistant/fixed_time.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::assistant {
namespace {

using namespace std::chrono_literals;
using testing::kNow;

// Holds the state that apply_event changes and records the callbacks it makes: fetches are
// collected, tool resets counted and closing noted. Conversation 1 exists from the start; other
// ids stand for unknown conversations unless a test adds them.
struct EventHarness {
  EventHarness() : pair(event_channels()), cache(platform::runtime::WakeHandle()) {
    state.conversations.emplace(1, ConversationView{});
  }
  std::pair<AssistantEventSender, AssistantEventReceivers> pair;
  AssistantState state;
  MessageRenderCache cache;
  std::vector<VisualizationRequest> fetches;
  int tool_resets = 0;
  bool closed = false;

  void apply(AssistantEvent e) {
    // The sinks are built anew for each event but refer to the harness's own members, so effects
    // add up from one call to the next. The clock is fixed at kNow, which makes the times exact.
    EventSinks sinks{state, cache, pair.first, [this] { ++tool_resets; },
                     [this](VisualizationRequest r) { fetches.push_back(std::move(r)); }, [this] { closed = true; },
                     [] { return kNow; }};
    apply_event(sinks, std::move(e));
  }
  ConversationView& conv() { return state.conversations.at(1); }
  // Registers a live text buffer under conversation 1 and the given fragment id, replacing any
  // earlier entry, and returns the same pointer for use in a LiveText event. The text is set
  // before the buffer enters the shared table, and the table is touched only under its mutex.
  SharedLiveText buffer(const std::string& fid, std::string text) {
    auto b = std::make_shared<LiveTextBuffer>();
    b->text = std::move(text);
    std::lock_guard lock(pair.first.live_text().mutex);
    pair.first.live_text().table[{1, fid}] = b;
    return b;
  }
};

TEST(AssistantEvents, ViewWideEvents) {
  EventHarness h;
  h.apply(event::StatusText{"a\tb\nc\x1b[2J"});
  // Text for the view is cleaned on the way in: the tab becomes four spaces, the newline one
  // space, and the escape sequence disappears.
  EXPECT_EQ(h.state.status_message, "a    b c");
  for (int i = 0; i < 101; ++i) h.apply(event::LogLine{"line " + std::to_string(i)});
  EXPECT_EQ(h.state.log.size(), 100u);
  EXPECT_EQ(h.state.log.front().text, "line 1");
  EXPECT_EQ(h.state.log.back().text, "line 100");
  h.apply(event::ToggleLogs{});
  EXPECT_TRUE(h.state.show_logs);
  h.apply(event::ToggleContext{});
  EXPECT_FALSE(h.conv().show_context);
  h.apply(event::ToggleMarkdown{7});  // no such conversation
  // Markdown starts switched on, so exactly one toggle must have reached conversation 1. Had the
  // toggle for 7 landed here as well, the two would cancel out.
  h.apply(event::ToggleMarkdown{1});
  EXPECT_FALSE(h.conv().markdown);
  h.apply(event::ConversationList{{ConversationSummary{.cid = "x"}}});
  EXPECT_TRUE(h.state.picker_open);
  h.apply(event::Quit{});
  EXPECT_TRUE(h.closed);
}

TEST(AssistantEvents, AnswerStreamsIntoTheOpenItem) {
  EventHarness h;
  h.state.input = "question";
  // Submitting adds two items at once: the question's echo at index 0 and an open reply
  // placeholder at index 1, which the following events fill.
  h.state.take_submission();
  ASSERT_EQ(h.conv().items.size(), 2u);
  h.apply(event::MessageStarted{std::nullopt, 1});  // the placeholder waits: no second item
  EXPECT_EQ(h.conv().items.size(), 2u);
  h.apply(event::MessageStarted{1'700'000'100'000.0, 1});
  // Event times are milliseconds since the epoch: 1'700'000'100'000 is 100 seconds after kNow.
  EXPECT_EQ(h.conv().items[1].started_at, kNow + 100s);

  auto b = h.buffer("s1", "Hel");
  // Applying the event also takes its buffer out of the shared table, so text that comes later
  // needs a new entry.
  h.apply(event::LiveText{"s1", b, 1});
  {
    std::lock_guard lock(h.pair.first.live_text().mutex);
    EXPECT_TRUE(h.pair.first.live_text().table.empty());
  }
  // A newer buffer registered meanwhile stays; the old event still reads its own.
  auto newer = h.buffer("s1", "Hello there");
  b->text = "Hello";
  h.apply(event::LiveText{"s1", b, 1});
  {
    std::lock_guard lock(h.pair.first.live_text().mutex);
    // The table entry is removed only if it is the very buffer the event carries. A match on the
    // key alone would throw away the newer buffer before its own event was applied.
    EXPECT_EQ(h.pair.first.live_text().table.size(), 1u);
  }
  const auto& item = h.conv().items[1];
  // The same fragment id updates the fragment in place, so repeated events do not add to the list.
  ASSERT_EQ(item.fragments.size(), 1u);
  EXPECT_EQ(std::get<TextFragment>(item.fragments[0]).text, "Hello");
  const auto rev = item.revision;
  h.apply(event::LiveText{"s1", newer, 1});
  EXPECT_EQ(std::get<TextFragment>(item.fragments[0]).text, "Hello there");
  // The revision has to grow with each visible change, because it shows that an earlier rendering
  // is out of date.
  EXPECT_GT(item.revision, rev);

  h.apply(event::ToolCall{std::nullopt, "t1", "search", "q", "{}", 1});
  // The first tool call becomes the selected one without any action by the user.
  EXPECT_EQ(*h.conv().selected_tool_call, "t1");
  const auto rev2 = h.conv().items[1].revision;
  h.apply(event::ToolCall{std::nullopt, "t1", "  ", "q", "{}", 1});  // a blank name keeps the old one
  // The repeated call changes nothing visible, so the revision stays as it was.
  EXPECT_EQ(h.conv().items[1].revision, rev2);
  EXPECT_EQ(std::get<ToolCallFragment>(h.conv().items[1].fragments[1]).name, "search");
  h.apply(event::ToolCall{std::nullopt, "t2", "fetch", "", "", 1});
  h.apply(event::ToolOutput{"t1", "done", 1, true});
  // A code call with a known id takes the place of the tool call at its position. Index 0 is the
  // text, 1 is t1 and 2 is t2, so t2 turns from a ToolCallFragment into a CodeExecutionFragment.
  h.apply(event::CodeCall{std::nullopt, "t2", "print(2)", 1, ToolKind::code(CodeLanguage::Bash)});
  const auto& replaced = std::get<CodeExecutionFragment>(h.conv().items[1].fragments[2]);
  EXPECT_EQ(replaced.language, CodeLanguage::Bash);
  EXPECT_EQ(replaced.code, "print(2)");

  // Finishing settles the calls as well: t1 had a successful output and stays Succeeded, while t2
  // never got one and is marked Failed instead of running for ever.
  h.apply(event::MessageFinished{1'700'000'200'000.0, 1});
  const auto& done = h.conv().items[1];
  EXPECT_FALSE(done.is_streaming);
  EXPECT_EQ(*done.responded_at, kNow + 200s);
  EXPECT_EQ(std::get<ToolCallFragment>(done.fragments[1]).status, CallStatus::Succeeded);
  EXPECT_EQ(std::get<CodeExecutionFragment>(done.fragments[2]).status, CallStatus::Failed);
  EXPECT_FALSE(h.conv().awaiting_reply);
  // Without an open item, text has nowhere to go.
  h.apply(event::LiveText{"s2", h.buffer("s2", "late"), 1});
  EXPECT_EQ(h.conv().items.size(), 2u);
}

TEST(AssistantEvents, UserMessagesMatchTheirEcho) {
  EventHarness h;
  h.state.input = "see @a.txt";
  h.state.take_submission();
  // The echo has no request id yet, so it is found by its text. It then takes over the service's
  // request id and time, and no second item appears.
  h.apply(event::TranscriptInput{1'700'000'050'000.0, "see @a.txt", {}, "rq-1", 1});
  ASSERT_EQ(h.conv().items.size(), 2u);
  EXPECT_TRUE(h.conv().items[0].confirmed);
  EXPECT_EQ(*h.conv().items[0].request_id, "rq-1");
  EXPECT_EQ(h.conv().items[0].created_at, kNow + 50s);
  // The same request id again replaces that item's content.
  h.apply(event::TranscriptInput{std::nullopt, "edited", {}, "rq-1", 1});
  EXPECT_EQ(h.conv().items.size(), 2u);
  EXPECT_EQ(std::get<TextFragment>(h.conv().items[0].fragments[0]).text, "edited");
  // Anything else is a new confirmed item.
  h.apply(event::TranscriptInput{std::nullopt, "other", {{"image/png", "d"}}, std::nullopt, 1});
  // Neither the text nor a request id matches, so the message is appended behind the placeholder,
  // which makes three items.
  ASSERT_EQ(h.conv().items.size(), 3u);
  EXPECT_TRUE(h.conv().items[2].confirmed);
  EXPECT_EQ(h.conv().items[2].images.size(), 1u);
}

TEST(AssistantEvents, VisualisationsResetAndSessions) {
  EventHarness h;
  // No question was submitted here, so there is no placeholder and the start creates item 0
  // itself.
  h.apply(event::MessageStarted{std::nullopt, 1});
  h.apply(event::VisualEmbed{"v1", "ref", 1});
  h.apply(event::VisualEmbed{"v9", "ref", 42});  // no conversation: still fetched
  ASSERT_EQ(h.fetches.size(), 2u);
  h.apply(event::VisualisationData{"v1", "drawn", 1});
  EXPECT_EQ(*std::get<VisualizationFragment>(h.conv().items[0].fragments[0]).content, "drawn");

  // Cache keys are the conversation and the item index. Resetting conversation 1 must drop its
  // entry and leave the one of conversation 2.
  h.cache.entries[{1, 0}] = RenderedMessage{};
  h.cache.entries[{2, 0}] = RenderedMessage{};
  h.conv().tool_overlay = ToolOverlay{};
  h.apply(event::ConversationReset{1});
  EXPECT_TRUE(h.conv().items.empty());
  EXPECT_FALSE(h.conv().awaiting_reply);
  EXPECT_FALSE(h.conv().tool_overlay);
  EXPECT_EQ(h.cache.entries.size(), 1u);
  EXPECT_EQ(h.tool_resets, 1);

  h.state.picker_open = true;
  h.state.popup_active = true;
  h.apply(event::SessionBanner{"Closed\tnow", 2});  // another conversation: picker stays
  EXPECT_TRUE(h.state.picker_open);
  h.conv().session_state = "ready";
  h.conv().machine_name = "box";
  // Closing the current conversation clears its session state and machine name, and also shuts the
  // picker and the popup, which the banner for conversation 2 left alone.
  h.apply(event::SessionBanner{"Closed\tnow", 1});
  EXPECT_EQ(*h.conv().closed_reason, "Closed    now");
  EXPECT_EQ(h.conv().session_state, "none");
  EXPECT_EQ(h.conv().machine_name, "");
  EXPECT_FALSE(h.state.picker_open);
  EXPECT_FALSE(h.state.popup_active);
}

TEST(AssistantEvents, TelemetryMerges) {
  EventHarness h;
  // The sequence number also becomes the last digit of the timestamp, so only 0 to 9 give a valid
  // time.
  auto sample = [](std::uint64_t seq) {
    services::live::ComputerPerfSample s;
    s.stream_id = "st";
    s.sequence = seq;
    s.sampled_at = "2026-01-01T00:00:0" + std::to_string(seq) + "Z";
    s.interval_ms = 500;
    return s;
  };
  auto snapshot = std::make_shared<domain::assistant::server::ComputerSnapshot>();
  snapshot->computer = {"/u/ada/c/box", "box", "running"};
  snapshot->stream_id = "st";
  // The batch is out of order on purpose. The third sample is moved to another stream below, so
  // samples 1 and 2 remain and must end up sorted.
  snapshot->samples = {sample(2), sample(1), sample(1)};
  snapshot->samples[2].stream_id = "other";  // not the batch's stream: left out
  h.apply(event::ComputerSnapshot{snapshot, 1});
  EXPECT_EQ(h.conv().machine_name, "box");
  EXPECT_EQ(h.conv().session_state, "running");
  ASSERT_EQ(h.conv().perf_samples.size(), 2u);
  EXPECT_EQ(*h.conv().perf_samples.back().sequence, 2u);
  EXPECT_EQ(*h.conv().latest_sample, 2u);
  EXPECT_TRUE(h.conv().perf_anchor);

  // A batch of another machine is not taken; an older batch of another stream neither.
  auto metrics = std::make_shared<services::live::MetricSnapshot>();
  metrics->stream_id = "st";
  metrics->samples = {sample(2), sample(4)};
  // The same batch is applied twice with different machine paths, so only the path can decide
  // whether it is taken.
  h.apply(event::ComputerMetrics{"/u/ada/c/other", metrics, 1});
  EXPECT_EQ(h.conv().perf_samples.size(), 2u);
  h.apply(event::ComputerMetrics{"/u/ada/c/box", metrics, 1});
  EXPECT_EQ(h.conv().perf_samples.size(), 3u);  // 1, 2, 4: the repeated 2 once

  auto queue = std::make_shared<PerfBuffer>();
  // Sample 2 is already known and the last one loses its sequence, which leaves 5 as the only new
  // one: 1, 2, 4 and 5.
  queue->samples = {sample(2), sample(5), sample(0)};
  queue->samples[2].sequence.reset();  // without a sequence: skipped
  {
    std::lock_guard lock(h.pair.first.perf_buffers().mutex);
    h.pair.first.perf_buffers().table[1] = PerfEntry{"/u/ada/c/box", queue};
  }
  h.apply(event::ComputerPerfStream{"/u/ada/c/box", queue, 1});
  EXPECT_EQ(h.conv().perf_samples.size(), 4u);  // only 5 is new
  EXPECT_EQ(*h.conv().latest_sample, 5u);
  // Applying the event empties the queue and removes its table entry, so the same samples cannot
  // be merged a second time.
  EXPECT_TRUE(queue->samples.empty());
  {
    std::lock_guard lock(h.pair.first.perf_buffers().mutex);
    EXPECT_TRUE(h.pair.first.perf_buffers().table.empty());
  }
  h.apply(event::ComputerLiveState{"/u/ada/c/box", "RECONNECTING", 1});
  EXPECT_EQ(*h.conv().telemetry_status, "RECONNECTING");
  h.apply(event::SessionState{"none", 1});
  // Samples belong to a session, so the state "none" clears them.
  EXPECT_TRUE(h.conv().perf_samples.empty());
}

TEST(AssistantVisualisation, ContentCapAndFailures) {
  std::string body(kVisualizationLimit - 1, 'a');
  // The body is one byte longer than the limit. Cutting it at the limit leaves the single byte E2
  // of a three-byte character, which must come out as the replacement character EF BF BD ahead of
  // the note.
  body += "\xE2\x94";  // a character cut at the limit
  const std::string cut = visualization_content(body.substr(0, kVisualizationLimit), true);
  EXPECT_TRUE(cut.ends_with("\xEF\xBF\xBD\n[visualization truncated after 8 MiB]"));
  EXPECT_EQ(visualization_content("plain", false), "plain");
  // A failure becomes visible content instead of a loading line that never ends.
  const std::string failed = visualization_failure("r\x1b[2J", "HTTP 404 Not Found");
  // The escape sequence in the reference is removed before it is shown, so only "r" remains.
  EXPECT_NE(failed.find("Visualization r could not be loaded: HTTP 404 Not Found"), std::string::npos);
}

// A question that went nowhere: its echo says so (not "✓"), and the reply placeholder
// that never got content goes, so no "Preparing message…" line stays behind.
TEST(AssistantEvents, RefusedQuestionsAreMarkedAndTheirPlaceholderGoes) {
  EventHarness h;
  auto& c = h.conv();
  push_user_message(c, "f0", "why?", {}, {}, kNow);
  c.items.back().confirmed = true;  // the same text, answered earlier: not this one
  push_user_message(c, "f1", "why?", {}, {}, kNow);
  push_user_message(c, "f2", "and?", {}, {}, kNow);
  c.items.push_back(reply_placeholder(kNow));
  c.awaiting_reply = true;
  // Renderings are cached for item 2, a question that stays, and for item 3, the placeholder that
  // goes, so the checks below can tell the two apart.
  h.cache.entries[{1, 2}] = RenderedMessage{};
  h.cache.entries[{1, 3}] = RenderedMessage{};

  h.apply(event::MessageFinished{std::nullopt, 1});
  h.apply(event::QuestionRefused{"why?", "Message was not accepted by Veltrin: \x1b[2Jbusy", 1});
  ASSERT_EQ(c.items.size(), 3u);
  EXPECT_FALSE(c.items[0].refused);
  // Two items read "why?", and the confirmed one at index 0 is passed over. The reason is cleaned
  // of its escape sequence too.
  EXPECT_EQ(c.items[1].refused, "Message was not accepted by Veltrin: busy");
  EXPECT_FALSE(c.items[2].refused);
  EXPECT_FALSE(c.awaiting_reply);
  EXPECT_TRUE(h.cache.entries.contains({1, 2}));
  EXPECT_FALSE(h.cache.entries.contains({1, 3})) << "the removed placeholder's rendering goes with it";

  // Without a text (the service named a question the engine no longer held): the newest.
  h.apply(event::QuestionRefused{"", "Message was not accepted by Veltrin: unknown reason", 1});
  // The newest question not yet settled is "and?" at index 2.
  EXPECT_EQ(c.items[2].refused, "Message was not accepted by Veltrin: unknown reason");
  h.apply(event::QuestionRefused{"why?", "again", 7});  // no such conversation: nothing
  EXPECT_EQ(c.items[1].refused, "Message was not accepted by Veltrin: busy");

  RenderOptions o;
  o.username = "ada";
  o.width = 80;
  const RenderedMessage shown = render_message(c.items[1], o, kNow);
  std::string text;
  // The spans are joined into plain text, since a glyph and the words after it may lie in
  // different spans.
  for (const auto& line : shown.lines) {
    for (const auto& span : line.spans) text += span.content;
    text += '\n';
  }
  EXPECT_NE(text.find("✗ │ why?"), std::string::npos) << text;
  EXPECT_EQ(text.find("✓"), std::string::npos) << text;
  EXPECT_NE(text.find("✗ Message was not accepted by Veltrin: busy"), std::string::npos) << text;
}
// A question is ticked once the service has it (accepted, or reported back); until then
// its echo shows that it waits, or that it goes again after its session dropped it.
TEST(AssistantEvents, AQuestionIsTickedOnlyOnceTheServiceHasIt) {
  using event::QuestionStage;
  // One row of the table: the events applied to a fresh "why?" echo and the glyph it must show
  // afterwards. A row without events checks the starting state.
  struct Case {
    const char* name;
    std::vector<AssistantEvent> events;
    const char* glyph;
  };
  const std::vector<Case> cases{
      {"written, no verdict yet", {}, "◌"},
      {"its session dropped it", {event::QuestionProgress{"why?", QuestionStage::Resending, 1}}, "↻"},
      {"accepted after going again",
       {event::QuestionProgress{"why?", QuestionStage::Resending, 1}, event::QuestionProgress{"why?", QuestionStage::Accepted, 1}},
       "✓"},
      {"accepted", {event::QuestionProgress{"why?", QuestionStage::Accepted, 1}}, "✓"},
      {"another question accepted", {event::QuestionProgress{"and?", QuestionStage::Accepted, 1}}, "◌"},
      {"another conversation's", {event::QuestionProgress{"why?", QuestionStage::Accepted, 2}}, "◌"},
      {"reported back by the service", {event::TranscriptInput{std::nullopt, "why?", {}, std::string("q1:input:0"), 1}}, "✓"},
      {"given up", {event::QuestionRefused{"why?", "Message was not sent: gone", 1}}, "✗"},
  };
  for (const Case& c : cases) {
    EventHarness h;
    push_user_message(h.conv(), "f1", "why?", {}, {}, kNow);
    // Taken before the events, so that growth can be seen. Only rows that end in a glyph other
    // than the waiting one must raise it; events for another question or conversation leave the
    // echo alone.
    const std::uint64_t revision = h.conv().items.back().revision;
    for (const AssistantEvent& e : c.events) h.apply(e);
    const TranscriptItem& echo = h.conv().items.front();
    EXPECT_EQ(status_glyph(echo, kNow), c.glyph) << c.name;
    if (!c.events.empty() && std::string_view(c.glyph) != "◌") EXPECT_GT(echo.revision, revision) << c.name << ": drawn again";
  }
  // The oldest echo still on its way is the one accepted.
  EventHarness h;
  push_user_message(h.conv(), "f1", "again", {}, {}, kNow);
  push_user_message(h.conv(), "f2", "again", {}, {}, kNow);
  // Both echoes have the same text and the event names no id, so order decides: the first is
  // ticked and the second keeps waiting.
  h.apply(event::QuestionProgress{"again", QuestionStage::Accepted, 1});
  EXPECT_EQ(status_glyph(h.conv().items[0], kNow), "✓");
  EXPECT_EQ(status_glyph(h.conv().items[1], kNow), "◌");
}

}  // namespace
}  // namespace kavro::apps::assistant
