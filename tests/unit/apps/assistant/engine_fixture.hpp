/*
 * Lets a test stand on both sides of an AssistantEngine: commands go in through a sender the
 * fixture keeps, and whatever the engine emits waits in two receivers until a test drains it. The
 * draining methods share those receivers, so an event goes to whichever of them runs first and is
 * not seen again. Events are turned into one-line texts by a single visitor. A connection can be
 * planted in the engine's maps under a conversation key, with the test holding the far ends of its
 * queues to feed inbound items and read the frames written.
 */
#pragma once
// An engine record with its view's ends kept by the test, a clock that moves only when
// told, and the events gathered as short texts a table can compare.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "apps/assistant/engine.hpp"
#include "support/manual_clock.hpp"

namespace kavro::apps::assistant::testing {

struct EngineFixture {
  EngineFixture() : EngineFixture(make()) {}

  AssistantEngine& operator*() { return *engine; }
  AssistantEngine* operator->() { return engine.get(); }

  // Every event waiting on either channel, content channel first.
  std::vector<AssistantEvent> take_events() {
    // Order holds within a channel but not across the two: a state event sent before a content
    // event still comes out after it.
    std::vector<AssistantEvent> out;
    while (auto e = receivers.content.try_receive()) out.push_back(std::move(*e));
    while (auto e = receivers.state.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (const auto& e : take_events()) out.push_back(describe(e));
    return out;
  }
  // Drains both channels like the other takers, so waiting events of other kinds are discarded
  // here; call take() instead when they matter too.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : take_events()) {
      if (auto* s = std::get_if<event::StatusText>(&e)) out.push_back(s->text);
    }
    return out;
  }

  // The branch is picked at compile time from the event's exact type. The chain has no final
  // return, so a type added to AssistantEvent needs a branch of its own here.
  static std::string describe(const AssistantEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          // An unset time prints as "-", so a message finished without one gives a text ending in
          // " -".
          auto time = [](const Time& t) { return t ? fmt::format("{}", *t) : std::string("-"); };
          if constexpr (std::is_same_v<T, event::StatusText>) return "status " + v.text;
          if constexpr (std::is_same_v<T, event::LogLine>) return "log " + v.text;
          if constexpr (std::is_same_v<T, event::Quit>) return "quit";
          if constexpr (std::is_same_v<T, event::ToggleContext>) return "toggle-context";
          if constexpr (std::is_same_v<T, event::ToggleLogs>) return "toggle-logs";
          if constexpr (std::is_same_v<T, event::ToggleMarkdown>) return fmt::format("toggle-markdown {}", v.key);
          if constexpr (std::is_same_v<T, event::ToggleResponses>) return fmt::format("toggle-responses {}", v.key);
          // The event carries a handle to the buffer, so the text is what the buffer reads when
          // described, which may be later than when the event was sent.
          if constexpr (std::is_same_v<T, event::LiveText>)
            return fmt::format("live-text {} {} {}", v.key, v.fragment_id, v.buffer->read());
          if constexpr (std::is_same_v<T, event::VisualEmbed>)
            return fmt::format("embed {} {} {}", v.key, v.fragment_id, v.reference);
          if constexpr (std::is_same_v<T, event::VisualisationData>) return "visualisation";
          if constexpr (std::is_same_v<T, event::MessageFinished>) return fmt::format("finished {} {}", v.key, time(v.time));
          if constexpr (std::is_same_v<T, event::MessageStarted>) return fmt::format("started {} {}", v.key, time(v.time));
          if constexpr (std::is_same_v<T, event::ToolCall>)
            return fmt::format("tool-call {} id={} name={} label={} input={}", v.key, v.call_id, v.name, v.label, v.input);
          // A missing output prints as "-": a failed call without output ends in "out=- ok=false".
          // An output that is itself "-" reads the same.
          if constexpr (std::is_same_v<T, event::ToolOutput>)
            return fmt::format("tool-output {} id={} out={} ok={}", v.key, v.call_id, v.output.value_or("-"), v.success);
          if constexpr (std::is_same_v<T, event::CodeCall>)
            return fmt::format("code-call {} id={} code={} kind={}", v.key, v.call_id, v.code, to_string(v.kind));
          if constexpr (std::is_same_v<T, event::CodeOutput>)
            return fmt::format("code-output {} id={} out={} ok={}", v.key, v.call_id, v.output.value_or("-"), v.success);
          if constexpr (std::is_same_v<T, event::ConversationReset>) return fmt::format("reset {}", v.key);
          // Images appear only as a count, so inputs that differ just in image content give equal
          // texts.
          if constexpr (std::is_same_v<T, event::TranscriptInput>)
            return fmt::format("input {} {} {} {}", v.key, v.entry_key.value_or("-"), v.text, v.images.size());
          if constexpr (std::is_same_v<T, event::QuestionRefused>)
            return fmt::format("refused {} {} ({})", v.key, v.text, v.reason);
          // Any stage other than Accepted reads "resending".
          if constexpr (std::is_same_v<T, event::QuestionProgress>)
            return fmt::format("question {} {} {}", v.key, v.text,
                               v.stage == event::QuestionStage::Accepted ? "accepted" : "resending");
          if constexpr (std::is_same_v<T, event::InputRefused>) return fmt::format("input-refused {} ({})", v.key, v.reason);
          // Gives the number of conversations only; a test that checks the entries needs
          // take_events().
          if constexpr (std::is_same_v<T, event::ConversationList>) return fmt::format("list {}", v.conversations.size());
          if constexpr (std::is_same_v<T, event::ConnectionState>)
            return fmt::format("connection {} {}", v.key, v.connected ? "up" : "down");
          if constexpr (std::is_same_v<T, event::SessionBanner>) return fmt::format("banner {} {}", v.key, v.text);
          if constexpr (std::is_same_v<T, event::SessionState>) return fmt::format("session {} {}", v.key, v.text);
          if constexpr (std::is_same_v<T, event::ComputerSnapshot>)
            return fmt::format("snapshot {} {}", v.key, v.snapshot->computer.id);
          if constexpr (std::is_same_v<T, event::ComputerMetrics>) return fmt::format("metrics {}", v.key);
          if constexpr (std::is_same_v<T, event::ComputerLiveState>)
            return fmt::format("live-state {} {}", v.key, v.state);
          if constexpr (std::is_same_v<T, event::ComputerPerfStream>)
            return fmt::format("perf-stream {} {}", v.key, v.source.value_or("-"));
        },
        e);
  }

  kavro::testing::ManualClock<Clock::time_point> clock;
  AssistantEventReceivers receivers;
  platform::runtime::UnboundedSender<AssistantCommand> commands;
  // Declared last, so it is destroyed first, while the clock and the test's channel ends still
  // exist.
  std::unique_ptr<AssistantEngine> engine;

 private:
  // Carries both ends of both channels in one value, so that one make() call can feed several
  // member initialisers.
  struct Parts {
    AssistantEventSender sender;
    AssistantEventReceivers receivers;
    platform::runtime::UnboundedSender<AssistantCommand> commands;
    platform::runtime::Receiver<AssistantCommand> command_receiver;
  };
  static Parts make() {
    auto [sender, receivers] = event_channels();
    auto [tx, rx] = platform::runtime::unbounded_channel<AssistantCommand>();
    return Parts{std::move(sender), std::move(receivers), std::move(tx), std::move(rx)};
  }
  // Members initialise in declaration order, and each part is moved out exactly once: two ends
  // stay with the test, two go to the engine.
  explicit EngineFixture(Parts parts)
      : receivers(std::move(parts.receivers)),
        commands(std::move(parts.commands)),
        engine(std::make_unique<AssistantEngine>(std::move(parts.sender), std::move(parts.command_receiver))) {
    engine->now = clock.fn();
    // A loopback address keeps requests built from this root on the machine running the tests.
    engine->api_root = "http://127.0.0.1:1/v1/";
    engine->user_name = "ada";
  }
};

// A connection without a socket: the test holds the writer's end of its write queue.
struct FakeConnection {
  // The engine's map takes the connection itself; this object keeps only the opposite channel
  // ends. A second one built for the same key replaces the first in both maps.
  explicit FakeConnection(AssistantEngine& engine, ConversationKey key, std::string cid = "c-1") {
    auto connection = std::make_unique<AssistantConnection>(engine.socket_wakeup);
    // This queue is bounded, unlike the two inboxes: it can hold kWriteQueueFrames frames until
    // frames() empties it.
    auto [tx, rx] = platform::runtime::channel<std::string>(kWriteQueueFrames);
    connection->write_queue = std::move(tx);
    written = std::move(rx);
    auto [ctx, crx] = platform::runtime::unbounded_channel<InboundItem>();
    auto [mtx, mrx] = platform::runtime::unbounded_channel<InboundItem>();
    connection->conversation_inbox = std::move(crx);
    connection->machine_inbox = std::move(mrx);
    conversation = std::move(ctx);
    machine = std::move(mtx);
    connection->cid = cid;
    engine.conversation_ids[key] = cid;
    // Must come last, since the local pointer is null once moved.
    engine.connections[key] = std::move(connection);
  }
  // Returns the frames written since the previous call and stops at the first empty read.
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    while (auto f = written.try_receive()) out.push_back(std::move(*f));
    return out;
  }
  platform::runtime::Receiver<std::string> written;
  // Items sent here arrive in the connection's conversation_inbox, and those sent on machine in
  // its machine_inbox.
  platform::runtime::UnboundedSender<InboundItem> conversation;
  platform::runtime::UnboundedSender<InboundItem> machine;
};

}  // namespace kavro::apps::assistant::testing
