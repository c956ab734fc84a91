#pragma once
// Drawing of the spaces view: the list of spaces with its detail boxes, the open space
// (its file tree pane beside the local pane) with the hint row, and the small text
// helpers they share. Drawing reads the state and writes back only what scrolling
// needs (selection clamp, scroll offsets, viewport heights).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/spaces/list_state.hpp"
#include "apps/spaces/workspace.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::spaces::draw {

using platform::tui::Buffer;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Rect;
using platform::tui::Span;

// Cut to `width` characters ("…"), then padded with blanks on the right / left.
std::string fit_left(std::string_view text, std::size_t width);
std::string fit_right(std::string_view text, std::size_t width);

// "@owner/id" (trimmed) when owners show, else the id.
std::string space_id_text(const SpaceRow& row, bool show_owner);
// "512B", "1.5K", "3.0M", "2048.0G".
std::string human_size(std::uint64_t bytes);
// "now", "5m", "3h", "12d", else the local "%b %d"; "—" for no text, the text's first
// characters when it does not read.
std::string short_age(std::string_view text);
std::string short_age(std::string_view text, std::chrono::system_clock::time_point now);
// The label, with the file-type glyph in front while KAVRO_ICONS asks for glyphs.
std::string name_with_icon(std::string_view path, bool is_folder, std::string_view label);
// "prefix" "/" "a" "/" "b" " ": the last part bold in `colour`.
std::vector<Span> path_title_spans(std::string_view prefix, std::string_view path, Color colour);

// The detail box's lines, `width` cells wide, on `background` when given.
Line card_border(std::size_t width, std::optional<Color> background, std::string_view left, std::string_view right,
                 std::optional<std::string_view> title);
struct CardSegment {
  std::string text;
  Color color;
  bool bold = false;
};
Line card_row(std::size_t width, std::optional<Color> background, std::string_view label,
              const std::vector<CardSegment>& segments);
Line card_value_row(std::size_t width, std::optional<Color> background, std::string_view label,
                    std::string_view value, bool emphasis);

// The folder the selected tree line stands for: itself, the file's folder, else "".
std::string selected_folder(const SpaceBrowser& browser);
// The local folder local operations act on.
std::filesystem::path target_dir(const Workspace& workspace);

// ---- Panes -----------------------------------------------------------------------------

void render_space_list(Buffer& buf, Rect area, SpacesState& state);
void render_space_tree(Buffer& buf, Rect area, SpaceBrowser& browser, bool focused);
void render_local_pane(Buffer& buf, Rect area, Workspace& workspace, bool focused);
void render_open_space(Buffer& buf, Rect area, SpaceBrowser& browser, Workspace& workspace, bool local_focused,
                       bool local_shown, bool assistant_allowed);

// The hint row of the open space (its status text aside).
std::string open_space_hints(std::size_t selected, bool local_shown, bool assistant_allowed);

}  // namespace kavro::apps::spaces::draw
