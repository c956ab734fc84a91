#pragma once
// What the window does with each event of its engine: status and log lines, toggles, the
// conversation picker, connection and session states, and the transcript items that
// streamed answers, tool calls, code executions, visualisations and user messages build.
// Applying never renders: a changed item only gets a new revision.
#include <functional>
#include <string>

#include "apps/assistant/conversation_pane.hpp"
#include "apps/assistant/events.hpp"
#include "apps/assistant/view_state.hpp"

namespace kavro::apps::assistant {

struct VisualizationRequest {
  std::string fragment_id;
  std::string reference;
  ConversationKey key = 0;
};

struct EventSinks {
  AssistantState& state;
  MessageRenderCache& render_cache;
  const AssistantEventSender& publisher;
  // The tool-call overlay's prepared contents are dropped (the conversation was reset).
  std::function<void()> reset_tool_content;
  // Starts the download of a visualisation's content.
  std::function<void(VisualizationRequest)> fetch_visualization;
  // The engine has ended for good ("/quit"): the window closes.
  std::function<void()> close_window;
  std::function<WallTime()> now = [] { return std::chrono::system_clock::now(); };
};

void apply_event(EventSinks& sinks, AssistantEvent event);

// An event time: present and above zero, that instant; else now.
WallTime event_time(Time time, WallTime now);

}  // namespace kavro::apps::assistant
