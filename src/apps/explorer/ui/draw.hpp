#pragma once
// The explorer's whole screen: the loading screen, the sign-in form or the
// three panes, then the overlay of the current mode over a dimmed backdrop.
#include "apps/explorer/worker/requests.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::explorer {
class ExplorerView;
}

namespace kavro::apps::explorer::ui {

// Draws the view and returns the four areas drawn (tree, log, main, popup; zero when not drawn).
worker::ScreenLayout draw(platform::tui::Frame& frame, platform::tui::Rect area, ExplorerView& view);

// Whether the dialog of the current mode can be drawn whole in `area` (true when none is
// open). One that cannot is drawn as "Window too small" and takes no key but Esc.
bool dialog_fits(const ExplorerView& view, platform::tui::Rect area);

// The popup area: the window less 10 columns at each side and 5 rows above
// and below; empty below 20x10.
platform::tui::Rect popup_area(platform::tui::Rect area);

// "⠋ Loading..." by the clock: one of six frames, 85 ms each.
std::string_view spinner_frame(std::int64_t unix_ms);

}  // namespace kavro::apps::explorer::ui
