#pragma once
// The assistant window's body (logs pane, conversation pane, and over a dimmed backdrop
// the conversation picker, the tool-call overlay or its notice, and the session-closed
// dialog) and its footer, the input line with the "@" file popup.
#include "apps/assistant/conversation_pane.hpp"
#include "apps/assistant/tool_overlay.hpp"
#include "apps/assistant/view_state.hpp"
#include "platform/tui/buffer.hpp"

namespace kavro::apps::assistant {

struct WindowParts {
  AssistantState& state;
  MessageRenderCache& render_cache;
  ToolContentCache& tool_content;
  const PaneClock& clock;
};

void render_window(platform::tui::Buffer& buf, platform::tui::Rect area, WindowParts parts);

// The footer: prompt, input with its cursor cell and highlighted references, and the
// popup placed against `screen` (the whole terminal).
void render_input_line(platform::tui::Buffer& buf, platform::tui::Rect area, platform::tui::Rect screen,
                       const AssistantState& state, bool insert_mode);

// How long ago a summary was active: "just now", "2m ago", "2h ago", "3d ago".
std::string activity_age(double last_activity_ms, double now_ms);

// The centred rectangle of a layer (cut so it stays inside 16-bit coordinates).
platform::tui::Rect centred(platform::tui::Rect area, std::uint16_t w, std::uint16_t h);

}  // namespace kavro::apps::assistant
