#pragma once
// The users view's screens: the users list (one line per account, a profile card
// unfolded under a line), the profile card, the profile screen with its kind tabs and
// either a hosted view or the resource table, and the resource preview. Widths are
// counted in display cells of the sanitised text; the list and the resource table write back their scroll
// offsets and page heights.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/users/list_state.hpp"
#include "domain/accounts/records.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/app_view.hpp"

namespace kavro::apps::users::draw {

using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Span;

// ui::cut_to_cells, then blanks on both sides (centred_cell) or before the text
// (right_cell) up to `width`.
std::string centred_cell(std::string_view text, std::size_t width);
std::string right_cell(std::string_view text, std::size_t width);
// Decimal digits, "-" for 0.
std::string count_text(std::uint64_t count);
// Display cells of the text once made terminal-safe.
std::size_t cell_count(std::string_view text);

struct UsersColumnWidths {
  std::size_t orgs = 1, groups = 1;
  // The content counts, one per counted kind (services::resource_catalog::kCountedKinds).
  std::array<std::size_t, services::resource_catalog::kCountedKindCount> counted = [] {
    std::array<std::size_t, services::resource_catalog::kCountedKindCount> widths{};
    widths.fill(1);
    return widths;
  }();
  std::size_t total = 0;
  std::size_t username = 8, name = 4, role = 0, is_public = 1, relation = 8;
  std::size_t connections = 1, followers = 1, following = 1;
  std::size_t bio = 0;
  // Left out at this width (a role of width 0 is absent too): the kit's table narrowing
  // leaves out the counts, relation and public flag first, shortens the name, and the
  // user name, which says whose line it is, last.
  bool no_public = false, no_relation = false, no_orgs_groups = false, no_social = false,
       no_content = false;

  std::size_t social_block() const { return std::max<std::size_t>(connections + followers + following + 2, 6); }
  std::size_t content_block() const {
    std::size_t block = counted.size() - 1;
    for (std::size_t width : counted) block += width;
    return block;
  }
  // A line without its bio cell.
  std::size_t fixed() const;
};

UsersColumnWidths column_widths(const std::vector<const domain::accounts::UserRow*>& rows,
                                const std::map<std::string, std::string>& roles, std::size_t table_width);
// The same over the visible rows of a state, from its kept measures.
UsersColumnWidths column_widths(const state::UsersState& state, const std::vector<std::size_t>& visible,
                                std::size_t table_width);
Line header_line(const UsersColumnWidths& widths, bool has_roles);
// The mark, type marker, cells and fills of one account's line.
Line table_line(const domain::accounts::UserRow& row, const UsersColumnWidths& widths, bool selected, bool marked,
                std::string_view me, const std::map<std::string, std::string>& roles, bool scrollbar_column);
// "C F F I" with set flags coloured and bold; blanks up to `width`.
std::vector<Span> relation_spans(const domain::accounts::UserRow& row, std::size_t width);
// The marker and colour of an account's type ("+" ORG, "◆" KAVRO/SYSTEM, "*" VERIFIED).
std::pair<std::string, Color> type_marker(std::string_view type);
Color type_colour(std::string_view type);
Color role_colour(std::string_view role);

// The 5×5 avatar of a user name (its bytes as stored) and its colour.
struct Avatar {
  std::array<std::array<bool, 5>, 5> cells{};
  Color colour;
};
Avatar avatar(std::string_view username);

// The card of 9 lines (`inline_card`) or the 8 plain lines of the profile screen.
std::vector<Line> profile_lines(const domain::accounts::UserRow& row, std::size_t width, bool selected, bool inline_card);

void render_users_list(platform::tui::Buffer& buf, platform::tui::Rect area, state::UsersState& state);

// ---- Resources ---------------------------------------------------------------------------

std::string resource_state_text(const domain::users::state::UserResource& resource, domain::users::state::Kind kind);
std::string resource_summary_cell(const domain::users::state::UserResource& resource, domain::users::state::Kind kind);
std::string updated_cell(std::string_view text);
Color status_color(std::string_view text);
Line labelled_line(std::string_view label, std::string_view value, Color colour);
// "@owner/id", the profile's account standing for an empty owner.
std::string resource_reference(const domain::users::state::UserResource& resource, std::string_view username);

struct ResourceWidths {
  std::size_t resource = 9, state = 4, visibility = 1, name = 4, kind = 8, updated = 7, summary = 7;
};
ResourceWidths resource_widths(const std::vector<domain::users::state::UserResource>& resources, std::string_view username,
                               domain::users::state::Kind kind, std::size_t area_width);

// Draws the profile screen; the child (when given) draws the table's place. Closes a
// profile whose account has left the list.
// `listed`: by kind, the rows of the hosted view that lists it (listed_count).
using ListedCounts = std::array<std::optional<std::size_t>, domain::users::state::kKinds>;
void render_profile_screen(platform::tui::Frame& frame, platform::tui::Rect area, state::UsersState& state,
                           view_contract::AppView* child, platform::tui::Rect overlay,
                           const ListedCounts& listed = {});
void render_resource_preview(platform::tui::Buffer& buf, platform::tui::Rect area, const domain::users::state::ResourcePreview& preview,
                             bool inline_title);

}  // namespace kavro::apps::users::draw
