#pragma once
// The body of a visual resources window while no detail page is open: the column
// header, the rows with their marks and expanded cards, or the loading and empty
// messages, and the scrollbar.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/plots/list_state.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/layout.hpp"

namespace kavro::apps::plots {


}  // namespace kavro::apps::plots

namespace kavro::apps::plots::draw {

// One border line of an expanded card.
platform::tui::Line card_border_line(std::size_t width, std::string_view left, std::string_view right,
                                     std::string_view title, std::optional<platform::tui::Color> background);
// (width, column) of the shown columns in display order, before fitting.
std::vector<std::pair<std::size_t, ListColumn>> column_widths(const ActivityWidths& widths,
                                                              const std::vector<const VisualRow*>& rows,
                                                              bool show_owner, services::resource_catalog::Kind kind);
// The columns fitted into `list_width` cells (dropping, then narrowing).
std::vector<std::pair<std::size_t, ListColumn>> fit_columns(std::vector<std::pair<std::size_t, ListColumn>> columns,
                                                            std::size_t list_width);

// Writes the state's viewport height and scroll.
void draw_list(platform::tui::Buffer& buf, platform::tui::Rect area, PlotsState& state, bool nested);

}  // namespace kavro::apps::plots::draw
