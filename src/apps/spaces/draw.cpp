/*
 * Draws the spaces view: the list of spaces with its expandable detail cards, and an open space as
 * a file tree with an optional local pane beside it. Widths are settled first, by fit_columns for
 * the list and pane_body for the panes, and header and rows are then built from the same numbers,
 * which keeps them aligned. Rows are made as styled spans whose background is passed along, so
 * that a marked or selected row is coloured across its whole width. The two panes share their row,
 * scroll and message helpers, and drawing writes the viewport height and the corrected scroll back
 * into the browser and the workspace.
 */
#include "apps/spaces/draw.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "domain/search.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/row_painter.hpp"
#include "view_contract/table_columns.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/scrollbar.hpp"
#include "common/ui/tags.hpp"
#include "platform/tui/paragraph.hpp"
#include "common/ui/text.hpp"

namespace kavro::apps::spaces::draw {
namespace {

namespace palette = view_contract::palette;
using platform::tui::Modifier;
using platform::tui::Style;

constexpr Color kWhite = Color::named(platform::tui::ColorKind::White);
constexpr Color kBlack = Color::named(platform::tui::ColorKind::Black);
constexpr Color kMarkedCursorLine = palette::kMarkedCursorLine;
constexpr Color kMarkedLine = palette::kMarkedLine;

// Counts characters, where width_in_cells counts terminal columns; here it measures the short
// count texts of the list.
std::size_t chars(std::string_view text) { return platform::text::char_count(text); }
std::size_t width_in_cells(std::string_view text) { return platform::text::cells(text); }

Style fg(Color c) { return Style{}.with_fg(c); }
Style bold(Color c) { return fg(c).with(Modifier::BOLD); }
// Without a background the style leaves it unset and does not force a default colour.
Style on_bg(Style s, std::optional<Color> bg) { return bg ? s.with_bg(*bg) : s; }

using platform::text::trimmed;

void draw_line(Buffer& buf, std::uint16_t x, std::uint16_t y, const Line& line, std::size_t width) {
  platform::tui::set_line(buf, x, y, line, width);
}

}  // namespace

std::string fit_left(std::string_view text, std::size_t width) { return common::ui::pad_cells(text, width); }

std::string fit_right(std::string_view text, std::size_t width) { return common::ui::pad_cells(text, width, true); }

// fit_columns measures this same text with the same flag, so the ID column is as wide as what
// first_line prints in it.
std::string space_id_text(const SpaceRow& row, bool show_owner) {
  if (!show_owner) return trimmed(row.id);
  return fmt::format("@{}/{}", trimmed(row.owner), trimmed(row.id));
}

std::string human_size(std::uint64_t bytes) { return common::ui::human_size(bytes); }

namespace {

// No value means the text could not be read as a time; short_age then falls back to the text
// itself.
std::optional<std::int64_t> unix_seconds_of(std::string_view text) {
  // RFC 3339, else the "%a, %d %b %Y %H:%M:%S UTC" form some listings send.
  if (auto parsed = common::time_format::parse_api_timestamp(text)) return parsed->seconds.time_since_epoch().count();
  return std::nullopt;
}

// Whole units, rounded down: 59 seconds is "now", 5400 is "1h", 90000 is "1d". A time in the
// future gives a negative age and also reads "now". From 30 days (2592000 seconds) on, the local
// month and day are shown instead, without a year.
std::string age_of(std::int64_t then, std::chrono::system_clock::time_point now) {
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t age = now_s - then;
  if (age < 60) return "now";
  if (age < 3600) return fmt::format("{}m", age / 60);
  if (age < 86400) return fmt::format("{}h", age / 3600);
  if (age < 2592000) return fmt::format("{}d", age / 86400);
  return platform::timefmt::format(std::chrono::sys_seconds(std::chrono::seconds(then)),
                                   platform::timefmt::TimeZone::local(), "%b %d");
}

}  // namespace

// Text that cannot be read as a time is shown cut to 8 cells, so it still fits the 10 cells of the
// MODIFIED column.
std::string short_age(std::string_view text, std::chrono::system_clock::time_point now) {
  if (auto seconds = unix_seconds_of(text)) return age_of(*seconds, now);
  if (text.empty()) return "—";
  return common::ui::cut_to_cells(text, 8);
}

std::string short_age(std::string_view text) { return short_age(text, std::chrono::system_clock::now()); }

namespace {

// The variable is read again at each call. The text is checked as UTF-8 before it is used, and the
// accepted words match in either letter case.
bool icons_on() {
  const char* value = std::getenv("KAVRO_ICONS");
  if (!value || !platform::text::is_valid_utf8(value)) return false;
  const std::string v = platform::text::to_ascii_lower(value);
  return v == "1" || v == "true" || v == "nerd";
}

std::string_view icon_for(std::string_view path, bool is_folder) {
  if (is_folder) return "\xEF\x81\xBB";  // U+F07B
  std::string_view name = path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string ext;
  const std::size_t dot = name.rfind('.');
  // A dot at the start does not begin an extension: ".profile" has none, while "a.tar.gz" gives
  // "gz" and "A.PNG" gives "png". A name without one goes through the tests below to the general
  // file icon.
  if (dot != std::string_view::npos && dot != 0 && name != "..") ext = platform::text::to_ascii_lower(name.substr(dot + 1));
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "svg") return "\xEF\x87\x85";  // U+F1C5
  if (ext == "zip" || ext == "gz" || ext == "tar" || ext == "xz") return "\xEF\x90\x90";                     // U+F410
  if (ext == "md") return "\xEE\x9C\xBE";                                                                    // U+E73E
  if (ext == "json" || ext == "yaml" || ext == "yml" || ext == "toml") return "\xEE\x98\x8B";                // U+E60B
  if (ext == "js" || ext == "ts" || ext == "jsx" || ext == "tsx") return "\xEE\x9D\x8E";                     // U+E74E
  if (ext == "py") return "\xEE\x9C\xBC";                                                                    // U+E73C
  if (ext == "rs") return "\xEE\x9E\xA8";                                                                    // U+E7A8
  return "\xEF\x85\x9B";                                                                                     // U+F15B
}

}  // namespace

// The icon and its blank become part of the label, so a caller that pads to a width must pad this
// result, as draw_entry does.
std::string name_with_icon(std::string_view path, bool is_folder, std::string_view label) {
  if (!icons_on()) return std::string(label);
  return fmt::format("{} {}", icon_for(path, is_folder), label);
}

// Empty parts are skipped, so doubled, leading and trailing slashes leave no gaps: "/docs//a/" is
// shown as "/docs/a ", with "a" bold in the pane's colour. An empty path gives just "/ ", which
// stands for the top folder.
std::vector<Span> path_title_spans(std::string_view prefix, std::string_view path, Color colour) {
  std::vector<Span> spans;
  if (!prefix.empty()) spans.emplace_back(std::string(prefix), bold(kWhite));
  spans.emplace_back("/", fg(palette::kMuted));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `start` may equal the size after a trailing slash; that last pass finds an empty part and ends
  // the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) spans.emplace_back("/", fg(palette::kMuted));
    const bool last = i + 1 == parts.size();
    spans.emplace_back(std::string(parts[i]), last ? bold(colour) : fg(palette::kText));
  }
  spans.emplace_back(" ");
  return spans;
}

// Builds a line exactly `width` cells wide: at 40 the margin takes 2, the corners 2 and the rule
// 36. Below 8 cells the margin is given up. It has to use the same margin as card_row, or the
// card's sides would not meet its corners.
Line card_border(std::size_t width, std::optional<Color> background, std::string_view left, std::string_view right,
                 std::optional<std::string_view> title) {
  const std::size_t margin = width >= 8 ? 2 : 0;
  const std::size_t inner = width > margin ? width - margin : 0;
  const Style frame = on_bg(bold(palette::kBorder), background);
  Line line;
  // Reached at widths 0 and 1, where two corners do not fit.
  if (inner < 2) {
    line.spans.emplace_back(fit_left(left, width), frame);
    return line;
  }
  const std::size_t w = inner - 2;
  std::string text = title ? common::ui::cut_to_cells(common::ui::card_head(*title), w) : std::string();
  // Filled by counting cells: the rule sign is three bytes long but one cell wide, so the size of
  // the string would not do.
  for (std::size_t n = width_in_cells(text); n < w; ++n) text += "─";
  line.spans.emplace_back(std::string(margin, ' '), on_bg(Style{}, background));
  line.spans.emplace_back(std::string(left), frame);
  line.spans.emplace_back(std::move(text), frame);
  line.spans.emplace_back(std::string(right), frame);
  return line;
}

// The fixed parts take 13 cells: two borders, two blanks, a label of 8 and a blank. At width 40
// the margin leaves 38, so the segments share 25; they are cut in order until the room is used up,
// and blanks fill the rest so that the right border lines up.
Line card_row(std::size_t width, std::optional<Color> background, std::string_view label,
              const std::vector<CardSegment>& segments) {
  const std::size_t margin = width >= 8 ? 2 : 0;
  const std::size_t d = width > margin ? width - margin : 0;
  Line line;
  // Borders and blanks alone need 5 cells; with less, a blank row keeps the background and the
  // height of the card.
  if (d <= 4) {
    line.spans.emplace_back(std::string(width, ' '), on_bg(Style{}, background));
    return line;
  }
  const Style frame = on_bg(bold(palette::kBorder), background);
  line.spans.emplace_back(std::string(margin, ' '), on_bg(Style{}, background));
  line.spans.emplace_back("│", frame);
  line.spans.emplace_back("  ", on_bg(Style{}, background));
  // The label gives way when the row is narrow: with 10 cells it keeps 5, and 1 + 2 + 5 + 1 + 1
  // still makes 10.
  line.spans.emplace_back(fit_left(label, std::min<std::size_t>(d - 5, 8)), on_bg(bold(palette::kMuted), background));
  line.spans.emplace_back(" ", on_bg(Style{}, background));
  std::size_t room = d >= 13 ? d - 13 : 0;
  for (const CardSegment& segment : segments) {
    if (room == 0) break;
    std::string text = common::ui::cut_to_cells(segment.text, room);
    // The minimum keeps the unsigned room from wrapping if a text came out wider than asked for.
    room -= std::min(room, width_in_cells(text));
    line.spans.emplace_back(std::move(text), on_bg(segment.bold ? bold(segment.color) : fg(segment.color), background));
  }
  line.spans.emplace_back(std::string(room, ' '), on_bg(Style{}, background));
  line.spans.emplace_back("│", frame);
  return line;
}

Line card_value_row(std::size_t width, std::optional<Color> background, std::string_view label,
                    std::string_view value, bool emphasis) {
  return card_row(width, background, label,
                  {CardSegment{std::string(value), emphasis ? palette::kAccent : palette::kText, emphasis}});
}

// The folder the cursor stands for: the folder itself, or the one that holds the selected file.
// With no line selected the answer is empty, and the pane title then shows the top folder.
std::string selected_folder(const SpaceBrowser& browser) {
  const auto line = browser.selected_line();
  if (!line) return {};
  if (!line->entry.is_file) return line->path;
  return parent_path(line->path);
}

// The local counterpart of selected_folder. The "../" row answers the root of the workspace and
// not the folder above it, as does an empty selection or a path without a parent.
std::filesystem::path target_dir(const Workspace& workspace) {
  const auto row = workspace.selected_row();
  if (!row || row->is_parent) return workspace.root;
  if (row->entry.is_folder) return row->path;
  const std::filesystem::path parent = row->path.parent_path();
  return parent.empty() ? workspace.root : parent;
}

// ---- The list of spaces ----------------------------------------------------------------------

namespace {

// The values do three jobs: they index kLabels, they are the column ids given to fit_table, and
// they are cast back from its answer. A new column needs its label at the same position.
enum class Column : std::uint8_t { SpaceId = 0, Shared = 1, Activity = 2, Views = 3, Name = 4, Updated = 5 };
constexpr std::array<std::string_view, 6> kLabels = {"SPACE ID", "SHARED", "ACTIVITY", "VIEWS", "NAME", "UPDATED"};

bool right_aligned(Column c) { return c == Column::Activity || c == Column::Views || c == Column::Updated; }

std::string cell_text(Column c, std::string_view text, std::size_t width) {
  return right_aligned(c) ? fit_right(text, width) : fit_left(text, width);
}

struct Fitted {
  std::vector<std::pair<Column, std::size_t>> columns;  // in display order
  // Widths of the comment, like and dislike counts, the largest in the visible rows, so that the
  // numbers line up from row to row.
  std::size_t c = 1, l = 1, d = 1;                       // activity parts
  // Kept apart from the column's final width because activity_spans composes at this width and
  // first_line then fits the result into what is left.
  std::size_t activity = 8;                              // before any shrinking
};

// Measures the visible rows to find each column's natural width, then lets fit_table narrow or
// leave out columns until they suit `width`. Since the measure covers the filtered rows, a search
// can change the widths.
Fitted fit_columns(const std::vector<const SpaceRow*>& rows, bool show_owner, std::size_t width) {
  // The floors for views and updated are the lengths of their headers, 5 and 7; those for id and
  // name are set again by the clamps below.
  std::size_t id = 8, name = 4, views = 5, updated = 7;
  Fitted f;
  std::size_t longest_id = 0, longest_name = 0;
  for (const SpaceRow* row : rows) {
    longest_id = std::max(longest_id, common::ui::safe_cells(space_id_text(*row, show_owner)));
    longest_name = std::max(longest_name, common::ui::safe_cells(trimmed(row->name)));
    f.c = std::max(f.c, chars(common::ui::compact_count(row->comments)));
    f.l = std::max(f.l, chars(common::ui::compact_count(row->likes)));
    f.d = std::max(f.d, chars(common::ui::compact_count(row->dislikes)));
    views = std::max(views, chars(common::ui::compact_count(row->views)));
    updated = std::max(updated, common::ui::safe_cells(common::time_format::relative_time(trimmed(row->updated), true)));
  }
  // A longest ID of 50 cells gives a column of 38, one of 3 gives 8, the length of its header; one
  // very long ID cannot push the other columns out.
  id = std::clamp<std::size_t>(longest_id, 8, 38);
  name = std::clamp<std::size_t>(longest_name, 4, 32);
  // The 2 keeps a blank between the counts at least, and 8 is the length of the header: widths 3,
  // 2 and 1 give 8, while 4, 4 and 3 give 13.
  f.activity = std::max<std::size_t>(f.c + f.l + f.d + 2, 8);
  // The 7 of the shared column is what shared_spans fills: four signs and three blanks.
  f.columns = {{Column::SpaceId, id},  {Column::Shared, 7}, {Column::Activity, f.activity},
               {Column::Views, views}, {Column::Name, name}, {Column::Updated, updated}};
  // The space's id and name keep their width while any other column can give.
  const auto col = [](Column c) { return static_cast<int>(c); };
  // The rules name columns by their enum value, not by their position in the table.
  view_contract::TableNarrowing rules;
  rules.drop = {col(Column::Name), col(Column::Views), col(Column::Activity)};
  rules.counted_at_most = {{col(Column::Name), 5}};
  rules.identifying = {{col(Column::Name), 5}, {col(Column::SpaceId), 8}};
  rules.grow = {col(Column::Name), col(Column::SpaceId)};
  // Then whole columns before any narrows to a stub: the ID stays.
  rules.shed = {col(Column::Shared), col(Column::Updated)};
  rules.whole = {col(Column::Shared), col(Column::Activity), col(Column::Updated)};
  std::vector<view_contract::TableColumn> natural;
  for (const auto& [c, w] : f.columns) natural.push_back({col(c), w});
  // Emptied first, because from here on `columns` holds the fitted answer; a column that was left
  // out is missing from it, in the header and in the rows alike.
  f.columns.clear();
  for (const view_contract::TableColumn& c : view_contract::fit_table(std::move(natural), width, rules)) {
    f.columns.emplace_back(static_cast<Column>(c.id), c.width);
  }
  return f;
}

// Each flag keeps its own place, so the signs can be compared down the column: a public space
// shared with a user group reads "P - @ -". Public is in the danger colour, as the widest
// audience.
std::vector<Span> shared_spans(const SpaceRow& row, Style cell) {
  const std::array<std::pair<bool, Color>, 4> flags = {{{row.share_scope.is_public, palette::kDanger},
                                                        {row.share_scope.connected, palette::kWarning},
                                                        {row.share_scope.user_group, palette::kSuccess},
                                                        {row.share_scope.organisation, palette::kSuccess}}};
  constexpr std::array<std::string_view, 4> letters = {"P", "C", "@", "+"};
  std::vector<Span> spans;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) spans.emplace_back(" ", cell);
    if (flags[i].first) {
      spans.emplace_back(std::string(letters[i]), cell.with_fg(flags[i].second).with(Modifier::BOLD));
    } else {
      spans.emplace_back("-", cell.with_fg(palette::kMuted));
    }
  }
  return spans;
}

std::vector<Span> activity_spans(const SpaceRow& row, const Fitted& f, Style cell) {
  // Not negative, because fit_columns makes `activity` at least two more than the three widths
  // together.
  const std::size_t filler = f.activity - (f.c + f.l + f.d);
  // The first gap takes the odd cell. With three counts of one digit the width is 8, the filler 5
  // and the gaps 3 and 2: 1 + 3 + 1 + 2 + 1 = 8.
  const std::size_t first = (filler + 1) / 2;
  std::vector<Span> spans;
  spans.emplace_back(fit_right(common::ui::compact_count(row.comments), f.c) + std::string(first, ' '), cell);
  spans.emplace_back(fit_right(common::ui::compact_count(row.likes), f.l), cell.with_fg(palette::kAccent));
  spans.emplace_back(std::string(filler - first, ' '), cell);
  spans.emplace_back(fit_right(common::ui::compact_count(row.dislikes), f.d), cell.with_fg(palette::kDanger));
  return spans;
}

// The row's cells after the painter's glyph column: the favourite and like marks, then the columns.
Line first_line(const SpaceRow& row, const Fitted& f, bool show_owner, const view_contract::RowLook& look,
                bool expanded) {
  const std::optional<Color> bg = look.background;
  const Style cell = on_bg(fg(palette::kText), bg);
  const bool fav = std::ranges::find(row.tags, "fav") != row.tags.end();
  const bool like = std::ranges::find(row.tags, "like") != row.tags.end();
  Line line;
  // The two marks and a blank, after the painter's glyph, take the four cells with which the
  // header starts.
  line.spans.emplace_back(fav ? "*" : " ", on_bg(bold(palette::kWarning), bg));
  line.spans.emplace_back(like ? "+" : " ", on_bg(bold(palette::kAccent), bg));
  line.spans.emplace_back(" ", cell);
  for (std::size_t i = 0; i < f.columns.size(); ++i) {
    auto [c, w] = f.columns[i];
    if (i > 0) line.spans.emplace_back("  ", cell);
    switch (c) {
      case Column::SpaceId: {
        Style s = row.is_mine ? cell.with_fg(kWhite) : cell;
        if (expanded) s = s.with(Modifier::BOLD);
        line.spans.emplace_back(cell_text(c, space_id_text(row, show_owner), w), s);
        break;
      }
      case Column::Shared:
        // These spans are composed at their natural width, so they are fitted to `w` here, which
        // may be less; the activity case does the same.
        for (Span& s : common::ui::fit_spans(shared_spans(row, cell), w, cell)) line.spans.push_back(std::move(s));
        break;
      case Column::Activity:
        for (Span& s : common::ui::fit_spans(activity_spans(row, f, cell), w, cell)) line.spans.push_back(std::move(s));
        break;
      case Column::Views:
        line.spans.emplace_back(cell_text(c, common::ui::compact_count(row.views), w), cell);
        break;
      case Column::Name:
        line.spans.emplace_back(cell_text(c, trimmed(row.name), w), cell);
        break;
      case Column::Updated:
        line.spans.emplace_back(cell_text(c, common::time_format::relative_time(trimmed(row.updated), true), w),
                                cell.with_fg(palette::kMuted));
        break;
    }
  }
  return line;
}

// The card of an expanded row, six lines at whatever width it is given: top border, ID, access,
// tags, description, bottom border. Only the row under the cursor gets a background, so the card
// reads as part of it.
std::vector<Line> detail_lines(const SpaceRow& row, bool selected, std::size_t width) {
  const std::optional<Color> bg = selected ? std::optional<Color>(palette::kCardBg) : std::nullopt;
  const std::string name = trimmed(row.name);
  std::vector<Line> lines;
  const std::string title = name.empty() ? std::string("SPACE DETAILS") : fmt::format("SPACE · {}", name);
  lines.push_back(card_border(width, bg, "╭", "╮", title));
  lines.push_back(card_value_row(width, bg, "ID", fmt::format("@{}/{}", row.owner, row.id), true));
  std::string access;
  // Ownership outranks the permission text. Empty permissions show three dots in brackets, and
  // "rw" shows as "[rw·]": each letter keeps its place.
  if (row.is_mine) {
    access = "owner";
  } else if (row.permissions.empty()) {
    access = "[···]";
  } else {
    auto has = [&](char c) { return row.permissions.find(c) != std::string::npos; };
    access = fmt::format("[{}{}{}]", has('r') ? "r" : "·", has('w') ? "w" : "·", has('d') ? "d" : "·");
  }
  lines.push_back(card_value_row(width, bg, "ACCESS",
                                 fmt::format("{} · {} · {} shared · {}", access, row.public_ ? "public" : "private",
                                             row.shared_with.size(), common::ui::counted(row.views, "view", "views")),
                                 false));
  std::vector<CardSegment> tags;
  for (const std::string& tag : common::ui::normalize_tags(row.tags)) {
    tags.push_back({fmt::format(" {} {} ", common::ui::tag_glyph(tag), tag), common::ui::tag_color(tag), true});
  }
  // Tested before the update time is added, since after that the list is not empty any more.
  if (tags.empty()) tags.push_back({"none", palette::kMuted, false});
  tags.push_back({fmt::format("  updated {}", common::time_format::relative_time(trimmed(row.updated), true)),
                  palette::kMuted, false});
  lines.push_back(card_row(width, bg, "TAGS", tags));
  // The full description is preferred, then the summary, then a dash, so the row is not left
  // blank.
  const std::string about = !row.description.empty() ? row.description : !row.summary.empty() ? row.summary : "—";
  lines.push_back(card_value_row(width, bg, "ABOUT", about, false));
  lines.push_back(card_border(width, bg, "╰", "╯", std::nullopt));
  return lines;
}

void vertical_thumb(Buffer& buf, Rect column, std::size_t content, std::size_t position, std::size_t viewport,
                    Color colour) {
  platform::tui::Scrollbar bar;
  bar.thumb_style = fg(colour);
  platform::tui::ScrollbarState state{content, position, viewport};
  platform::tui::render(bar, column, buf, state);
}

}  // namespace

// Fits the columns once for the rows in view, builds the header from the result, and hands
// paint_rows a callback that makes the lines of a single row when asked.
void render_space_list(Buffer& buf, Rect area, SpacesState& state) {
  if (area.width == 0 || area.height == 0) return;
  const std::vector<const SpaceRow*> rows = state.list.visible();
  // The columns leave the last cell of the row free; an expanded card gets the full width instead.
  const std::size_t w = area.width >= 2 ? area.width - 1u : area.width;
  const std::size_t full = area.width;
  // The owner is left out just when the list is narrowed to one account, where it would repeat
  // itself in each row.
  const bool show_owner = !(state.scope_switchable && !state.show_all);

  const Fitted fitted = fit_columns(rows, show_owner, w);
  // Four blanks stand over the glyph column, the two marks and their blank; the two-blank gap
  // below is the one first_line puts between cells.
  std::string header = "    ";
  for (std::size_t i = 0; i < fitted.columns.size(); ++i) {
    if (i > 0) header += "  ";
    header += cell_text(fitted.columns[i].first, kLabels[static_cast<std::size_t>(fitted.columns[i].first)],
                        fitted.columns[i].second);
  }
  view_contract::RowPainter painter;
  painter.header.emplace_back(Span(std::move(header), bold(palette::kText)));
  painter.glyphs = {.cursor = bold(palette::kBorder), .marked = bold(palette::kSuccess), .blank = bold(palette::kText)};
  painter.loading = "Loading space catalog…";
  painter.empty = state.scope_switchable && !state.show_all ? "No spaces belong to this account" : "No accessible spaces";
  painter.no_match = "No spaces match this search";
  // `index` counts in state.rows(), not in the filtered `rows` measured above; mixing them would
  // show the wrong space during a search. The callback holds references to locals, so the painter
  // must not outlive this call.
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const SpaceRow& row = state.rows()[index];
    const bool expanded = state.model().is_expanded(space_key(row));
    std::vector<Line> lines;
    lines.push_back(first_line(row, fitted, show_owner, look, expanded));
    if (expanded) {
      for (Line& l : detail_lines(row, look.cursor, full)) lines.push_back(std::move(l));
    }
    return lines;
  };
  view_contract::paint_rows(buf, area, state.model(), painter);
}

// ---- The open space ------------------------------------------------------------------------------

namespace {

// Follows the cells of draw_entry: the two of the mark and `tw` for the name come from one blank
// plus a field of tw + 1, then 9 cells for the size and 11 for the date.
std::string header_text(std::size_t tw, bool size, bool age) {
  std::string text = fmt::format(" {}", fit_left("TREE", tw + 1));
  if (size) text += fmt::format(" {}", fit_right("SIZE", 8));
  if (age) text += fmt::format(" {}", fit_right("MODIFIED", 10));
  return text;
}

// A row that is both marked and under the cursor has its own colour, so neither state hides the
// other.
std::optional<Color> line_background(bool marked, bool selected) {
  if (marked && selected) return kMarkedCursorLine;
  if (marked) return kMarkedLine;
  if (selected) return palette::kCursorBg;
  return std::nullopt;
}

// Moves the page just far enough to show the selection. With 50 lines, a viewport of 10 and a
// scroll of 0, selecting 12 gives 3; from a scroll of 5, selecting 2 gives 2. The final minimum
// pulls the page back when the list has shrunk: 8 lines in 10 rows give 0. The viewport must be at
// least 1, which pane_body sees to.
std::size_t scroll_for(std::size_t selected, std::size_t scroll, std::size_t count, std::size_t viewport) {
  if (selected < scroll) scroll = selected;
  else if (selected >= scroll + viewport) scroll = selected + 1 - viewport;
  return std::min(scroll, count > viewport ? count - viewport : 0);
}

void empty_message(Buffer& buf, Rect rows, std::string text, Color colour) {
  buf.set_stringn(rows.x, rows.y, "  " + text, rows.width, fg(colour));
}

std::string age_text(const std::optional<std::chrono::system_clock::time_point>& modified) {
  if (!modified) return "—";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(modified->time_since_epoch()).count();
  return age_of(seconds, std::chrono::system_clock::now());
}

// Inside a pane's frame: the column header, and below it the rows of entries.
struct PaneBody {
  Rect rows;
  std::size_t name_width = 0;  // the tree guide and the name
  std::size_t viewport = 1;    // rows shown, at least 1 so that scrolling has a page
  bool size = true;            // the SIZE and MODIFIED columns, which a narrow pane drops
  bool age = true;
};

// The tree guide and the name keep this many cells before a narrow pane shows sizes or
// dates: a tree of sizes without names tells nothing.
constexpr std::size_t kNameFloor = 16;

// Writes the column header as well as working out the layout, so it has to run after the pane's
// frame is drawn. No value means there is not a single cell inside the frame.
std::optional<PaneBody> pane_body(Buffer& buf, Rect inner) {
  if (inner.width == 0 || inner.height == 0) return std::nullopt;
  PaneBody body;
  // The row: a mark (2), the guide and name, then " " and SIZE (8), " " and MODIFIED (10).
  const std::size_t w = inner.width;
  // The date goes first, then the size: 38 columns show both, 27 to 37 the size alone, fewer just
  // the name. At 40 the name has 40 - 2 - 20 = 18 cells, at 30 it has 30 - 2 - 9 = 19.
  body.age = w >= 2 + kNameFloor + 9 + 11;
  body.size = w >= 2 + kNameFloor + 9;
  const std::size_t columns = (body.size ? 9 : 0) + (body.age ? 11 : 0);
  body.name_width = w >= 2 + columns ? w - 2 - columns : 0;
  buf.set_stringn(inner.x, inner.y, header_text(body.name_width, body.size, body.age), inner.width,
                  bold(palette::kMuted));
  // With one row inside the frame the header takes it and `rows` is 0 high while the viewport is
  // still 1, so callers check the height before they write an entry.
  body.rows = Rect{inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width,
                   static_cast<std::uint16_t>(inner.height > 1 ? inner.height - 1 : 0)};
  body.viewport = std::max<std::size_t>(body.rows.height, 1);
  return body;
}

// One entry of a pane as its columns show it.
struct EntryRow {
  bool marked = false;
  bool selected = false;
  Color cursor;            // the cursor mark's colour: the pane's own
  std::string guide;       // tree guide and expansion sign
  // Borrowed from the entry: the row is made for one draw_entry call and must not be kept beyond
  // the entry's life.
  std::string_view name;   // what the icon is chosen by
  std::string label;       // the name as shown ("dir/", "../")
  bool folder = false;
  std::string size;
  std::string age;
};

// `i` is the row on the screen, counted from the top of `rows`, not the entry's index in the tree.
// Both panes draw through here, which keeps their columns alike.
void draw_entry(Buffer& buf, Rect rows, std::size_t i, const PaneBody& body, const EntryRow& row) {
  const Style base = on_bg(Style{}, line_background(row.marked, row.selected));
  Line out;
  // The mark wins the sign when the row is also selected; the background and the bold name still
  // show the cursor.
  if (row.marked) out.spans.emplace_back("● ", base.with_fg(palette::kSuccess));
  else if (row.selected) out.spans.emplace_back("> ", base.with_fg(row.cursor));
  else out.spans.emplace_back("  ", base);
  // The guide is cut first and the name gets what it leaves: with 18 cells and a guide of 6 the
  // name has 12. In a very deep folder the guide may take them all, and the name's width is then
  // held at 0 so that it cannot wrap.
  const std::string guide = common::ui::cut_to_cells(row.guide, body.name_width);
  const std::size_t guide_chars = width_in_cells(guide);
  out.spans.emplace_back(guide, base.with_fg(palette::kRule));
  Style name_style = base.with_fg(row.folder ? palette::kCyan : kWhite);
  if (row.selected) name_style = name_style.with(Modifier::BOLD);
  out.spans.emplace_back(fit_left(name_with_icon(row.name, row.folder, row.label),
                                  body.name_width > guide_chars ? body.name_width - guide_chars : 0),
                         name_style);
  if (body.size) {
    out.spans.emplace_back(" ", base);
    out.spans.emplace_back(fit_right(row.size, 8), base.with_fg(palette::kMuted));
  }
  if (body.age) {
    out.spans.emplace_back(" ", base);
    out.spans.emplace_back(fit_right(row.age, 10), base.with_fg(palette::kMuted));
  }
  draw_line(buf, rows.x, static_cast<std::uint16_t>(rows.y + i), out, rows.width);
}

// Drawn one column right of the rows, on the frame's border, so it costs the entries no width. The
// length given is the number of scroll steps: 50 lines in 20 rows make 30, the largest offset
// scroll_for returns. When the lines fit, the border stays whole.
void pane_scrollbar(Buffer& buf, const PaneBody& body, std::size_t count, std::size_t scroll) {
  if (count <= body.viewport) return;
  vertical_thumb(buf, Rect{static_cast<std::uint16_t>(body.rows.x + body.rows.width), body.rows.y, 1, body.rows.height},
                 count - body.viewport, scroll, 0, palette::kBorder);
}

}  // namespace

// Draws the frame with its titles, then the header, then the lines on screen. It also stores the
// viewport and the corrected scroll in `browser`, so the browser's state after a frame matches
// what was drawn.
void render_space_tree(Buffer& buf, Rect area, SpaceBrowser& browser, bool focused) {
  const TreeLines lines = browser.tree_lines();
  const Color frame_colour = focused ? palette::kAccent : palette::kRule;
  platform::tui::Block block = platform::tui::Block::bordered();
  block.border_style = fg(frame_colour);
  Line title;
  title.spans.emplace_back(" SPACE ", bold(palette::kAccent));
  for (Span& s : path_title_spans(fmt::format("@{}/{}", browser.row.owner, browser.row.id), selected_folder(browser),
                                  palette::kAccent)) {
    title.spans.push_back(std::move(s));
  }
  if (!browser.marked.empty()) {
    title.spans.emplace_back(fmt::format("{} SELECTED ", browser.marked.size()), bold(palette::kSuccess));
  }
  block.title(std::move(title));
  if (focused) {
    block.title(Line(Span(" ACTIVE ", bold(kBlack).with_bg(palette::kAccent))).aligned(platform::tui::Alignment::Right));
  }
  if (auto search = domain::search::title_line(browser.search, lines->size(), browser.loaded_entry_count(), palette::kAccent)) {
    block.title_bottom(std::move(*search));
  }
  platform::tui::render(block, area, buf);
  const auto body = pane_body(buf, platform::tui::inner(block, area));
  if (!body) return;
  const Rect rows = body->rows;
  const std::size_t viewport = body->viewport;
  // Stored before the early returns, so a change of size is noted even when there are no lines to
  // draw.
  browser.viewport = viewport;
  if (rows.height == 0) return;
  if (lines->empty()) {
    // An empty tree has nowhere to scroll; an offset left from a longer list is dropped. The tests
    // below run from the most telling reason to the plainest: a failure, a load under way, a
    // search without matches, and then a space that has no files.
    browser.scroll = 0;
    if (auto failure = browser.tree.errors.find(""); failure != browser.tree.errors.end()) {
      empty_message(buf, rows, failure->second, palette::kDanger);
    } else if (browser.tree.loading.contains("")) {
      empty_message(buf, rows, view_contract::spinner_text("Loading space tree…"), palette::kMuted);
    } else if (!domain::search::effective_query(browser.search.query).empty()) {
      empty_message(buf, rows, "No loaded paths match this search", palette::kMuted);
    } else {
      empty_message(buf, rows, "This space is empty", palette::kMuted);
    }
    return;
  }
  // Corrected before the loop, which starts at this offset; the cursor may have moved or the list
  // changed since the last frame.
  browser.scroll = scroll_for(browser.cursor, browser.scroll, lines->size(), viewport);
  for (std::size_t i = 0; i < viewport && browser.scroll + i < lines->size(); ++i) {
    const std::size_t index = browser.scroll + i;
    // Only the lines on screen have their path and prefix made.
    const SpaceEntry& entry = lines->entry(index);
    const std::string path = lines->path(index);
    std::string sign = "  ";
    if (!entry.is_file) {
      // A following line with greater depth shows that the folder's content is on screen, so the
      // folder gets the open sign even when `expanded` does not hold its path.
      const bool deeper = index + 1 < lines->size() && lines->depth(index + 1) > lines->depth(index);
      // "~" while the folder loads, "-" when open, "+" when closed; loading comes first, so an
      // expanded folder still waiting for its entries shows "~". Each sign is two cells wide, as
      // are the blanks of a file, which keeps names of one depth aligned.
      sign = browser.tree.loading.contains(path) ? "~ "
             : (browser.tree.expanded.contains(path) || deeper) ? "- "
                                                            : "+ ";
    }
    draw_entry(buf, rows, i, *body,
               EntryRow{.marked = browser.marked.contains(path),
                        .selected = index == browser.cursor,
                        .cursor = palette::kAccent,
                        .guide = lines->prefix(index) + sign,
                        .name = entry.name,
                        .label = entry.is_file ? entry.name : entry.name + "/",
                        .folder = !entry.is_file,
                        .size = entry.is_file ? human_size(entry.size) : "—",
                        .age = short_age(entry.last_modified)});
  }
  pane_scrollbar(buf, *body, lines->size(), browser.scroll);
}

// The local twin of render_space_tree, with the same order of frame, header, scroll and rows. It
// differs in the "../" row, which is drawn like a folder but cannot be marked and does not count
// as a search result.
void render_local_pane(Buffer& buf, Rect area, Workspace& workspace, bool focused) {
  const WorkspaceRows rows = workspace.tree_rows();
  platform::tui::Block block = platform::tui::Block::bordered();
  block.border_style = fg(focused ? palette::kCyan : palette::kRule);
  Line title;
  title.spans.emplace_back(" LOCAL ", bold(palette::kCyan));
  for (Span& s : path_title_spans("", target_dir(workspace).string(), palette::kCyan)) title.spans.push_back(std::move(s));
  if (!workspace.marked.empty()) {
    title.spans.emplace_back(fmt::format("{} SELECTED ", workspace.marked.size()), bold(palette::kSuccess));
  }
  block.title(std::move(title));
  if (focused) block.title(Line(Span(" ACTIVE ", bold(palette::kCyan))).aligned(platform::tui::Alignment::Right));
  std::size_t shown = 0, total = 0;
  // Counts what the search line reports: rows without "../", against the entries of the folders
  // listed so far.
  for (const WorkspaceRow& row : *rows) shown += row.is_parent ? 0 : 1;
  for (const auto& [folder, entries] : workspace.listings) total += entries.size();
  if (auto search = domain::search::title_line(workspace.search, shown, total, palette::kCyan)) {
    block.title_bottom(std::move(*search));
  }
  platform::tui::render(block, area, buf);
  const auto pane = pane_body(buf, platform::tui::inner(block, area));
  if (!pane) return;
  const Rect body = pane->rows;
  const std::size_t viewport = pane->viewport;
  workspace.viewport_height = viewport;
  if (body.height == 0) return;
  if (rows->empty()) {
    workspace.scroll = 0;
    // Here a load under way is shown ahead of a failure, so a retry replaces the old error text
    // while it runs.
    const auto failure = workspace.failures.find(workspace.root);
    if (workspace.loading.contains(workspace.root)) {
      empty_message(buf, body, view_contract::spinner_text("Reading local directory…"), palette::kMuted);
    } else if (failure != workspace.failures.end()) {
      empty_message(buf, body, failure->second, palette::kDanger);
    } else if (!domain::search::effective_query(workspace.search.query).empty()) {
      empty_message(buf, body, "No loaded paths match this search", palette::kMuted);
    } else {
      empty_message(buf, body, "This directory is empty", palette::kMuted);
    }
    return;
  }
  workspace.scroll = scroll_for(workspace.selection, workspace.scroll, rows->size(), viewport);
  for (std::size_t i = 0; i < viewport && workspace.scroll + i < rows->size(); ++i) {
    const std::size_t index = workspace.scroll + i;
    const WorkspaceRow& row = (*rows)[index];
    // The "../" row has no prefix or sign of its own; blanks of a fixed width take their place.
    std::string guide = "      ";
    if (!row.is_parent) {
      std::string sign = "  ";
      if (row.entry.is_folder) {
        // The parent row is left out of the comparison, as it is not a child of the folder before
        // it.
        const bool deeper =
            index + 1 < rows->size() && !(*rows)[index + 1].is_parent && (*rows)[index + 1].depth > row.depth;
        sign = workspace.loading.contains(row.path) ? "~ "
               : (workspace.expanded.contains(row.path) || deeper) ? "- "
                                                                    : "+ ";
      }
      guide = row.prefix + sign;
    }
    const bool folder = row.is_parent || row.entry.is_folder;
    // Sizes and dates that do not apply are shown as a dash, so the columns are not empty.
    draw_entry(buf, body, i, *pane,
               EntryRow{.marked = !row.is_parent && workspace.marked.contains(row.path),
                        .selected = index == workspace.selection,
                        .cursor = palette::kCyan,
                        .guide = std::move(guide),
                        .name = row.entry.name,
                        .label = row.is_parent ? "../" : row.entry.is_folder ? row.entry.name + "/" : row.entry.name,
                        .folder = folder,
                        .size = folder ? "—" : human_size(row.entry.size),
                        .age = row.is_parent ? "—" : age_text(row.entry.modified)});
  }
  pane_scrollbar(buf, *pane, rows->size(), workspace.scroll);
}

// One line of key help. The parts about the second pane depend on `local_shown`, and the count of
// marked entries leads when there is one, as in "3 SELECTED ·".
std::string open_space_hints(std::size_t selected, bool local_shown, bool assistant_allowed) {
  std::string text = fmt::format(
      "{}  ↑↓/jk move  h/l parent/open  {}Space mark  Enter preview  m chat  E editor  Shift+D delete  {}",
      selected > 0 ? fmt::format("{} SELECTED ·", selected) : std::string(), local_shown ? "Ctrl+H/L pane  " : "",
      local_shown ? "Shift+M transfer  s close local" : "s local split");
  if (!assistant_allowed) {
    // The 8 is the length of "m chat  " with its two blanks, so the gap goes with the words.
    // Changing the text above means changing both the search and this number.
    for (std::size_t at; (at = text.find("m chat  ")) != std::string::npos;) text.erase(at, 8);
  }
  return text;
}

// Splits the area into the panes and a strip at the bottom, which holds either the browser's
// status message or the key help.
void render_open_space(Buffer& buf, Rect area, SpaceBrowser& browser, Workspace& workspace, bool local_focused,
                       bool local_shown, bool assistant_allowed) {
  // With at least five rows, a message of three still leaves two for the panes, so the subtraction
  // below cannot wrap.
  if (area.width < 20 || area.height < 5) return;
  // A message too long for the row takes up to two rows above it too, so that its end
  // (the path a failed editor kept the text in) is read.
  std::optional<platform::tui::Paragraph> message;
  std::uint16_t message_rows = 1;
  if (browser.status) {
    message.emplace();
    message->text = platform::tui::Text(Line(Span(*browser.status, fg(palette::kWarning))));
    message->wrap = platform::tui::Wrap{true};
    // A message that wraps to two lines takes two rows, one of five lines takes three and loses
    // the rest. The rows are counted at the full width, the width it is rendered at.
    message_rows = static_cast<std::uint16_t>(std::clamp<std::size_t>(platform::tui::line_count(*message, area.width), 1, 3));
  }
  const Rect body{area.x, area.y, area.width, static_cast<std::uint16_t>(area.height - message_rows)};
  const Rect hint{area.x, static_cast<std::uint16_t>(area.y + area.height - message_rows), area.width, message_rows};
  if (!local_shown) {
    render_space_tree(buf, body, browser, true);
  } else {
    // An odd column goes to the local pane: 81 columns are split into 40 and 41, with no gap or
    // overlap.
    const auto left_width = static_cast<std::uint16_t>(body.width / 2);
    render_space_tree(buf, Rect{body.x, body.y, left_width, body.height}, browser, !local_focused);
    render_local_pane(buf,
                      Rect{static_cast<std::uint16_t>(body.x + left_width), body.y,
                           static_cast<std::uint16_t>(body.width - left_width), body.height},
                      workspace, local_focused);
  }
  if (message) {
    platform::tui::render(*message, hint, buf);
    // The message stands in place of the key help until `status` is empty.
    return;
  }
  // Marks in the local pane count only while it is shown, so the number matches what can be seen.
  const std::size_t selected = browser.marked.size() + (local_shown ? workspace.marked.size() : 0);
  buf.set_stringn(hint.x, hint.y, fit_left(open_space_hints(selected, local_shown, assistant_allowed), hint.width),
                  hint.width, fg(palette::kMuted));
}

}  // namespace kavro::apps::spaces::draw
