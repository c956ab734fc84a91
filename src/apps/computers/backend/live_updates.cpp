// The live-update loop: one subscription to the events of every computer. It tells the
// view how the subscription stands, forwards new performance samples and capacity
// summaries from the metric store, and asks the task for a catalogue reload when a
// computer is created, deleted, shared, reconfigured or changes status.
#include <random>

#include "apps/computers/backend.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
namespace live = apps::live;

namespace {

ComputersEvent::LiveStatus live_status(const live::LiveStatus& status) {
  return {status.message, live::live_state_of(status)};
}

bool reloads_catalogue(const live::LiveEvent& event) {
  if (event.name != "event" || !event.payload.is_object()) return false;
  auto type = event.payload.find("event_type");
  if (type == event.payload.end() || !type->is_string()) return false;
  const auto& word = type->get_ref<const std::string&>();
  if (word != "shared" && word != "config_update" && word != "status_change" && word != "created" && word != "deleted") {
    return false;
  }
  auto target = event.payload.find("target_fqnp");
  return target != event.payload.end() && target->is_string() &&
         computer_key_from_fqnp(target->get_ref<const std::string&>()).has_value();
}

// The subscription's updates, moved onto a channel of the loop's own so that the loop
// can wait for them beside its two cells without ever abandoning a taken update.
rt::Task<void> pump_updates(live::LiveSubscription* subscription, rt::UnboundedSender<live::LiveUpdate> out) {
  for (;;) {
    live::LiveUpdate update = co_await subscription->next_update();
    const bool closed = update.kind == live::LiveUpdate::Kind::Closed;
    out.send(std::move(update));
    if (closed) co_return;
  }
}

void forward_metrics(live::LiveManager& manager, live::LiveSubscription& subscription,
                     const std::vector<std::string>& keys, const EventSender& events, const rt::WakeHandle& wake) {
  std::vector<KeyedPerfSample> samples;
  for (const std::string& key : keys) {
    for (live::ComputerPerfSample& sample : manager.samples_since(subscription, key)) {
      samples.push_back(KeyedPerfSample{key, std::move(sample)});
    }
    CapacitySummary summary = manager.summary(key);
    if (summary.capacity) deliver(events, wake, ComputersEvent{ComputersEvent::MetricSummary{std::move(summary), key}});
  }
  if (!samples.empty()) deliver(events, wake, ComputersEvent{ComputersEvent::MetricSamples{std::move(samples)}});
}

}  // namespace

rt::Task<void> run_live_updates(LiveManagerRef manager, EventSender events, rt::WakeHandle wake,
                                rt::LatestReader<bool> stop, TriggerSender trigger) {
  if (!manager) co_return;
  live::LiveSubscription subscription = manager->subscribe(kLivePattern);
  rt::LatestReader<live::LiveStatus> status = subscription.status();
  deliver(events, wake, ComputersEvent{ComputersEvent::LiveStatus{"", LiveState::Connecting}});
  bool first_status = true;  // the current state is reported once even though it has not changed

  auto [updates_tx, updates_rx] = rt::unbounded_channel<live::LiveUpdate>();
  auto pumping = pump_updates(&subscription, std::move(updates_tx));
  auto pump = rt::spawn(std::move(pumping));
  std::minstd_rand coin(std::random_device{}());

  bool running = true;
  while (running) {
    bool handled = false;
    const unsigned first = coin() % 3;
    for (unsigned k = 0; k < 3 && running && !handled; ++k) {
      switch ((first + k) % 3) {
        case 0:
          if (stop.has_changed()) {
            handled = true;
            if (stop.borrow_and_update()) running = false;
          } else if (stop.writer_gone()) {
            running = false;
          }
          break;
        case 1:
          if (first_status || status.has_changed()) {
            handled = true;
            first_status = false;
            deliver(events, wake, ComputersEvent{live_status(status.borrow_and_update())});
          } else if (status.writer_gone()) {
            running = false;
          }
          break;
        default: {
          auto got = updates_rx.try_receive();
          if (!got) break;
          handled = true;
          if (got->kind == live::LiveUpdate::Kind::Closed) {
            running = false;
          } else if (got->kind == live::LiveUpdate::Kind::Event) {
            if (got->event && reloads_catalogue(*got->event)) trigger.send(RefreshTrigger{});
          } else {
            forward_metrics(*manager, subscription, got->changed_keys, events, wake);
          }
          break;
        }
      }
    }
    if (!running || handled) continue;
    co_await rt::ready_any(updates_rx, stop, status);
  }
  pump.abort();
  (void)co_await rt::join(pump);
}

}  // namespace kavro::apps::computers::backend
