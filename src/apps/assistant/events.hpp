#pragma once
// What the assistant engine tells its view: events on two unbounded channels (content,
// log and display events on the first; connection, session and machine state on the
// second), a wake-up after each, and two shared tables of buffers that events announce
// once and the engine then keeps filling in place.
//
// Lock order: a table before any of its buffers. A buffer handed to the view stays
// valid after the engine drops it from its table; it is simply no longer fed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/assistant/server_message.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "services/live/metric_store.hpp"

namespace kavro::apps::assistant {

using namespace domain::assistant;

// The view's conversation key; it never reaches the service.
using ConversationKey = std::uint64_t;
using Time = std::optional<double>;  // milliseconds since the epoch, as the service sent it

// The whole text of one streamed answer text so far; replaced, never appended to.
struct LiveTextBuffer {
  mutable std::mutex mutex;
  std::string text;

  std::string read() const {
    std::lock_guard lock(mutex);
    return text;
  }
};
using SharedLiveText = std::shared_ptr<LiveTextBuffer>;

// The attached machine's latest samples, oldest first.
inline constexpr std::size_t kPerfBufferSamples = 512;
struct PerfBuffer {
  mutable std::mutex mutex;
  std::deque<ComputerPerfSample> samples;

  std::vector<ComputerPerfSample> read() const {
    std::lock_guard lock(mutex);
    return {samples.begin(), samples.end()};
  }
};
using SharedPerfBuffer = std::shared_ptr<PerfBuffer>;

enum class CodeLanguage { Python, Bash };

// What a tool call runs; printed "Code(Python)", "Api", "Unknown".
struct ToolKind {
  enum class Kind { Code, Api, Unknown };
  Kind kind = Kind::Api;
  CodeLanguage language = CodeLanguage::Python;  // for Code

  static ToolKind code(CodeLanguage language) { return {Kind::Code, language}; }
  static ToolKind api() { return {Kind::Api, CodeLanguage::Python}; }
  static ToolKind unknown() { return {Kind::Unknown, CodeLanguage::Python}; }
  bool is_code() const { return kind == Kind::Code; }
  bool operator==(const ToolKind&) const = default;
};
std::string to_string(ToolKind kind);

namespace event {

struct StatusText { std::string text; };
struct Quit {};
struct ToggleContext {};
struct ToggleLogs {};
struct ToggleMarkdown { ConversationKey key = 0; };
struct ToggleResponses { ConversationKey key = 0; };
struct LogLine { std::string text; };
struct LiveText { std::string fragment_id; SharedLiveText buffer; ConversationKey key = 0; };
struct VisualEmbed { std::string fragment_id; std::string reference; ConversationKey key = 0; };
struct VisualisationData { std::string reference; std::string content; ConversationKey key = 0; };
struct MessageFinished { Time time; ConversationKey key = 0; };
struct ToolCall {
  Time time;
  std::string call_id;
  std::string name;
  std::string label;
  std::string input;
  ConversationKey key = 0;
};
struct ToolOutput { std::string call_id; std::optional<std::string> output; ConversationKey key = 0; bool success = true; };
struct CodeCall { Time time; std::string call_id; std::string code; ConversationKey key = 0; ToolKind kind; };
struct CodeOutput { std::string call_id; std::optional<std::string> output; ConversationKey key = 0; bool success = true; };
struct MessageStarted { Time time; ConversationKey key = 0; };
struct ConversationReset { ConversationKey key = 0; };
struct TranscriptInput {
  Time time;
  std::string text;
  std::vector<SulvaneImage> images;
  std::optional<std::string> entry_key;
  ConversationKey key = 0;
};
// A question of the view's that went nowhere (refused before sending, rejected by the
// service, or given up after every session dropped it): the view marks its echo.
struct QuestionRefused { std::string text; std::string reason; ConversationKey key = 0; };
// A question of the view's on its way: its session dropped it after it was written, so it
// goes again once a session is back; or the service accepted it. Until accepted, its echo
// shows that it waits.
enum class QuestionStage : std::uint8_t { Resending, Accepted };
struct QuestionProgress { std::string text; QuestionStage stage = QuestionStage::Accepted; ConversationKey key = 0; };
// No question of the conversation can be sent (its opening was refused for good): the
// view keeps what is typed in the input and shows the reason.
struct InputRefused { std::string reason; ConversationKey key = 0; };
struct ConversationList { std::vector<ConversationSummary> conversations; };
struct ConnectionState { ConversationKey key = 0; bool connected = false; };
struct SessionBanner { std::string text; ConversationKey key = 0; };
struct SessionState { std::string text; ConversationKey key = 0; };
struct ComputerSnapshot { std::shared_ptr<const domain::assistant::server::ComputerSnapshot> snapshot; ConversationKey key = 0; };
struct ComputerMetrics {
  std::optional<std::string> source;
  std::shared_ptr<const services::live::MetricSnapshot> metrics;
  ConversationKey key = 0;
};
struct ComputerLiveState { std::string source; std::string state; ConversationKey key = 0; };
struct ComputerPerfStream { std::optional<std::string> source; SharedPerfBuffer buffer; ConversationKey key = 0; };

}  // namespace event

using AssistantEvent =
    std::variant<event::StatusText, event::Quit, event::ToggleContext, event::ToggleLogs, event::ToggleMarkdown,
                 event::ToggleResponses, event::LogLine, event::LiveText, event::VisualEmbed, event::VisualisationData,
                 event::MessageFinished, event::ToolCall, event::ToolOutput, event::CodeCall, event::CodeOutput,
                 event::MessageStarted, event::ConversationReset, event::TranscriptInput, event::QuestionRefused,
                 event::QuestionProgress,
                 event::InputRefused, event::ConversationList,
                 event::ConnectionState, event::SessionBanner, event::SessionState, event::ComputerSnapshot,
                 event::ComputerMetrics, event::ComputerLiveState, event::ComputerPerfStream>;

// Kinds 19 and up travel on the state channel.
bool is_state_event(const AssistantEvent& event);

using LiveTextTable = std::map<std::pair<ConversationKey, std::string>, SharedLiveText>;
struct PerfEntry {
  std::optional<std::string> source;
  SharedPerfBuffer buffer;
};
using PerfTable = std::map<ConversationKey, PerfEntry>;

template <class Table>
struct Locked {
  std::mutex mutex;
  Table table;
};

class AssistantEventSender {
 public:
  AssistantEventSender(platform::runtime::UnboundedSender<AssistantEvent> content,
                       platform::runtime::UnboundedSender<AssistantEvent> state, platform::runtime::WakeHandle ui_wake);

  // The same channels and tables under another source label.
  AssistantEventSender with_label(std::optional<std::string> label) const;

  const std::optional<std::string>& label() const { return label_; }
  const platform::runtime::WakeHandle& ui_wake() const { return ui_wake_; }
  Locked<LiveTextTable>& live_text() const { return *live_text_; }
  Locked<PerfTable>& perf_buffers() const { return *perf_buffers_; }

  // Sends on the event's channel and wakes the view; the caller holds whatever lock
  // the event must be published under.
  void send_raw(AssistantEvent event) const;

 private:
  std::optional<std::string> label_;
  platform::runtime::UnboundedSender<AssistantEvent> content_;
  platform::runtime::UnboundedSender<AssistantEvent> state_;
  platform::runtime::WakeHandle ui_wake_;
  std::shared_ptr<Locked<LiveTextTable>> live_text_;
  std::shared_ptr<Locked<PerfTable>> perf_buffers_;
};

// The view's ends of a publisher.
struct AssistantEventReceivers {
  platform::runtime::Receiver<AssistantEvent> content;
  platform::runtime::Receiver<AssistantEvent> state;
  platform::runtime::WakeHandle ui_wake;
};
std::pair<AssistantEventSender, AssistantEventReceivers> event_channels();

// Never waits. The connection, banner and session-state kinds drop the conversation's
// performance buffer from its table under the table's lock, so a buffer registered for
// the same key afterwards can't cross them.
void publish_event(const AssistantEventSender& events, AssistantEvent event);

// The engine log: the last lines only, so that a long-lived window (and the questions
// that its lines quote) can't grow memory without end.
inline constexpr std::size_t kEngineLogLines = 2000;
inline constexpr std::size_t kEngineLogLineBytes = 4096;

class EngineLog {
 public:
  void push(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }
  std::size_t total() const { return total_; }  // lines pushed since start

 private:
  std::deque<std::string> lines_;
  std::size_t total_ = 0;
};

// A log line cut to kEngineLogLineBytes on a character boundary, marked with "…".
std::string bounded_log_line(std::string_view text);

}  // namespace kavro::apps::assistant
