#pragma once
// The hand-over of spaces, or of files and folders of the open space, to the assistant:
// the offer checked against its limits, the confirmation dialog, and the launch request
// the shell opens the assistant window with.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "apps/spaces/list_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "view_contract/launch_request.hpp"

namespace kavro::apps::spaces {

inline constexpr std::size_t kChatSpaces = 15;
inline constexpr std::size_t kChatFiles = 64;

struct ChatDialog {
  view_contract::LaunchRequest launch;
  std::vector<std::string> items;
  bool files = false;
  std::uint8_t button = 0;  // 0 CHAT, 1 CANCEL

  enum class Outcome { None, Close, Open };
  Outcome handle(const platform::tui::Event& event);
};

// "Name (@owner/id)", or "@owner/id" for a blank name.
std::string chat_label(const SpaceRow& row);
// Whole spaces (in list order); the refusal text when there are none or too many.
std::expected<ChatDialog, std::string> chat_for_spaces(const std::vector<const SpaceRow*>& spaces);
// Entries of one space (already resolved: sorted, none inside another); none offers the
// whole space.
std::expected<ChatDialog, std::string> chat_for_entries(const SpaceRow& space, const std::vector<TreeLine>& entries);

void draw_chat(platform::tui::Buffer& buf, platform::tui::Rect area, const ChatDialog& dialog);
// The smallest the chat question is drawn in: its 24 x 7 frame and the margin around it.
inline constexpr platform::tui::Size kChatMinimum{24 + 2, 7 + 2};

}  // namespace kavro::apps::spaces
