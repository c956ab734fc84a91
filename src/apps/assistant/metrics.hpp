#pragma once
// The machine attached to a conversation: its snapshot completed from the live metric
// store, one metrics task per conversation following the machine through the
// live-events service, and the performance buffers the view reads samples from.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/assistant/engine.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task_type.hpp"
#include "services/live/manager.hpp"
#include "services/live/status.hpp"

namespace kavro::apps::assistant {

// "LIVE", "RECONNECTING", "UNAVAILABLE", else "CONNECTING".
std::string_view live_state_word(const services::live::LiveStatus& status);

// Appends to the conversation's buffer when this publisher's label feeds it (keeping
// the last 512 samples), else starts a new buffer and announces it.
void push_perf_sample(const AssistantEventSender& events, ConversationKey key, ComputerPerfSample sample);

// "{id}/e/perf", with every "/" at the end of the id removed first.
std::string perf_pattern(std::string_view computer_id);

struct MetricsTaskInput {
  std::string computer_key;  // canonical path in the metric store
  std::string computer_id;   // as the snapshot gave it; the source label
  AssistantEventSender events;
  std::shared_ptr<services::live::LiveManager> manager;
  services::live::LiveSubscription subscription;
  platform::runtime::OneshotReceiver<bool> go;
  ConversationKey key = 0;
  std::chrono::milliseconds retry{30'000};
};
platform::runtime::Task<void> run_computer_metrics(MetricsTaskInput input);

void handle_computer_snapshot(AssistantEngine& engine, ConversationKey key, domain::assistant::server::ComputerSnapshot snapshot);

}  // namespace kavro::apps::assistant
