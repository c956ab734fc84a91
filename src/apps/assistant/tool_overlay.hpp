#pragma once
// The INPUT and OUTPUT text of the tool-call overlay: built, highlighted and wrapped to the
// overlay's width on the render workers, cached with what it was built for, and picked up
// without waiting.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/assistant/cpu_worker.hpp"
#include "apps/assistant/view_state.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::assistant {

inline constexpr std::uint8_t kNoTab = 2;

struct ToolContentKey {
  ConversationKey conversation = 0;
  std::uint64_t revision = 0;
  std::uint16_t width = 0;
  std::uint8_t tab = kNoTab;
  friend bool operator==(const ToolContentKey&, const ToolContentKey&) = default;
};

struct ToolContentInput {
  std::string first;
  std::string second;
  std::string call_id;
  ToolContentKey key;
  std::string file_name;
  std::uint16_t width = 0;
  bool streaming = false;
};

struct ToolContent {
  std::string call_id;
  ToolContentKey key;
  std::vector<platform::tui::Line> lines;
};

ToolContent build_tool_content(ToolContentInput input);

// The input of a call's tab, as the job takes it.
ToolContentInput tool_content_input(const TranscriptFragment& call, ToolContentKey key);

struct ToolContentCache {
  explicit ToolContentCache(platform::runtime::WakeHandle wake) : job_wake(wake), wake(std::move(wake)) {}

  std::optional<cpu_worker::ReplyReceiver<ToolContent>> reply_rx;
  platform::runtime::WakeHandle job_wake;
  std::string call_id;
  std::vector<platform::tui::Line> lines;
  ToolContentKey key;
  platform::runtime::WakeHandle wake;
  bool retry_wanted = false;
  // The overlay's header, rebuilt with the content.
  std::string title;
  std::string status;
  std::optional<platform::tui::Color> status_colour;

  bool poll_reply();
  // Keeps `lines` for the overlay's call and tab, or posts a job for them. False when the
  // call is no longer in the transcript.
  bool request(ConversationKey key, const std::vector<TranscriptItem>& items, const std::string& overlay_call,
               OverlayTab tab, std::uint16_t width);
};

}  // namespace kavro::apps::assistant
