// The task that follows a conversation's attached computer through the live-events
// manager: a manager without its thread, whose subscriber entry the test feeds by hand
// (connection states and due change lists), and the events the task publishes.
#include "apps/assistant/metrics.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::assistant::metrics_tests {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

constexpr std::string_view kComputerId = "/u/alice/c/box";
constexpr std::string_view kComputerKey = "alice/box";
constexpr ConversationKey kConversation = 7;

ComputerPerfSample perf(std::uint64_t sequence) {
  ComputerPerfSample s;
  s.stream_id = "cs_aaaaaaaaaaaaaaaaaaaaaa";
  s.sequence = sequence;
  s.sampled_at = fmt::format("2026-01-02T03:00:{:02}Z", sequence);
  s.interval_ms = 1000;
  s.cpu_percent = static_cast<double>(sequence);
  return s;
}

struct MetricsRig {
  MetricsRig() {
    manager = std::make_shared<services::live::LiveManager>();
    manager->start_slot_.reset();  // no live thread: the test plays the manager
    manager->metric_client = std::string("no history in this test");
    // The task holds the only publisher: once it ends, its channels close and a wait
    // for its next event fails instead of hanging.
    auto channels = event_channels();
    receivers = std::move(channels.second);
    services::live::LiveSubscription subscription = manager->subscribe(perf_pattern(kComputerId));
    {
      std::lock_guard lock(manager->subscribers_mutex_);
      entry = manager->subscribers_.at(subscription.id());
    }
    auto [go_tx, go_rx] = rt::oneshot<bool>();
    go = std::move(go_tx);
    input.emplace(MetricsTaskInput{std::string(kComputerKey), std::string(kComputerId),
                                   channels.first.with_label(std::string(kComputerId)), manager, std::move(subscription),
                                   std::move(go_rx), kConversation, 1h});
  }

  void record(const ComputerPerfSample& sample) {
    std::lock_guard lock(manager->metric_mutex_);
    manager->metric_store_.record_live_sample(std::string(kComputerKey), sample, manager->metric_sequence_.fetch_add(1),
                                              services::live::Clock::now());
  }
  void set_cores(double cores) {
    std::lock_guard lock(manager->metric_mutex_);
    manager->metric_store_.entry(std::string(kComputerKey)).capacity = services::live::CapacitySummary{cores, {}, {}, {}};
  }
  // A change list due at once, as the manager hands one over after its half-second batch.
  void changed(std::vector<std::string> keys) {
    auto& changes = *entry->metric_changes;
    {
      std::lock_guard lock(changes.mutex);
      changes.changed.insert(keys.begin(), keys.end());
      changes.deadline = services::live::Clock::now();
    }
    changes.wake.notify();
  }

  // The task's events travel on the state channel, the engine's second one.
  rt::Task<AssistantEvent> next_event() {
    auto got = co_await rt::receive(receivers.state);
    if (!got) throw std::runtime_error("the event channel closed");
    co_return std::move(*got);
  }

  std::shared_ptr<services::live::LiveManager> manager;
  AssistantEventReceivers receivers;
  services::live::SharedSubscriber entry;
  std::optional<rt::OneshotSender<bool>> go;
  std::optional<MetricsTaskInput> input;
};

TEST(AssistantMetricsTask, WithoutAGoAheadItEndsHavingPublishedNothing) {
  for (const bool dropped : {false, true}) {
    MetricsRig rig;
    kavro::testing::run_task([&]() -> rt::Task<void> {
      auto task = rt::spawn(run_computer_metrics(std::move(*rig.input)));
      if (dropped) {
        rig.go.reset();
      } else {
        rig.go->send(false);
      }
      auto joined = co_await rt::join(task);
      EXPECT_TRUE(joined.has_value()) << dropped;
    }());
    EXPECT_FALSE(rig.receivers.content.try_receive()) << dropped;
    EXPECT_FALSE(rig.receivers.state.try_receive()) << dropped;
  }
}

TEST(AssistantMetricsTask, PublishesTheLiveStateAtOnceAndAtEveryChange) {
  MetricsRig rig;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    auto task = rt::spawn(run_computer_metrics(std::move(*rig.input)));
    rig.go->send(true);
    auto first = co_await rig.next_event();
    auto* state = std::get_if<event::ComputerLiveState>(&first);
    CO_ASSERT(state != nullptr);
    EXPECT_EQ(state->state, "CONNECTING") << "published before the state ever changed";
    EXPECT_EQ(state->source, kComputerId);
    EXPECT_EQ(state->key, kConversation);
    const std::pair<services::live::LiveStatus, std::string> steps[] = {
        {services::live::LiveStatus::live(), "LIVE"},
        {services::live::LiveStatus::retrying("socket closed"), "RECONNECTING"},
        {services::live::LiveStatus::failed("refused"), "UNAVAILABLE"},
        {services::live::LiveStatus::connecting(), "CONNECTING"},
        {services::live::LiveStatus::idle(), "CONNECTING"},
        {services::live::LiveStatus::live(), "LIVE"},
    };
    for (const auto& [status, word] : steps) {
      rig.entry->status.send(status);
      auto next = co_await rig.next_event();
      auto* s = std::get_if<event::ComputerLiveState>(&next);
      CO_ASSERT(s != nullptr);
      EXPECT_EQ(s->state, word);
    }
    task.abort();
  }());
}

TEST(AssistantMetricsTask, ASummaryIsPublishedWholeAndUnchangedSummariesBringSamplesOneByOne) {
  MetricsRig rig;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    auto task = rt::spawn(run_computer_metrics(std::move(*rig.input)));
    rig.go->send(true);
    (void)co_await rig.next_event();  // the first live state

    // The first change list naming the computer publishes its stored series, summary or not.
    rig.record(perf(1));
    rig.changed({std::string(kComputerKey)});
    auto first = co_await rig.next_event();
    auto* metrics = std::get_if<event::ComputerMetrics>(&first);
    CO_ASSERT(metrics != nullptr);
    EXPECT_EQ(metrics->source, kComputerId);
    EXPECT_EQ(metrics->key, kConversation);
    EXPECT_FALSE(metrics->metrics->capacity);
    EXPECT_EQ(metrics->metrics->samples.size(), 1u);

    // The same summary: the new samples go into a performance buffer, announced once.
    rig.record(perf(2));
    rig.changed({std::string(kComputerKey)});
    auto second = co_await rig.next_event();
    auto* stream = std::get_if<event::ComputerPerfStream>(&second);
    CO_ASSERT(stream != nullptr);
    EXPECT_EQ(stream->source, kComputerId);
    EXPECT_EQ(stream->key, kConversation);
    rig.record(perf(3));
    rig.record(perf(4));
    rig.changed({std::string(kComputerKey)});
    // Appending publishes nothing; it wakes the window.
    while (stream->buffer->read().size() < 3) co_await rt::notified(rig.receivers.ui_wake);
    // A list without the computer is nobody's business here.
    rig.changed({"bob/other"});

    // A changed summary publishes the series again; nothing came in between.
    rig.set_cores(4);
    rig.record(perf(5));
    rig.changed({"bob/other", std::string(kComputerKey)});
    auto third = co_await rig.next_event();
    auto* again = std::get_if<event::ComputerMetrics>(&third);
    CO_ASSERT(again != nullptr);
    CO_ASSERT(again->metrics->capacity.has_value());
    EXPECT_EQ(again->metrics->capacity->cores, 4.0);
    EXPECT_EQ(again->metrics->samples.size(), 5u);
    std::vector<std::uint64_t> buffered;
    for (const auto& s : stream->buffer->read()) buffered.push_back(s.sequence.value_or(0));
    EXPECT_EQ(buffered, (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_FALSE(rig.receivers.state.try_receive());
    EXPECT_FALSE(rig.receivers.content.try_receive()) << "nothing on the content channel";
    task.abort();
  }());
}

TEST(AssistantMetricsTask, EndsWhenTheManagerLetsItsSubscriptionGo) {
  MetricsRig rig;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(rig.manager->subscribers_mutex_);
      for (const auto& [subscriber, entry] : rig.manager->subscribers_) {
        if (entry == rig.entry) id = subscriber;
      }
    }
    auto task = rt::spawn(run_computer_metrics(std::move(*rig.input)));
    rig.go->send(true);
    (void)co_await rig.next_event();
    rig.entry.reset();
    rig.manager->drop_subscriber(id);
    auto joined = co_await rt::join(task);
    EXPECT_TRUE(joined.has_value());
  }());
}

}  // namespace
}  // namespace kavro::apps::assistant::metrics_tests
