/*
 * Paints the table of visual resources into a terminal buffer, one header line above rows that may
 * carry an expanded card. Each frame, `draw_list` stores the body height in the model, folds the
 * cached widths of the visible rows into one `Widest`, turns that into natural column widths and
 * has `fit_columns` squeeze them into the area. The fitted columns then serve both the header and
 * the row callback given to `paint_rows`, which is what keeps headings above their cells. Text is
 * measured in terminal cells, not bytes, and cards use the same list width as the rows.
 */
#include "apps/plots/draw.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "domain/search.hpp"
#include "common/timestamps.hpp"
#include "view_contract/layout.hpp"
#include "services/resource_catalog.hpp"
#include "platform/fatal.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/row_painter.hpp"
#include "view_contract/table_columns.hpp"
#include "common/ui/text.hpp"

namespace kavro::apps::plots {

using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;


}  // namespace kavro::apps::plots

namespace kavro::apps::plots::draw {
namespace {

namespace catalog = services::resource_catalog;


// A tone without a case gives no colour, so `on` leaves the foreground unset. Tone 0, which
// `cell_spans` uses for its padding, takes that path.
std::optional<Color> tone_color(std::uint8_t tone) {
  switch (tone) {
    case 1: return Color::named(platform::tui::ColorKind::White);
    case 2: case 4: return view_contract::palette::kText;
    case 3: return Color::named(platform::tui::ColorKind::LightCyan);
    case 7: return view_contract::palette::kMuted;
    case 9: case 12: return Color::named(platform::tui::ColorKind::LightYellow);
    case 10: return Color::named(platform::tui::ColorKind::LightBlue);
    case 11: case 15: return Color::named(platform::tui::ColorKind::LightRed);
    case 13: case 14: return Color::named(platform::tui::ColorKind::LightGreen);
    default: return std::nullopt;
  }
}

// Looks the kind up in the catalogue and stops the program if it is not a visual one, so the
// heading, card and message texts built from it need no check of their own.
const catalog::ResourceKind& kind_of(catalog::Kind kind) {
  const catalog::ResourceKind& row = catalog::kind_row(kind);
  if (!row.is_visual) platform::fatal::stop("visual table requires a visual resource kind");
  return row;
}

// Steers the heading only. For the cells, `cell_spans` pads just Updated on the left, while
// `format_cell` is handed the activity widths.
bool right_aligned(ListColumn c) { return c == ListColumn::Activity || c == ListColumn::Views || c == ListColumn::Updated; }

// The id heading is built from the kind, so its width varies with it and `columns_of` has to
// measure it: a capital of "Plot" gives "PLOT ID", 7 cells.
std::string header_text(ListColumn c, catalog::Kind kind) {
  switch (c) {
    case ListColumn::Marker: return "";
    case ListColumn::Id: return platform::text::to_ascii_upper(fmt::format("{} ID", kind_of(kind).capital));
    case ListColumn::Type: return "TYPE";
    case ListColumn::Shared: return "SHARED";
    case ListColumn::Name: return "NAME";
    case ListColumn::Activity: return "ACTIVITY";
    case ListColumn::Views: return "VIEWS";
    case ListColumn::Updated: return "UPDATED";
    case ListColumn::Url: return "URL";
    case ListColumn::Summary: return "SUMMARY";
  }
  // Reached only by a value outside the listed columns, which the integer casts in `fit_columns`
  // make possible to express.
  return "";
}

// The form has to stay in step with `measure_row`, which counts the "@" and "/" as two extra
// cells: owner "ann" and id "p12" give "@ann/p12", 8 cells. If the two differ, the id column gets
// the wrong width.
std::string id_text(bool show_owner, const VisualRow& row) {
  if (!show_owner || row.owner.empty()) return row.id;
  return fmt::format("@{}/{}", row.owner, row.id);
}

using Columns = std::vector<std::pair<std::size_t, ListColumn>>;

// The widest of each measure over the rows a frame shows.
struct Widest {
  // Tells an empty list from one whose texts are all empty; without rows `columns_of` keeps its
  // default id width.
  bool any = false;
  std::size_t id = 0;
  std::size_t owner_id = 0;
  std::size_t type = 0;
  std::size_t name = 0;
  domain::plots::visual_resource::WidestCounts counts;

  // Both id widths are collected because the choice between them, whether owners are shown, is
  // made later in `columns_of`.
  void add(const RowWidths& w) {
    any = true;
    id = std::max<std::size_t>(id, w.id);
    owner_id = std::max<std::size_t>(owner_id, w.owner_id);
    type = std::max<std::size_t>(type, w.type);
    name = std::max<std::size_t>(name, w.name);
    counts.comments = std::max<std::uint64_t>(counts.comments, w.comments);
    counts.likes = std::max<std::uint64_t>(counts.likes, w.likes);
    counts.dislikes = std::max<std::uint64_t>(counts.dislikes, w.dislikes);
    counts.views = std::max<std::uint64_t>(counts.views, w.views);
  }
};

// The list keeps both marker slots whatever its rows hold.
ActivityWidths activity_widths(const Widest& widest) {
  ActivityWidths w = domain::plots::visual_resource::activity_widths(widest.counts);
  // Forcing both flags after the counts are measured keeps the Marker column the same natural
  // width from frame to frame, so the columns to its right do not shift when a mark appears.
  w.show_fav = true;
  w.show_like = true;
  return w;
}

// Gives the widths the columns would like, in display order, before the list width is considered.
// The sum may exceed the area; `fit_columns` deals with that.
Columns columns_of(const ActivityWidths& widths, const Widest& widest, bool show_owner, catalog::Kind kind) {
  Columns out;
  if (widths.show_fav || widths.show_like) {
    // One cell for each marker slot and one blank after them: with both flags set, 1 + 1 + 1 = 3.
    out.emplace_back(1 + (widths.show_fav ? 1 : 0) + (widths.show_like ? 1 : 0), ListColumn::Marker);
  }
  std::size_t id = 7;
  if (widest.any) {
    // At least as wide as its heading and at most 38 cells: with a widest "@owner/id" of 45 the
    // column gets 38, and `cell_spans` ends the longer ids in "…".
    id = std::max(platform::text::cells(header_text(ListColumn::Id, kind)), show_owner ? widest.owner_id : widest.id);
    id = std::min<std::size_t>(id, 38);
  }
  out.emplace_back(id, ListColumn::Id);
  // The lower bound of 4 is the width of the heading "TYPE", so short or missing types do not cut
  // it; the same holds for "NAME" below.
  out.emplace_back(std::clamp<std::size_t>(widest.type, 4, 18), ListColumn::Type);
  out.emplace_back(7, ListColumn::Shared);
  out.emplace_back(widths.comments + widths.likes + widths.dislikes + widths.gap, ListColumn::Activity);
  out.emplace_back(widths.views, ListColumn::Views);
  out.emplace_back(std::clamp<std::size_t>(widest.name, 4, 28), ListColumn::Name);
  out.emplace_back(16, ListColumn::Updated);
  return out;
}

// A missing foreground stays unset, but a missing background becomes an explicit `Reset`, so each
// span built here carries a background of its own.
Style on(std::optional<Color> fg, std::optional<Color> bg) {
  Style s;
  s.fg = fg;
  s.bg = bg ? bg : std::optional<Color>(Color::Reset);
  return s;
}

// The cell's spans, exactly `width` cells.
std::vector<Span> cell_spans(std::vector<CellSegment> segments, ListColumn column, std::size_t width,
                             std::optional<Color> bg) {
  // Measured and cut as drawn: without the controls and escapes a name may hold.
  for (CellSegment& s : segments) {
    // Has to come before the measuring below, since cleaning can change a text's width. Texts that
    // already pass are left as they are.
    if (!platform::text::is_terminal_safe(s.text)) s.text = platform::text::terminal_safe(s.text);
  }
  std::size_t used = 0;
  for (const auto& s : segments) used += platform::text::cells(s.text);
  // Right-aligns the time by putting the blanks in front as a segment of their own. Setting `used`
  // to the full width then keeps the filler at the end from being added as well.
  if (column == ListColumn::Updated && used < width) {
    segments.insert(segments.begin(), CellSegment{std::string(width - used, ' '), 0});
    used = width;
  }
  std::vector<Span> out;
  if (used > width) {
    // One cell is held back for the "…": "abcdef" in a width of 5 has a budget of 4 and comes out
    // as "abcd…". A width of 0 has no budget and gets no ellipsis either.
    const std::size_t budget = width == 0 ? 0 : width - 1;
    std::size_t taken = 0;
    std::optional<std::uint8_t> last_tone;
    bool spent = false;
    for (const auto& s : segments) {
      if (spent) break;
      std::string piece;
      for (std::size_t at = 0; at < s.text.size();) {
        // Advances by whole graphemes, so a base character is not parted from its combining marks
        // and a multi-byte character is not split.
        const std::size_t end = platform::text::grapheme_end(s.text, at);
        const std::size_t w = platform::text::cells(std::string_view(s.text).substr(at, end - at));
        if (taken + w > budget) {
          if (taken >= budget) spent = true;
          break;
        }
        piece.append(s.text, at, end - at);
        taken += w;
        at = end;
      }
      if (!piece.empty()) {
        out.emplace_back(std::move(piece), on(tone_color(s.tone), bg));
        last_tone = s.tone;
      }
      if (taken >= budget) spent = true;
    }
    // The ellipsis takes the tone of the last segment that gave any text, so it looks like part of
    // what it cuts. If no text was kept it has no foreground.
    if (width > 0) out.emplace_back("…", on(last_tone ? tone_color(*last_tone) : std::nullopt, bg));
    return out;
  }
  for (auto& s : segments) out.emplace_back(std::move(s.text), on(tone_color(s.tone), bg));
  // The filler carries the row's background, so a highlighted row shows no gaps between short
  // cells.
  if (used < width) out.emplace_back(std::string(width - used, ' '), on(std::nullopt, bg));
  return out;
}

// Text made only of white space counts as blank too; other text is returned untrimmed.
std::string blank_or(std::string_view text) {
  if (platform::text::trim(text).empty()) return "—";
  return std::string(text);
}

// The separator depends on whether anything was written yet, not on the position, so leading empty
// parts leave no separator: "" and "a" give just "a".
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Appends eight lines, a top border, six fields and a bottom border. With the row's own line that
// makes the 9 of `kExpandedHeight`, which the list component is given as the height of an expanded
// row; adding or removing a field means changing that constant as well.
void push_card(std::vector<Line>& lines, const VisualRow& row, catalog::Kind kind, std::size_t list_width,
               bool under_cursor) {
  const std::optional<Color> bg = under_cursor ? std::optional<Color>(view_contract::palette::kCardBg) : std::nullopt;
  // The same inset rule as in `card_border_line`; if only one of them changes, the card's sides no
  // longer meet its corners.
  const std::size_t inset = list_width >= 8 ? 2 : 0;
  const std::size_t inner = list_width - inset;
  // The 5 covers two side borders, two blanks before the label and one after it. A list width of
  // 40 leaves 38 inside, 9 for the label and 24 for the value, and 2 + 1 + 2 + 9 + 1 + 24 + 1 is
  // 40 again. When space is short the value shrinks to nothing before the label does.
  const std::size_t label_w = std::min<std::size_t>(inner > 5 ? inner - 5 : 0, 9);
  const std::size_t value_w = inner > 5 + label_w ? inner - 5 - label_w : 0;
  const std::string upper = platform::text::to_ascii_upper(kind_of(kind).capital);
  const bool plot = kind == catalog::Kind::Plot, mail = kind == catalog::Kind::Mail;
  const std::string title = fmt::format("{} · {}", upper, platform::text::trim(row.name).empty() ? row.id : row.name);
  lines.push_back(card_border_line(list_width, "╭", "╮", title, bg));
  // The first two fields depend on the kind: a plot shows title and caption, a mail subject and
  // summary, others name and summary. An empty sharing list reads "private", whereas one holding
  // only blank entries reads "—".
  const std::array<std::pair<std::string_view, std::string>, 6> fields = {{
      {plot ? "TITLE" : (mail ? "SUBJECT" : "NAME"), blank_or(plot ? row.title : (mail ? row.subject : row.name))},
      {plot ? "CAPTION" : "SUMMARY", blank_or(plot ? row.caption : row.summary)},
      {"SHARED", row.shared.empty() ? std::string("private") : blank_or(joined(row.shared, "  "))},
      {"TAGS", row.tags.empty() ? std::string("—") : blank_or(joined(row.tags, "  "))},
      {"URL", blank_or(row.url)},
      {"CREATED", blank_or(row.created)},
  }};
  const Style border = on(view_contract::palette::kBorder, bg).with(Modifier::BOLD);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Too narrow for two borders, but a blank line is still pushed for each field so the card
    // keeps its height.
    if (inner < 2) {
      lines.emplace_back(Span(std::string(list_width, ' '), on(std::nullopt, bg)));
      continue;
    }
    Line line;
    line.spans.emplace_back(std::string(inset, ' '), on(std::nullopt, bg));
    line.spans.emplace_back("│", border);
    line.spans.emplace_back("  ", on(std::nullopt, bg));
    line.spans.emplace_back(common::ui::pad_cells(fields[i].first, label_w), on(view_contract::palette::kMuted, bg).with(Modifier::BOLD));
    line.spans.emplace_back(" ", on(std::nullopt, bg));
    Style value = i == 0 ? on(view_contract::palette::kAccent, bg).with(Modifier::BOLD) : on(view_contract::palette::kText, bg);
    line.spans.emplace_back(common::ui::pad_cells(fields[i].second, value_w), value);
    line.spans.emplace_back("│", border);
    lines.push_back(std::move(line));
  }
  lines.push_back(card_border_line(list_width, "╰", "╯", "", bg));
}

}  // namespace

// `left` and `right` must each be one cell wide, as the middle is sized to the inner width less 2.
// For a width of 20 the inset is 2, the inner width 18 and the middle 16, and the corners bring it
// back to 20. An empty title gives an unbroken rule.
Line card_border_line(std::size_t width, std::string_view left, std::string_view right, std::string_view title,
                      std::optional<Color> background) {
  const std::size_t inset = width >= 8 ? 2 : 0;
  const std::size_t inner = width - inset;
  if (inner < 2) return Line(Span(std::string(width, ' '), on(std::nullopt, background)));
  const Style edge = on(view_contract::palette::kBorder, background).with(Modifier::BOLD);
  std::string middle = title.empty() ? std::string() : common::ui::cut_to_cells(common::ui::card_head(title), inner - 2);
  // Counted in cells because "─" is three bytes in UTF-8 but fills one cell; the byte length would
  // end the rule too early.
  std::size_t used = platform::text::cells(middle);
  for (; used < inner - 2; ++used) middle += "─";
  Line line;
  line.spans.emplace_back(std::string(inset, ' '), on(std::nullopt, background));
  line.spans.emplace_back(std::string(left), edge);
  line.spans.emplace_back(std::move(middle), edge);
  line.spans.emplace_back(std::string(right), edge);
  return line;
}

// Measures the given rows afresh, whereas `draw_list` reads the widths cached in the state. The
// pointers must not be null, and the marker slots follow the caller's `widths` without being
// forced on.
Columns column_widths(const ActivityWidths& widths, const std::vector<const VisualRow*>& rows, bool show_owner,
                      catalog::Kind kind) {
  Widest widest;
  for (const VisualRow* r : rows) widest.add(measure_row(*r));
  return columns_of(widths, widest, show_owner, kind);
}

// Columns travel through the shared table fitter as plain integers and are cast back afterwards,
// so the rules and the column list must use the same numbering.
Columns fit_columns(Columns columns, std::size_t list_width) {
  // The resource's id and name keep their width while any other column can give.
  const auto col = [](ListColumn c) { return static_cast<int>(c); };
  view_contract::TableNarrowing rules;
  // Equals the lead the header draws, one blank before a Marker column and two before any other.
  // The row callback adds one cell less itself, none or one.
  rules.gutter = !columns.empty() && columns.front().second == ListColumn::Marker ? 1 : 2;
  rules.drop = {col(ListColumn::Summary), col(ListColumn::Name), col(ListColumn::Views), col(ListColumn::Activity)};
  rules.counted_at_most = {{col(ListColumn::Summary), 5}, {col(ListColumn::Name), 5}};
  rules.narrow_first = {{col(ListColumn::Summary), 5}, {col(ListColumn::Url), 3},     {col(ListColumn::Type), 4},
                        {col(ListColumn::Updated), 10}, {col(ListColumn::Shared), 7}, {col(ListColumn::Marker), 2}};
  rules.identifying = {{col(ListColumn::Name), 5}, {col(ListColumn::Id), 8}};
  rules.grow = {col(ListColumn::Name), col(ListColumn::Id)};
  // Then whole columns before any narrows to a stub.
  rules.shed = {col(ListColumn::Url), col(ListColumn::Shared), col(ListColumn::Type), col(ListColumn::Updated)};
  std::vector<view_contract::TableColumn> natural;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The id follows the marks without the two-blank separator, as the Marker column ends in its
    // own blank. The header and the row callback repeat this test; all three must agree or the
    // fitted width is off by two cells.
    const bool joined = i > 0 && columns[i - 1].second == ListColumn::Marker && columns[i].second == ListColumn::Id;
    natural.push_back({col(columns[i].second), columns[i].first, joined});
  }
  columns.clear();
  for (const view_contract::TableColumn& c : view_contract::fit_table(std::move(natural), list_width, rules)) {
    columns.emplace_back(c.width, static_cast<ListColumn>(c.id));
  }
  return columns;
}

void draw_list(platform::tui::Buffer& buf, platform::tui::Rect area, PlotsState& state, bool /*nested*/) {
  if (area.is_empty()) return;
  // The last cell of each line is set aside for the scrollbar. An area one cell wide goes wholly
  // to the list.
  const bool has_bar = area.width >= 2;
  const std::size_t list_width = has_bar ? area.width - 1u : area.width;
  const std::uint16_t body_height = area.height > 1 ? static_cast<std::uint16_t>(area.height - 1) : 0;
  // One line of the area belongs to the header. The height is stored before `ensure_visible` so
  // the selection is clamped against this frame's size, and it is at least 1 even when no body
  // line fits.
  state.model().viewport = std::max<std::uint64_t>(body_height, 1);
  state.ensure_visible();

  // Keep this handle for as long as `visible` is used, since the reference is taken through it.
  const view_contract::RowSet visible_set = state.model().visible_set();
  const std::vector<std::size_t>& visible = *visible_set;
  // Owners are left out only while the scope filter limits the list to the user's own rows, where
  // each would name the same person.
  const bool show_owner = !(state.scope_switchable && !state.show_all);
  Widest widest;
  const std::vector<RowWidths>& measures = state.row_widths();
  // The visible set holds positions in `rows()`, which also index the cached widths. Rows that are
  // filtered out therefore do not widen a column.
  for (std::size_t i : visible) widest.add(measures[i]);
  const ActivityWidths widths = activity_widths(widest);
  const Columns columns = fit_columns(columns_of(widths, widest, show_owner, state.kind), list_width);

  const Style head = Style{}.with_fg(view_contract::palette::kText).with(Modifier::BOLD);
  Line header_line;
  header_line.spans.emplace_back(!columns.empty() && columns.front().second == ListColumn::Marker ? " " : "  ", head);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto [w, c] = columns[i];
    if (i > 0 && !(columns[i - 1].second == ListColumn::Marker && c == ListColumn::Id)) {
      header_line.spans.emplace_back("  ", head);
    }
    // A fitted column can be narrower than its heading, so the heading is cut first and then
    // padded to the column's width.
    std::string text = common::ui::cut_to_cells(header_text(c, state.kind), w);
    const std::size_t tw = platform::text::cells(text);
    const std::string pad(w > tw ? w - tw : 0, ' ');
    header_line.spans.emplace_back(right_aligned(c) ? pad + text : text + pad, head);
  }

  // Read once per frame, so all rows format their times against the same moment.
  const common::time_format::Instant now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string_view plural = kind_of(state.kind).plural;
  view_contract::RowPainter painter;
  painter.header.push_back(std::move(header_line));
  painter.loading = fmt::format("Loading {}", plural);
  painter.empty = fmt::format("No accessible {}", plural);
  painter.no_match = fmt::format("No {} match the search", plural);
  // The callback captures the columns, widths and clock by reference and so must not outlive this
  // call. `index` is a position in `rows()`, not a line on the screen.
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const VisualRow& row = state.rows()[index];
    const std::optional<Color> bg = look.background;
    std::vector<Line> own;
    Line line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto [w, c] = columns[i];
      if (i == 0) {
        if (c != ListColumn::Marker) line.spans.emplace_back(" ", on(std::nullopt, bg));
      } else if (!(columns[i - 1].second == ListColumn::Marker && c == ListColumn::Id)) {
        line.spans.emplace_back("  ", on(std::nullopt, bg));
      }
      std::vector<CellSegment> segments = domain::plots::visual_resource::format_cell(row, c, widths, now);
      // Dropping a leading blank lets the marks start at the column's left edge.
      if (c == ListColumn::Marker && !segments.empty() && segments.front().text == " ") segments.erase(segments.begin());
      // The blank after the marks gives way before they do: a gutter is never cut to "…".
      if (c == ListColumn::Marker && segments.size() > w && segments.back().text == " ") segments.pop_back();
      if (c == ListColumn::Id && show_owner && !segments.empty()) {
        // Only the text of the first segment is replaced, so the id keeps the tone `format_cell`
        // gave it.
        std::string text = id_text(true, row);
        std::erase_if(text, [](char ch) { return ch == '\r' || ch == '\n'; });
        segments.front().text = std::move(text);
      }
      for (Span& s : cell_spans(std::move(segments), c, w, bg)) line.spans.push_back(std::move(s));
    }
    own.push_back(std::move(line));
    // Open cards are looked up by row key, so they stay with their rows when sorting moves them.
    if (state.model().is_expanded(PlotsState::row_key(row))) push_card(own, row, state.kind, list_width, look.cursor);
    return own;
  };
  view_contract::paint_rows(buf, area, state.model(), painter);
}

}  // namespace kavro::apps::plots::draw
