// The live-update loop: one subscription to the events of every computer. It tells the
// view how the subscription stands, forwards new performance samples and capacity
// summaries from the metric store, and asks the task for a catalogue reload when a
// computer is created, deleted, shared, reconfigured or changes status.
#include "apps/computers/backend.hpp"
#include "platform/runtime/async.hpp"
#include "services/live/follow.hpp"

namespace kavro::apps::computers::backend {

namespace rt = platform::runtime;
namespace live = services::live;

namespace {

ComputersEvent::LiveStatus live_status(const live::LiveStatus& status) {
  return {status.message, live::live_state_of(status)};
}

// True for an event of one of five types whose target parses to a computer key. A missing or
// non-string field ends in false instead of an exception, so an odd event costs no reload.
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

// Summaries go out one event per key, and only when they carry a capacity. Samples of all changed
// keys are gathered first and go out as one event after the loop, each tagged with its key: two
// keys with three new samples each give one event of six.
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
  // Without a manager there is nothing to follow; the task ends with no status sent.
  if (!manager) co_return;
  live::LiveSubscription subscription = manager->subscribe(kLivePattern);
  // Sent before following starts, so the view has a state to show until the follower reports one.
  deliver(events, wake, ComputersEvent{ComputersEvent::LiveStatus{"", LiveState::Connecting}});
  live::LiveFollower follower{
      [&](const live::LiveStatus& status) { deliver(events, wake, ComputersEvent{live_status(status)}); },
      [&](live::LiveSubscription& from, live::LiveUpdate& update) {
        if (update.kind == live::LiveUpdate::Kind::Event) {
          // Only a trigger is sent from here; the task debounces it, so a burst of events does not
          // become a burst of reloads.
          if (update.event && reloads_catalogue(*update.event)) trigger.send(RefreshTrigger{});
        } else {
          forward_metrics(*manager, from, update.changed_keys, events, wake);
        }
      }};
  // The follower's functions refer to this coroutine's own parameters and locals. They stay valid
  // because the frame is kept until follow_live has ended.
  co_await live::follow_live(subscription, stop, std::move(follower));
}

}  // namespace kavro::apps::computers::backend
