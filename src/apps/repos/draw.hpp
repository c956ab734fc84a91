#pragma once
// Drawing of the repositories view: the fitted list with its detail cards
// (draw_list.cpp, draw_card.cpp), the browser of one repository (draw_browser.cpp: frame,
// header, branches and commits, tree; draw_preview.cpp: the file preview), and the
// create/edit and delete dialogs (dialogs_draw.cpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/repos/repo_dialog.hpp"
#include "apps/repos/list_state.hpp"
#include "view_contract/layout.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/text.hpp"
#include "common/ui/text.hpp"

namespace kavro::apps::repos::draw {

namespace tui = platform::tui;
using state::RepoRow;

// ui::pad_cells: the text cut to n cells, then blanks after (pad_right) or before
// (pad_left) it up to n cells.
inline std::string pad_right(std::string_view text, std::size_t n) { return common::ui::pad_cells(text, n); }
inline std::string pad_left(std::string_view text, std::size_t n) { return common::ui::pad_cells(text, n, true); }
std::string text_or_dash(std::string_view text);
std::string human_size(std::uint64_t bytes);
// Trailing "\r" dropped, a tab as four blanks, control characters as "·".
std::string preview_display_line(std::string_view line);
// "{glyph} {word}", or "—".
std::string build_status_label(const RepoRow& row);

enum class RepoColumn : std::uint8_t { RepoId, Type, Shared, Build, Image, Activity, Views, Name, Updated };
struct PlannedColumn {
  RepoColumn kind;
  std::size_t width;
};
// The columns that fit `avail` columns (the prefix included), with their widths.
std::vector<PlannedColumn> plan_columns(const std::vector<const RepoRow*>& rows, bool owners_shown,
                                        std::size_t avail);

// The nine lines of a row's card.
std::vector<tui::Line> card_lines(const RepoRow& row, std::size_t width, bool cursor_row);

void render_list(tui::Buffer& buf, tui::Rect area, state::ReposState& state);
void render_browser(tui::Buffer& buf, tui::Rect area, state::RepoBrowser& browser, view_contract::LiveState live_state,
                    bool refreshing, bool nested);
void render_repo_dialog(tui::Buffer& buf, tui::Rect area, const RepoDialog& dialog);
// The repository dialog's compact form: one row per field (13 rows) inside its frame
// and padding (4) with the margin around it (2), and a row wide enough for a field's
// label (16) beside its value and for the buttons.
inline constexpr tui::Size kRepoDialogMinimum{48, 13 + 4 + 2};

// The browser's preview lines, built once per preview; their highlighting follows.
const state::PreviewLines& preview_lines(state::RepoBrowser& browser);
// Display columns of the preview's widest line.
std::size_t preview_widest(const state::RepoBrowser& browser);
// The preview's colours still on their way: the view keeps drawing frames.
bool preview_colouring(const state::RepoBrowser& browser);

}  // namespace kavro::apps::repos::draw
