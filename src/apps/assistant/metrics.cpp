/*
 * Keeps a conversation's view supplied with the figures of the machine attached to it. A machine
 * snapshot is completed from the live store and published, and a background task then follows that
 * machine: it loads missing data, reports the live state and passes on samples. Samples go into
 * buffers held in a table that one mutex guards. The task waits for a signal sent after the
 * snapshot has been published, so nothing from it can reach the view first.
 */
#include "apps/assistant/metrics.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "services/live/history.hpp"

namespace kavro::apps::assistant {

namespace runtime = platform::runtime;

namespace {

constexpr std::string_view kAppTarget = "kavro_tui::app";

// Drops the conversation's buffer and sends the whole series under one lock, so push_perf_sample
// cannot slip a sample in between; the next sample finds no entry and starts a new buffer.
void publish_metrics(const AssistantEventSender& events, ConversationKey key, services::live::MetricSnapshot series) {
  auto& perf = events.perf_buffers();
  std::lock_guard lock(perf.mutex);
  perf.table.erase(key);
  events.send_raw(event::ComputerMetrics{events.label(),
                                         std::make_shared<const services::live::MetricSnapshot>(std::move(series)), key});
}

// Loads the stored figures at once, then after each retry interval loads again if the store still
// has no capacity for the machine. It never returns by itself; run_computer_metrics cancels it
// when another loop finishes.
runtime::Task<void> bootstrap_loop(const MetricsTaskInput& input) {
  bool first = true;
  for (;;) {
    if (!first) {
      co_await runtime::sleep(input.retry);
      if (input.manager->snapshot(input.computer_key).capacity) continue;
    }
    first = false;
    auto loaded = co_await services::live::load_computer_metrics(input.manager, input.computer_id);
    if (!loaded) common::log::warn(kAppTarget, "Could not bootstrap Dravik metrics for attached computer: {}", loaded.error());
  }
}

runtime::Task<void> state_loop(const MetricsTaskInput& input) {
  auto watch = input.subscription.status();
  // The first pass sends the current state without waiting for a change. A false result from
  // changed ends this loop, and with it the whole task.
  for (bool first = true;; first = false) {
    if (!first) {
      const bool moved = co_await runtime::changed(watch);
      if (!moved) co_return;
    }
    const std::string word(live_state_word(watch.borrow_and_update()));
    input.events.send_raw(event::ComputerLiveState{input.computer_id, word, input.key});
  }
}

runtime::Task<void> update_loop(MetricsTaskInput& input) {
  std::optional<services::live::MetricSnapshot> last_summary;
  for (;;) {
    services::live::LiveUpdate update = co_await input.subscription.next_update();
    if (update.kind == services::live::LiveUpdate::Kind::Closed) co_return;
    if (update.kind != services::live::LiveUpdate::Kind::MetricsChanged) continue;
    if (std::find(update.changed_keys.begin(), update.changed_keys.end(), input.computer_key) ==
        update.changed_keys.end())
      continue;
    auto samples = input.manager->samples_since(input.subscription, input.computer_key);
    auto summary = input.manager->summary(input.computer_key);
    // With capacity, stream and support as before, the new samples are enough and are appended.
    // Otherwise, and on the first matching update, a whole snapshot is published and the samples
    // just read are dropped, since it has its own.
    if (last_summary && last_summary->capacity == summary.capacity && last_summary->stream_id == summary.stream_id &&
        last_summary->supported == summary.supported) {
      for (auto& sample : samples) push_perf_sample(input.events, input.key, std::move(sample));
      continue;
    }
    last_summary = std::move(summary);
    publish_metrics(input.events, input.key, input.manager->snapshot(input.computer_key));
  }
}

}  // namespace

std::string_view live_state_word(const services::live::LiveStatus& status) { return services::live::live_word(services::live::live_state_of(status)); }

void push_perf_sample(const AssistantEventSender& events, ConversationKey key, ComputerPerfSample sample) {
  auto& perf = events.perf_buffers();
  std::lock_guard lock(perf.mutex);
  auto found = perf.table.find(key);
  // An entry is extended only under the label that created it; another label gets a fresh buffer.
  // The buffer's mutex is taken after the table's, and code that needs both must keep that order
  // to avoid deadlock.
  if (found != perf.table.end() && found->second.source == events.label()) {
    {
      std::lock_guard buffer_lock(found->second.buffer->mutex);
      auto& samples = found->second.buffer->samples;
      samples.push_back(std::move(sample));
      while (samples.size() > kPerfBufferSamples) samples.pop_front();
    }
    events.ui_wake().notify();
    return;
  }
  auto buffer = std::make_shared<PerfBuffer>();
  buffer->samples.push_back(std::move(sample));
  perf.table.insert_or_assign(key, PerfEntry{events.label(), buffer});
  events.send_raw(event::ComputerPerfStream{events.label(), std::move(buffer), key});
}

std::string perf_pattern(std::string_view computer_id) {
  while (!computer_id.empty() && computer_id.back() == '/') computer_id.remove_suffix(1);
  return fmt::format("{}/e/perf", computer_id);
}

// Takes its input by value because the three loops hold references to it, and the coroutine frame
// keeps it alive for them. A failed receive or a false value ends the task before it publishes
// anything.
runtime::Task<void> run_computer_metrics(MetricsTaskInput input) {
  auto go = co_await runtime::receive(input.go);
  if (!go || !*go) co_return;
  using namespace boost::asio::experimental::awaitable_operators;
  // Three sources side by side on one strand: none of them can starve the others, and
  // the task ends as soon as the subscription or the state watch does.
  co_await (bootstrap_loop(input) || state_loop(input) || update_loop(input));
}

void handle_computer_snapshot(AssistantEngine& engine, ConversationKey key, domain::assistant::server::ComputerSnapshot snapshot) {
  std::optional<runtime::OneshotSender<bool>> go;
  if (engine.live) {
    std::optional<std::string> canonical;
    if (snapshot.computer.state != "none") canonical = services::live::canonical_computer_path(snapshot.computer.id);
    // Without a canonical path there is nothing to follow: a task left from an earlier machine is
    // stopped, and the snapshot goes out as it came.
    if (!canonical) {
      if (auto found = engine.metrics_tasks.find(key); found != engine.metrics_tasks.end()) {
        found->second.task.abort();
        engine.metrics_tasks.erase(found);
      }
    } else {
      services::live::MetricSnapshot stored = engine.live->snapshot(*canonical);
      snapshot.capacity = stored.capacity;
      snapshot.samples = std::move(stored.samples);
      snapshot.stream_id = stored.stream_id;
      snapshot.supported = stored.supported;
      auto found = engine.metrics_tasks.find(key);
      // A repeated snapshot of the same machine keeps its running task and subscription; a
      // finished task or another id leads to a new one.
      const bool keep = found != engine.metrics_tasks.end() && found->second.computer_id == snapshot.computer.id &&
                        !found->second.task.is_finished();
      if (!keep) {
        auto [go_tx, go_rx] = runtime::oneshot<bool>();
        MetricsTaskInput input{*canonical,
                               snapshot.computer.id,
                               engine.events.with_label(snapshot.computer.id),
                               engine.live,
                               engine.live->subscribe(perf_pattern(snapshot.computer.id)),
                               std::move(go_rx),
                               key,
                               engine.timings.metrics_retry};
        auto task = runtime::spawn(run_computer_metrics(std::move(input)));
        if (found != engine.metrics_tasks.end()) found->second.task.abort();
        engine.metrics_tasks.insert_or_assign(key, MetricsTaskEntry{snapshot.computer.id, std::move(task)});
        go = std::move(go_tx);
      }
    }
  }
  {
    auto& perf = engine.events.perf_buffers();
    std::lock_guard lock(perf.mutex);
    perf.table.erase(key);
    engine.events.send_raw(
        event::ComputerSnapshot{std::make_shared<const domain::assistant::server::ComputerSnapshot>(std::move(snapshot)), key});
  }
  if (go) go->send(true);
}

}  // namespace kavro::apps::assistant
