#pragma once
// The explorer's scrollable text popup, and the lines of the three overlays
// that use it: the key-binding help, the details of one request of the
// request log, and a resource's log text.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/bindings.hpp"
#include "platform/http/headers.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/terminal.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/pager.hpp"

namespace kavro::apps::explorer::ui::components {

struct TextPopup {
  // Present while the user searches (present and empty is a state of its own).
  std::optional<std::string> search;
  platform::tui::Rect area;        // of the last draw
  view_contract::Pager pager;       // the scroll over the lines the search keeps
  std::size_t shown = 0;            // lines the search kept at the last draw
  platform::tui::ScrollbarState scrollbar;  // of the last draw

  // The scroll that shows the last page, as of the last draw.
  std::size_t largest_offset() const { return pager.max_scroll(shown); }

  // Keeps the lines that contain the search text (lower-cased), clamps the
  // offset and draws the box with its search caption and scrollbar.
  void render(platform::tui::Frame& frame, platform::tui::Rect area, std::string_view title,
              std::span<const platform::tui::Line> lines);

  // Whether the popup used the event: the search's own editing keys while a
  // search is present, else scrolling and search::start in the view context.
  bool handle_key(std::span<const worker::bindings::ExplorerBinding> bindings, const platform::tui::Event& event);
};

// The title line, then " - {name}: " and the value, one line per value. A
// sensitive value never shows its secret: an authorisation scheme word is
// kept, the rest reads "<redacted>".
std::vector<platform::tui::Line> header_section(std::string_view title, const platform::http::Headers& headers);

// One unstyled line per line of the text (split at line feeds).
std::vector<platform::tui::Line> body_lines(std::string_view text);

// "kavro v1.0.1", the bindings grouped by context with the global group first.
std::vector<platform::tui::Line> help_lines(std::span<const worker::bindings::ExplorerBinding> bindings);

// URL, status, duration, time, the request and response headers and the
// response body of one request-log entry. `now` times a pending request.
std::vector<platform::tui::Line> request_details_lines(const worker::api::RequestLogItem& item, bool utc,
                                                       worker::api::Clock::time_point now);

}  // namespace kavro::apps::explorer::ui::components
