#pragma once
// The session preview beside the conversation: the machine, its telemetry, the mounted
// spaces and the files the questions named. Read-only; redrawn every frame.
#include <string>
#include <string_view>

#include "apps/assistant/view_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::assistant {

void render_context_panel(platform::tui::Buffer& buf, platform::tui::Rect area, const AssistantState& state,
                          WallTime now);

// 512 B, 1.5 KiB, 16 GiB.
std::string format_memory(double bytes);
std::string format_cores(double cores);

}  // namespace kavro::apps::assistant
