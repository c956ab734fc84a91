#pragma once
// How the organisations window draws: the organisation list at the root, the framed
// page of an organisation or a group (title, profile block with its identicon, tabs,
// column header, body, hint line), the member and resource tables, the expansion box
// of an opened row. Drawing writes back only the shown list's viewport and scroll (and its
// cursor, clamped to the rows).
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/organisations/tree.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::organisations::draw {

using Lines = std::vector<platform::tui::Line>;
using Clock = std::chrono::system_clock;

// "admin", "founder", "superuser" in their colours (trailing "?" and case ignored);
// everything else muted.
platform::tui::Color role_colour(std::string_view role);

// Cut to `width` characters (ending in "…" when cut) and padded with blanks: on the
// right for a text cell, on the left for a number cell.
std::string cell(std::string_view text, std::size_t width);
std::string number_cell(std::string_view text, std::size_t width);

// A 5 × 5 pattern mirrored about its middle column, from the SHA-256 of `path`.
struct Identicon {
  platform::tui::Color colour;
  std::array<std::array<bool, 5>, 5> on{};
};
Identicon identicon(std::string_view path);

Lines org_profile_block(const OrgRow& org, std::size_t width);
Lines group_profile_block(const OrgRow& org, const GroupRecord& group, std::size_t width,
                          const services::features::FlagSet& flags);
// The lines in a rounded box exactly `width` wide, the title on its top border.
Lines boxed_lines(const Lines& lines, std::string_view title, std::size_t width, bool selected);

// "now", "{}m ago", "{}h ago", "{}d ago"; "—" for a text that is no time.
std::string age_text(std::string_view timestamp, Clock::time_point now);

// The hosted child of the current context, drawn into `body` with dialogs over `overlay`.
using ChildDraw = std::function<void(platform::tui::Rect body, platform::tui::Rect overlay)>;

// The whole window into `area`; `child` is empty when the context shows no child.
void render(platform::tui::Buffer& buf, platform::tui::Rect area, OrgsState& state, const ChildDraw& child,
            Clock::time_point now = Clock::now());

}  // namespace kavro::apps::organisations::draw
