#pragma once
// The shell's scrollable pop-up of key bindings: a pager with j/k, gg/G and
// half pages, and an incremental search over its lines.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/tui/event.hpp"

namespace kavro::shell {

struct HelpOverlay {
  std::optional<std::string> search;  // present: search mode
  std::size_t scroll = 0;
  std::size_t page_rows = 0;  // written by the drawing every frame
  bool open = false;
  bool g_pending = false;

  void open_overlay();  // at the top, pager mode
  void close();
  // Key presses; true when consumed (every key while open).
  bool handle_key(const platform::tui::KeyEvent& key);
};

}  // namespace kavro::shell
