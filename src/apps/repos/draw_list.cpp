// The repositories list: each column's text and width measured once per catalogue
// revision, the columns planned to the width (the id and name kept while others give),
// and the rows painted with their marks and, when open, their cards.
#include "apps/repos/draw.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "apps/repos/draw_parts.hpp"
#include "common/timestamps.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/row_painter.hpp"
#include "view_contract/table_columns.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

// The comparison is exact and case-sensitive, so a tag "Fav" does not earn the mark that "fav"
// does.
bool has_tag_exact(const RepoRow& row, std::string_view tag) { return std::ranges::find(row.tags, tag) != row.tags.end(); }

// The short form trims the id, while the owner form uses both parts as they stand: owner "ana" and
// id "site" give "@ana/site" with owners and "site" without.
std::string repo_id_text(const RepoRow& row, bool owners) {
  return owners ? fmt::format("@{}/{}", row.owner, row.id) : std::string(text::trim(row.id));
}

// Labels are joined with ", ". A row without labels yields a dash rather than an empty string, and
// append_cell repeats the same emptiness test to mute that dash.
std::string image_labels_text(const RepoRow& row) {
  const auto labels = state::image_labels(row);
  if (labels.empty()) return "—";
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += labels[i];
  }
  return out;
}

std::string right_in(std::string_view t, std::size_t w) { return pad_left(t, w); }

// Widths of the three counts in an activity cell, plus the blanks shared between them. One layout
// serves the whole list, so the counts line up from row to row. Each count starts at one cell,
// which keeps an empty list's layout usable.
struct Activity {
  std::size_t w1 = 1, w2 = 1, w3 = 1, pad = 8;
  std::size_t width() const { return w1 + w2 + w3 + pad; }
};

// The one source of a cell's text for measuring and for painting: measure_row takes its width and
// append_cell draws it, so a change here reaches both. Activity yields nothing because append_cell
// builds that cell from three separate counts.
std::string cell_text(RepoColumn kind, const RepoRow& row, bool owners) {
  switch (kind) {
    case RepoColumn::RepoId:
      return repo_id_text(row, owners);
    case RepoColumn::Type:
      return text::to_ascii_lower(text::trim(row.type));
    case RepoColumn::Shared:
      return "- - - -";
    case RepoColumn::Build:
      return build_status_label(row);
    case RepoColumn::Image:
      return image_labels_text(row);
    case RepoColumn::Views:
      return common::ui::compact_count(row.views);
    case RepoColumn::Name:
      return std::string(text::trim(row.name));
    case RepoColumn::Updated:
      return common::time_format::relative_time(text::trim(row.updated), true);
    case RepoColumn::Activity:
      return {};
  }
  return {};
}

// Shared and Activity fall to the default of 0. measure_column never asks for them here, since it
// gives the first a fixed width and takes the second from the Activity layout.
std::uint32_t width_of(RepoColumn kind, const state::RowWidths& w, bool owners) {
  switch (kind) {
    case RepoColumn::RepoId: return owners ? w.id_with_owner : w.id_alone;
    case RepoColumn::Type: return w.type;
    case RepoColumn::Build: return w.build;
    case RepoColumn::Image: return w.image;
    case RepoColumn::Views: return w.views;
    case RepoColumn::Name: return w.name;
    case RepoColumn::Updated: return w.updated;
    default: return 0;
  }
}

// Both forms of the id are measured, so switching owners on or off needs no new measurement. For
// the other columns the owners argument has no effect, because cell_text reads it for RepoId
// alone.
state::RowWidths measure_row(const RepoRow& row) {
  // Display cells of the text as the table draws it, so a wide name gets its cells.
  auto n = [](const std::string& t) { return static_cast<std::uint32_t>(common::ui::safe_cells(t)); };
  state::RowWidths w;
  w.id_with_owner = n(cell_text(RepoColumn::RepoId, row, true));
  w.id_alone = n(cell_text(RepoColumn::RepoId, row, false));
  w.type = n(cell_text(RepoColumn::Type, row, true));
  w.build = n(cell_text(RepoColumn::Build, row, true));
  w.image = n(cell_text(RepoColumn::Image, row, true));
  w.views = n(cell_text(RepoColumn::Views, row, true));
  w.name = n(cell_text(RepoColumn::Name, row, true));
  w.updated = n(cell_text(RepoColumn::Updated, row, true));
  w.comments = n(common::ui::compact_count(row.comments));
  w.likes = n(common::ui::compact_count(row.topic_likes));
  w.dislikes = n(common::ui::compact_count(row.topic_dislikes));
  return w;
}

// The measured widths of the visible rows; without a state (a plain row list) measured here.
std::vector<state::RowWidths> widths_of(const std::vector<const RepoRow*>& rows, const state::ReposState* s) {
  std::vector<state::RowWidths> out;
  out.reserve(rows.size());
  // Without a state there is nowhere to keep the widths, so exactly the given rows are measured,
  // on each call.
  if (!s) {
    for (const RepoRow* r : rows) out.push_back(measure_row(*r));
    return out;
  }
  // The stored widths hold while both the revision and the row count match. A rebuild measures the
  // whole catalogue rather than the visible rows, so a change in which rows are visible reuses
  // them.
  if (!s->measured || s->measured->first != s->rows_revision() || s->measured->second.size() != s->rows().size()) {
    std::vector<state::RowWidths> all;
    all.reserve(s->rows().size());
    for (const RepoRow& r : s->rows()) all.push_back(measure_row(r));
    s->measured = std::make_pair(s->rows_revision(), std::move(all));
  }
  // A row's index is its pointer's distance from the start of s->rows(), so each pointer in `rows`
  // must point into that very storage. A pointer to a copied row would read outside the widths.
  // The result keeps the order of `rows`.
  const RepoRow* base = s->rows().data();
  for (const RepoRow* r : rows) out.push_back(s->measured->second[static_cast<std::size_t>(r - base)]);
  return out;
}

// Takes the widest of each count over the rows, then pads the cell to at least 8 cells with at
// least two blanks. Widths 1, 1, 1 sum to 3 and get pad 5, total 8; widths 4, 3, 2 sum to 9 and
// get pad 2, total 11.
Activity activity_layout(const std::vector<state::RowWidths>& widths) {
  Activity a;
  for (const auto& w : widths) {
    a.w1 = std::max<std::size_t>(a.w1, w.comments);
    a.w2 = std::max<std::size_t>(a.w2, w.likes);
    a.w3 = std::max<std::size_t>(a.w3, w.dislikes);
  }
  const std::size_t sum = a.w1 + a.w2 + a.w3;
  // The maximum is never below sum + 2, so this unsigned subtraction cannot wrap.
  a.pad = std::max<std::size_t>(8, sum + 2) - sum;
  return a;
}

// The width a column would like before the table is fitted. The lower bounds keep room for the
// heading, such as 7 for "REPO ID", and they also apply to an empty list, where longest() is 0.
// The upper bounds stop one long text from taking the table: a name of 50 cells asks for 32.
std::size_t measure_column(RepoColumn kind, const std::vector<state::RowWidths>& widths, bool owners, const Activity& a) {
  auto longest = [&] {
    std::size_t w = 0;
    for (const auto& rw : widths) w = std::max<std::size_t>(w, width_of(kind, rw, owners));
    return w;
  };
  switch (kind) {
    case RepoColumn::RepoId:
      return std::clamp<std::size_t>(longest(), 7, 38);
    case RepoColumn::Type:
      return std::max<std::size_t>(longest(), 4);
    case RepoColumn::Shared:
      // Four marks with a blank between each pair take 7 cells, one more than the heading
      // "SHARED".
      return 7;
    case RepoColumn::Build:
      return std::max<std::size_t>(longest(), 5);
    case RepoColumn::Image:
      return std::clamp<std::size_t>(longest(), 5, 28);
    case RepoColumn::Activity:
      return a.width();
    case RepoColumn::Views:
      return std::max<std::size_t>(longest(), 5);
    case RepoColumn::Name:
      return std::clamp<std::size_t>(longest(), 4, 32);
    case RepoColumn::Updated:
      return std::max<std::size_t>(longest(), 7);
  }
  return 1;
}

// The headings are indexed by the enumerator's value, so this array must stay in the order of
// RepoColumn. A column added or moved there needs the same change here.
std::string_view header_of(RepoColumn k) {
  static constexpr std::string_view kHeaders[] = {"REPO ID",  "TYPE",  "SHARED", "BUILD",  "IMAGE",
                                                  "ACTIVITY", "VIEWS", "NAME",   "UPDATED"};
  return kHeaders[static_cast<int>(k)];
}

// Used for the headings and for the cells, so that a heading sits on the same side as the values
// under it.
bool right_aligned(RepoColumn k) {
  return k == RepoColumn::Activity || k == RepoColumn::Views || k == RepoColumn::Updated;
}

// Starts from each column's natural width, hands the set to fit_table with the rules, and turns
// the answer back into PlannedColumn. Column ids are the enumerator values throughout, which is
// what lets the result be cast back. `plan` is reused: first for the natural widths, then for the
// fitted ones.
std::vector<PlannedColumn> plan_with(const std::vector<state::RowWidths>& rows, bool owners, std::size_t avail,
                                     const Activity& a) {
  std::vector<PlannedColumn> plan;
  // The loop relies on RepoColumn having the values 0 to 8 without gaps. A tenth column would not
  // appear until this bound is raised.
  for (int k = 0; k < 9; ++k) {
    const auto kind = static_cast<RepoColumn>(k);
    plan.push_back({kind, measure_column(kind, rows, owners, a)});
  }
  // The repository's id and name keep their width while any other column can give.
  const auto col = [](RepoColumn k) { return static_cast<int>(k); };
  view_contract::TableNarrowing rules;
  rules.drop = {col(RepoColumn::Name), col(RepoColumn::Views), col(RepoColumn::Activity)};
  rules.counted_at_most = {{col(RepoColumn::Name), 5}, {col(RepoColumn::Image), 5}};
  rules.narrow_first = {{col(RepoColumn::Image), 5}};
  rules.identifying = {{col(RepoColumn::Name), 5}, {col(RepoColumn::RepoId), 8}};
  rules.grow = {col(RepoColumn::Name), col(RepoColumn::Image), col(RepoColumn::RepoId)};
  // Then whole columns, the least telling first, before any narrows to a stub: the ID
  // stays.
  rules.shed = {col(RepoColumn::Build), col(RepoColumn::Shared), col(RepoColumn::Type), col(RepoColumn::Image),
                col(RepoColumn::Updated)};
  rules.whole = {col(RepoColumn::Shared), col(RepoColumn::Activity), col(RepoColumn::Updated)};
  std::vector<view_contract::TableColumn> natural;
  for (const PlannedColumn& c : plan) natural.push_back({col(c.kind), c.width});
  plan.clear();
  // The fitted plan may hold other widths or fewer columns than the natural one, so callers must
  // go by each entry's kind and not by its position.
  for (const view_contract::TableColumn& c : view_contract::fit_table(std::move(natural), avail, rules)) {
    plan.push_back({static_cast<RepoColumn>(c.id), c.width});
  }
  return plan;
}

// Appends one cell's spans to `out`. Activity and Shared add several spans, since their parts
// differ in colour; the other kinds add exactly one, and render_list depends on that when it bolds
// the id.
void append_cell(std::vector<Span>& out, RepoColumn kind, std::size_t width, const RepoRow& row, bool owners,
                 const Activity& a, Color bg) {
  auto on = [&](Color fg, bool bold = false) { return styled(fg, bg, bold); };
  if (kind == RepoColumn::Activity) {
    std::vector<Span> pieces{
        Span(right_in(common::ui::compact_count(row.comments), a.w1) + std::string(a.pad - a.pad / 2, ' '), on(pal::kText)),
        Span(right_in(common::ui::compact_count(row.topic_likes), a.w2), on(pal::kAccent)),
        Span(std::string(a.pad / 2, ' '), on(pal::kText)),
        Span(right_in(common::ui::compact_count(row.topic_dislikes), a.w3), on(pal::kText))};
    for (auto& s : common::ui::fit_spans(std::move(pieces), width, on(pal::kText))) out.push_back(std::move(s));
    return;
  }
  if (kind == RepoColumn::Shared) {
    // The order of this table is the order of the marks. A flag that is off keeps its place as a
    // muted dash, so a row that is public and shared with a user group reads "P - @ -".
    const std::pair<bool, std::pair<const char*, Color>> flags[] = {
        {row.scope.is_public, {"P", pal::kDanger}},
        {row.scope.connected, {"C", pal::kWarning}},
        {row.scope.user_group, {"@", pal::kSuccess}},
        {row.scope.organisation, {"+", pal::kSuccess}}};
    std::vector<Span> pieces;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i) pieces.emplace_back(" ", on(pal::kMuted));
      if (flags[i].first)
        pieces.emplace_back(flags[i].second.first, on(flags[i].second.second, true));
      else
        pieces.emplace_back("-", on(pal::kMuted));
    }
    for (auto& s : common::ui::fit_spans(std::move(pieces), width, on(pal::kText))) out.push_back(std::move(s));
    return;
  }
  Color fg = pal::kText;
  bool bold = false;
  switch (kind) {
    case RepoColumn::RepoId:
      fg = row.mine ? kWhite : pal::kText;
      break;
    case RepoColumn::Type:
      fg = type_colour(row.type);
      break;
    case RepoColumn::Build:
      fg = status_colour(state::build_status(row));
      break;
    case RepoColumn::Image:
      // The same test that makes image_labels_text return the dash, so the dash is muted and real
      // labels are not.
      fg = state::image_labels(row).empty() ? pal::kMuted : pal::kCyan;
      break;
    case RepoColumn::Updated:
      fg = pal::kMuted;
      break;
    default:
      break;
  }
  const std::string t = cell_text(kind, row, owners);
  out.emplace_back(common::ui::pad_cells(t, width, right_aligned(kind)), on(fg, bold));
}

}  // namespace

// Plans from the rows alone, measuring them afresh. It shares activity_layout and plan_with with
// render_list, so equal rows, owners and width give the same columns in both.
std::vector<PlannedColumn> plan_columns(const std::vector<const RepoRow*>& rows, bool owners, std::size_t avail) {
  const auto widths = widths_of(rows, nullptr);
  return plan_with(widths, owners, avail, activity_layout(widths));
}

// Widths, activity layout and plan are worked out once per call, then the heading and the rows are
// drawn from that same plan. That keeps them aligned; planning again per row would break it.
void render_list(tui::Buffer& buf, Rect area, state::ReposState& state) {
  if (area.width == 0 || area.height == 0) return;
  // The columns are planned to one cell less than the area, 79 for an area of 80. The width guard
  // leaves a one-cell area at 1 instead of planning to 0. Open cards get the full width.
  const std::size_t list_width = area.width >= 2 ? area.width - 1u : area.width;
  // Owners are left out only when the list is in its own scope and all_owners is off.
  const bool owners = !(state.own_scope && !state.all_owners);
  const std::vector<const RepoRow*> rows = state.list.visible();
  const std::vector<state::RowWidths> widths = widths_of(rows, &state);
  const Activity activity = activity_layout(widths);
  const auto plan = plan_with(widths, owners, list_width, activity);

  // Three of these blanks stand over the two marks and the blank that painter.lines puts before
  // the first column. A change to that prefix must be made here too.
  std::string header = "    ";
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // The two-blank gap must equal the one painter.lines puts between cells, or the headings drift
    // from their columns.
    if (i) header += "  ";
    header += right_aligned(plan[i].kind) ? pad_left(header_of(plan[i].kind), plan[i].width)
                                          : pad_right(header_of(plan[i].kind), plan[i].width);
  }
  view_contract::RowPainter painter;
  painter.header.emplace_back(Span(std::move(header), styled(pal::kText, std::nullopt, true)));
  painter.glyphs = {.cursor = styled(pal::kAccent, std::nullopt, true), .marked = std::nullopt,
                    .blank = styled(pal::kAccent, std::nullopt, true)};
  painter.loading = "Loading available repositories…";
  painter.empty = "No repositories are available to this account";
  painter.no_match = "No repositories match this search";
  const std::size_t full_width = area.width;
  // The lambda borrows locals of this call, such as plan and activity, so the painter must not be
  // kept beyond it. `index` counts in state.rows(), not in the visible list.
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const RepoRow& row = state.rows()[index];
    // Expansion is keyed by owner and id rather than by position, so an open card stays with its
    // repository when the rows are reordered.
    const bool expanded = state.model().is_expanded(domain::repos::repo_key(row.owner, row.id));
    const Color bg = look.background.value_or(Color::Reset);
    std::vector<Span> spans{Span(has_tag_exact(row, "fav") ? "*" : " ", styled(pal::kWarning, bg, true)),
                            Span(has_tag_exact(row, "like") ? "+" : " ", styled(pal::kAccent, bg, true)),
                            Span(" ", styled(pal::kText, bg))};
    for (std::size_t c = 0; c < plan.size(); ++c) {
      if (c) spans.emplace_back("  ", styled(pal::kText, bg));
      append_cell(spans, plan[c].kind, plan[c].width, row, owners, activity, bg);
      // back() is the id cell only because append_cell adds a single span for RepoId and the next
      // gap is not yet added. Bold is put over the style already there, so colour and background
      // stay.
      if (plan[c].kind == RepoColumn::RepoId && expanded) spans.back().style = spans.back().style.with(tui::Modifier::BOLD);
    }
    std::vector<Line> lines{Line(std::move(spans))};
    // The card's lines are returned with the row's own line as one entry, so an open row is taller
    // than a closed one.
    if (expanded) {
      for (Line& l : card_lines(row, full_width, look.cursor)) lines.push_back(std::move(l));
    }
    return lines;
  };
  view_contract::paint_rows(buf, area, state.model(), painter);
}

}  // namespace kavro::apps::repos::draw
