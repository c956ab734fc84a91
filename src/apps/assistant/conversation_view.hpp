#pragma once
// The assistant window's own record of a conversation: the transcript items its engine's
// events build, and the selection, expansions and overlay that the keys move over them.
// Lives on the UI thread only.
#include <chrono>
#include <deque>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/assistant/events.hpp"

namespace kavro::apps::assistant {

using WallTime = std::chrono::system_clock::time_point;

enum class CallStatus : std::uint8_t { Pending = 0, Succeeded = 1, Failed = 2 };

// One "@" reference of a question: both fields hold the reference as written (no "@",
// no quotes, escapes resolved).
struct FileReference {
  std::string name;
  std::string path;
  friend bool operator==(const FileReference&, const FileReference&) = default;
};

struct TextFragment {
  std::string id;
  std::string text;
};
struct ToolCallFragment {
  std::string id;
  std::string name;
  std::string arguments;
  std::string detail;  // the call's request body
  std::optional<std::string> output;
  WallTime started_at{};
  bool running = true;
  CallStatus status = CallStatus::Pending;
};
struct CodeExecutionFragment {
  std::string id;
  std::string code;
  std::optional<std::string> output;
  WallTime started_at{};
  CodeLanguage language = CodeLanguage::Python;
  bool running = true;
  CallStatus status = CallStatus::Pending;
};
struct VisualizationFragment {
  std::string id;
  std::string reference;
  std::optional<std::string> content;  // none while loading
};
using TranscriptFragment = std::variant<TextFragment, ToolCallFragment, CodeExecutionFragment, VisualizationFragment>;

// The call id of a tool-call or code-execution fragment; none for the others.
const std::string* call_id(const TranscriptFragment& fragment);

struct TranscriptItem {
  std::vector<TranscriptFragment> fragments;
  std::vector<FileReference> attachments;
  std::vector<SulvaneImage> images;
  std::optional<std::string> request_id;
  WallTime created_at{};
  WallTime started_at{};
  std::uint64_t revision = 0;
  std::optional<WallTime> responded_at;
  bool is_assistant = false;
  bool is_streaming = false;
  bool confirmed = false;  // false only for a local echo the service has not reported back
  // Of a local echo: the service took the question (it is "✓" from then on, before the
  // service reports it back); its session dropped it once written, and it goes again.
  bool accepted = false;
  bool resending = false;
  // Why a question of the user's went nowhere; drawn under it in place of the tick.
  std::optional<std::string> refused;
};

enum class OverlayTab : std::uint8_t { Input = 0, Output = 1 };

struct OverlayTabState {
  std::uint64_t scroll = 0;
  std::uint64_t content_height = 0;
  bool follow = true;
};

struct ToolOverlay {
  std::string call_id;
  OverlayTab tab = OverlayTab::Input;
  OverlayTabState tabs[2];
  std::uint64_t viewport_height = 1;

  OverlayTabState& current() { return tabs[static_cast<int>(tab)]; }
  const OverlayTabState& current() const { return tabs[static_cast<int>(tab)]; }
};

// The telemetry part of a session descriptor or of a metrics event.
struct TelemetryBatch {
  std::optional<ComputerCapacity> capacity;
  std::vector<services::live::ComputerPerfSample> samples;
  std::optional<std::string> stream_id;
  std::uint8_t availability = 2;  // 0 no, 1 yes, 2 undetermined (keeps the current value)
};

enum class ChipAxis : std::uint8_t { Sequence, Horizontal, Vertical };

struct ConversationView {
  std::vector<TranscriptItem> items;
  std::string session_state = "none";
  std::string machine_state;
  std::string machine_id;
  std::string machine_name;
  std::optional<ComputerCapacity> telemetry_capacity;
  std::optional<ComputerCapacity> machine_capacity;
  std::deque<services::live::ComputerPerfSample> perf_samples;  // oldest first, at most kPerfBufferSamples
  std::optional<std::chrono::steady_clock::time_point> perf_anchor;
  std::optional<std::string> telemetry_status;  // the feed's word; none: not reported
  std::optional<std::string> telemetry_stream;  // stream id of the held samples
  std::uint8_t telemetry_state = 2;             // offers telemetry: 0 no, 1 yes, 2 undetermined
  std::optional<std::uint64_t> latest_sample;   // greatest sequence held
  SessionSpaceDescriptor primary_space;
  std::vector<SessionSpaceDescriptor> spaces;
  std::optional<std::string> closed_reason;
  // Why no question of it can be sent; the input keeps what is typed.
  std::optional<std::string> input_refused;
  std::optional<ToolOverlay> tool_overlay;
  std::optional<std::string> selected_tool_call;
  std::set<std::string> expanded_tool_calls;
  // A chip line's first chip id to the id last selected on that line.
  std::map<std::string, std::string> chip_line_memory;
  bool awaiting_reply = false;
  bool show_context = true;
  bool markdown = true;
  bool show_responses = true;
  bool connected = false;

  // The call ids of every tool-call and code-execution fragment, item by item.
  static std::vector<std::string_view> tool_call_ids(const std::vector<TranscriptItem>& items);
  // Drops the expansions of the item's calls, then expands `id` when given.
  void set_expanded_tool_call(std::size_t item, std::optional<std::string> id);
  // A newly seen call becomes the selected one; an expansion in its item moves to it.
  void select_new_tool_call(std::size_t item, const std::string& id);
  // The chip selection moved by a navigation key over chip lines `width` columns wide;
  // false when the key moved nothing and may mean something else.
  bool move_chip_selection(ChipAxis axis, int step, std::uint16_t width);
  void toggle_selected_chip();
  void open_tool_overlay();
  void close_tool_overlay() { tool_overlay.reset(); }

  // Forgets the machine, its telemetry and its spaces (the session ended).
  void reset_runtime();
  // A batch of samples merged in order when it continues (or newly starts) the held
  // stream; duplicates dropped, the newest kPerfBufferSamples kept.
  void merge_telemetry(TelemetryBatch batch, std::chrono::steady_clock::time_point now);
  // The machine, its spaces and its telemetry as a session descriptor gives them.
  void apply_session_descriptor(const domain::assistant::server::ComputerSnapshot& d, std::chrono::steady_clock::time_point now);
  // Samples the engine queued, each taken only when it is new on the held stream.
  void take_queued_samples(std::vector<services::live::ComputerPerfSample> samples, std::chrono::steady_clock::time_point now);
  void reset_telemetry();

  // The last item that is an assistant answer still streaming.
  std::optional<std::size_t> open_item() const;
  // Marks the user's echo of `text` (the oldest unanswered one; the newest when the text
  // is unknown) as refused, and drops a reply placeholder that never got content, so no
  // "Preparing message…" line is left behind. Returns the first index that changed place.
  std::optional<std::size_t> refuse_question(std::string_view text, std::string reason);
  // The oldest echo of `text` still on its way learns that it goes again, or that the
  // service accepted it. False when no echo waits for it.
  bool advance_question(std::string_view text, event::QuestionStage stage);
  // The user gave up on the reply in progress: the turn ends here, an empty placeholder
  // goes. Returns the first index that changed place, as above.
  std::optional<std::size_t> stop_waiting();
};

// (fragment id, chip label) of every tool call and code execution of an item, in order.
std::vector<std::pair<std::string, std::string>> chip_labels(const std::vector<TranscriptFragment>& fragments);

// A tool call's label: its name trimmed, cleaned and upper-cased, or "Call…".
std::string tool_call_title(std::string_view name);

}  // namespace kavro::apps::assistant
