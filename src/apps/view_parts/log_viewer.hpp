#pragma once
// The log overlay of a resource: a job's or run's log, or a visual resource's, loaded by
// the view that owns it and scrolled here.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/pager.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::view_parts {

struct LogTarget {
  std::string kind;  // "plot", "grid", "mail", "doc", "job", "run"
  std::string owner;
  std::string name;
  std::string visibility;  // "public", "shared" or "private"
  std::string updated;
  std::optional<std::string> run;

  // "@owner/name", then " · run" when there is one.
  std::string label() const;
};

struct LogViewer : view_contract::Pager {
  // What handle_scroll_key asks of the owner.
  static constexpr int kClose = 0;
  static constexpr int kReload = 1;
  static constexpr int kHandled = 2;

  LogTarget target;
  std::string text;
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point requested_at;
  bool loading = false;

  int handle_scroll_key(const platform::tui::Event& event);
  // "Viewing logs for @owner/name", " · refreshing…" while it loads.
  std::string status_text() const;
  // The loaded text; the scroll kept within the last page.
  void set_text(std::string loaded);
  std::size_t line_count() const { return lines_; }
  void render(platform::tui::Frame& frame, platform::tui::Rect area);

 private:
  std::size_t lines_ = 0;
};

// The viewer as one of a view's overlays, open while `viewer` holds one: q/Esc closes it,
// R calls `reload`, the rest scrolls. `viewer` must outlive the overlay.
view_contract::Overlay overlay(std::optional<LogViewer>& viewer, std::function<void()> reload);

}  // namespace kavro::apps::view_parts
