/*
 * Routes each engine event to one of two unbounded channels by its position in the variant, then
 * wakes the view. Copies of a sender share the channels and both buffer tables, so only the label
 * can differ between them. Publishing a connection, banner or session event also drops the
 * conversation's performance entry, under one lock with the send. The log is bounded in two
 * separate places: bounded_log_line limits a line's bytes, EngineLog the number of lines.
 */
#include "apps/assistant/events.hpp"

#include <utility>

namespace kavro::apps::assistant {

std::string to_string(ToolKind kind) {
  switch (kind.kind) {
    case ToolKind::Kind::Code: return kind.language == CodeLanguage::Python ? "Code(Python)" : "Code(Bash)";
    case ToolKind::Kind::Api: return "Api";
    case ToolKind::Kind::Unknown: return "Unknown";
  }
  return "Unknown";
}

bool is_state_event(const AssistantEvent& event) {
  // The last seven of the 29 alternatives are state: index 22, ConnectionState, to index 28. The
  // test goes by position, so an alternative added at the end pushes ConnectionState over to the
  // content channel unless the 7 grows too.
  return event.index() >= std::variant_size_v<AssistantEvent> - 7;
}

AssistantEventSender::AssistantEventSender(platform::runtime::UnboundedSender<AssistantEvent> content,
                                           platform::runtime::UnboundedSender<AssistantEvent> state,
                                           platform::runtime::WakeHandle ui_wake)
    : content_(std::move(content)),
      state_(std::move(state)),
      ui_wake_(std::move(ui_wake)),
      live_text_(std::make_shared<Locked<LiveTextTable>>()),
      perf_buffers_(std::make_shared<Locked<PerfTable>>()) {}

AssistantEventSender AssistantEventSender::with_label(std::optional<std::string> label) const {
  AssistantEventSender copy = *this;
  copy.label_ = std::move(label);
  return copy;
}

void AssistantEventSender::send_raw(AssistantEvent event) const {
  // A view that has gone leaves the event undelivered; the engine carries on.
  if (is_state_event(event)) {
    (void)state_.send(std::move(event));
  } else {
    (void)content_.send(std::move(event));
  }
  ui_wake_.notify();
}

std::pair<AssistantEventSender, AssistantEventReceivers> event_channels() {
  auto [content_tx, content_rx] = platform::runtime::unbounded_channel<AssistantEvent>();
  auto [state_tx, state_rx] = platform::runtime::unbounded_channel<AssistantEvent>();
  platform::runtime::WakeHandle wake;
  AssistantEventSender sender(std::move(content_tx), std::move(state_tx), wake);
  return {std::move(sender), AssistantEventReceivers{std::move(content_rx), std::move(state_rx), wake}};
}

void publish_event(const AssistantEventSender& events, AssistantEvent event) {
  const ConversationKey* key = nullptr;
  if (auto* e = std::get_if<event::ConnectionState>(&event)) key = &e->key;
  if (auto* e = std::get_if<event::SessionBanner>(&event)) key = &e->key;
  if (auto* e = std::get_if<event::SessionState>(&event)) key = &e->key;
  if (key == nullptr) {
    events.send_raw(std::move(event));
    return;
  }
  auto& perf = events.perf_buffers();
  std::lock_guard lock(perf.mutex);
  // key points into event, so it is read before the event is moved away.
  perf.table.erase(*key);
  events.send_raw(std::move(event));
}

std::string bounded_log_line(std::string_view text) {
  if (text.size() <= kEngineLogLineBytes) return std::string(text);
  // Three bytes stay free for the ellipsis, so the result never exceeds 4096. If byte 4093
  // continues a character that began at 4092, the cut moves back to 4092 and drops that character
  // whole.
  std::size_t cut = kEngineLogLineBytes - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\xE2\x80\xA6";
  return out;
}

// Stores the line at the length given. total_ keeps counting after old lines go, so total_ minus
// lines_.size() is the number dropped.
void EngineLog::push(std::string line) {
  lines_.push_back(std::move(line));
  ++total_;
  while (lines_.size() > kEngineLogLines) lines_.pop_front();
}

}  // namespace kavro::apps::assistant
