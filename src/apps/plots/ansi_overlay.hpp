#pragma once
// The static preview of one resource: a framed box over the window with the resource's
// facts, its rendering for a terminal and a key hint.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "domain/plots/visual_resource.hpp"
#include "view_contract/pager.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::plots {

using namespace domain::plots;

struct AnsiPreview : view_contract::Pager {
  VisualRow resource;
  platform::tui::Text text;
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point requested_at;
  bool loading = true;
};

}  // namespace kavro::apps::plots

namespace kavro::apps::plots::ansi_overlay {

// Draws into the area that holds the window's dialogs; writes page_height and scroll.
// Whether the preview can be drawn in `area`; render draws nothing where it cannot.
bool fits(platform::tui::Rect area);
void render(platform::tui::Rect area, platform::tui::Buffer& buf, AnsiPreview& preview);
// One header row: the left part, and the right part at the right end, which leaves the
// left part at least `reserve` columns.
void render_split_line(platform::tui::Rect row, platform::tui::Buffer& buf, const platform::tui::Line& left,
                       const platform::tui::Line& right, std::size_t reserve);

}  // namespace kavro::apps::plots::ansi_overlay
