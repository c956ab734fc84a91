#pragma once
// The revision-history modal: the stored revisions of one file beside a
// preview of the revision last loaded.
#include <cstddef>
#include <string>
#include <string_view>

#include "apps/explorer/worker/requests.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::explorer::ui::components {

struct HistoryModal {
  platform::tui::ListState list;  // selected revision and first visible row
  std::size_t preview_offset = 0;
  platform::tui::ScrollbarState preview_scrollbar;
  std::size_t preview_largest_offset = 0;  // at the last draw
  std::size_t preview_rows = 0;            // visible preview lines at the last draw
  bool preview_focused = false;

  void render(const worker::HistoryState& history, platform::tui::Frame& frame, platform::tui::Rect area);
};

// "  1. " + date (cyan) + " " + time (yellow) + " ({} bytes)"; the number is
// 1-based.
platform::tui::Line revision_line(std::size_t number, const worker::tree::HistoryRevision& revision);

}  // namespace kavro::apps::explorer::ui::components
