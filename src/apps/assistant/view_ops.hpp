#pragma once
// The window's operations that need no engine or worker of their own: keys and modes,
// the view's own actions, and the texts and pace it reports to the shell.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/assistant/command.hpp"
#include "apps/assistant/key_map.hpp"
#include "apps/assistant/view_state.hpp"
#include "view_contract/app_view.hpp"

namespace kavro::apps::assistant {

struct ViewOps {
  AssistantState& state;
  bool& insert_mode;
  bool& close_requested;
  const std::vector<KeyBinding>& key_map;
  std::function<void(AssistantCommand)> send;
  std::uint64_t terminal_rows = 24;
  // Told when transcript items changed places, so their cached renderings go.
  std::function<void(ConversationKey, std::size_t)> forget_from;
};

inline constexpr std::string_view kInputHeldText =
    "A reply is still running: the input is held until it ends (Esc, then Esc again, stops waiting)";

// Every event is taken (the answer is always "handled").
void handle_view_key(ViewOps ops, const platform::tui::Event& event);
void dispatch_input_action(ViewOps& ops, const InputAction& action);
// The Enter of the input line.
void submit(ViewOps& ops);
// "gg" (true) and "G" (false).
void jump(ViewOps ops, bool to_top);
// Keys while the tool-call overlay has them.
void overlay_key(ToolOverlay& overlay, const platform::tui::KeyEvent& key);

std::uint16_t view_footer_height(const std::string& input);
std::string view_status_text(const AssistantState& state, bool insert_mode);
std::string view_header_badges(const std::optional<std::vector<view_contract::LaunchContextResource>>& resources);
view_contract::FrameCadence view_frame_cadence(const AssistantState& state, std::chrono::steady_clock::time_point now);

// Progress (0..1) of the newest sample's interval, from the anchor of its arrival.
double sample_progress(std::optional<std::chrono::steady_clock::time_point> anchor,
                       std::optional<std::chrono::steady_clock::time_point> tick, std::uint64_t interval_ms,
                       std::chrono::steady_clock::time_point now);

}  // namespace kavro::apps::assistant
