/*
 * Draws the jobs window into a terminal buffer: the page of one job when one is open, otherwise a
 * table whose expanded rows carry detail lines beneath them. For the table, table_layout measures
 * the visible rows, brings their clock-dependent texts up to date and fits the columns to the
 * width. header_text and row_cells then both follow that layout, which keeps titles above their
 * cells. Measured texts and widths live in the state's row measures, indexed like its rows; the
 * layout has to be made with the same `now` before painting for the time texts to be reused.
 */
#include "apps/jobs/draw.hpp"

#include <algorithm>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "domain/jobs/schedule.hpp"
#include "domain/jobs/state.hpp"
#include "domain/search.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/row_painter.hpp"
#include "view_contract/table_columns.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/text/utf8.hpp"
#include "common/ui/text.hpp"

namespace kavro::apps::jobs::draw {
namespace palette = view_contract::palette;
namespace tui = platform::tui;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;

namespace {

// Breaks are removed, not replaced by a blank, so "a\r\nb" becomes "ab". A value with a break left
// in it could not be drawn as one table line.
std::string strip_breaks(std::string_view s) {
  std::string out(s);
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

// Decides the side for titles and cells alike, since header_text and row_cells both pad through
// it; a column moved to the other side here moves in both.
bool right_aligned(JobColumn c) {
  switch (c) {
    case JobColumn::NextRun:
    case JobColumn::Steps:
    case JobColumn::Runs:
    case JobColumn::Activity:
    case JobColumn::Views:
    case JobColumn::LastRun:
      return true;
    default:
      return false;
  }
}

// The column's enum value is the index into this array, so the titles have to stay in the order of
// JobColumn, and a new column needs its title at the matching place.
std::string_view title_of(JobColumn c) {
  static constexpr std::array<std::string_view, 13> titles{"JOB ID", "TYPE",  "SHARED",   "STATUS", "TRIGGER",
                                                           "SCHEDULE", "NEXT RUN", "STEPS", "RUNS", "ACTIVITY",
                                                           "VIEWS",  "NAME",  "LAST RUN"};
  return titles[static_cast<std::size_t>(c)];
}

std::string aligned(JobColumn c, std::string_view text, std::size_t width) {
  return common::ui::pad_cells(text, width, right_aligned(c));
}

// `aligned` of a text already made terminal-safe and measured (`cells`): one that fits
// is padded without being cleaned or measured again.
std::string aligned_measured(JobColumn c, const std::string& safe, std::size_t cells, std::size_t width) {
  // Only a text wider than the column takes the slower path. This test also keeps the unsigned
  // `width - cells` below from wrapping: 5 cells in a width of 8 leave 3 blanks, put in front for
  // a right-aligned column and behind for the others.
  if (cells > width) return aligned(c, safe, width);
  std::string out;
  out.reserve(safe.size() + width - cells);
  if (right_aligned(c)) out.append(width - cells, ' ');
  out += safe;
  if (!right_aligned(c)) out.append(width - cells, ' ');
  return out;
}

// The next-run text of a row, with the next instant kept in its measure until it passes.
std::string next_run_text(const JobRow& row, RowMeasure& m, Instant now) {
  // The first three states have fixed answers and need no clock; only At goes on to use next_at.
  switch (m.next) {
    case RowMeasure::Next::None: return "";
    case RowMeasure::Next::Off: return "--";
    case RowMeasure::Next::Unknown: return "?";
    case RowMeasure::Next::At: break;
  }
  const domain::jobs::schedule::Instant at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  // The schedule is parsed again only once the kept instant is reached; until then a call just
  // subtracts. With next_at at 12:00:00, a call at 11:59:30 has 30 seconds left, and one at
  // 12:00:00 looks up the run after it.
  if (at >= m.next_at) {
    auto parsed = domain::jobs::schedule::parse(row.schedule);
    auto next = parsed ? domain::jobs::schedule::next_run(*parsed, at) : std::nullopt;
    if (!next) {
      // Stored in the measure, so later calls answer "?" from the switch above instead of parsing
      // a schedule with no next run on every frame.
      m.next = RowMeasure::Next::Unknown;
      return "?";
    }
    m.next_at = *next;
  }
  // The cast drops the fraction of a second: 90.7 seconds left are worded as 90.
  return domain::jobs::schedule::time_left_text(std::chrono::duration_cast<std::chrono::seconds>(m.next_at - at).count());
}

// Without a parsed time in the measure, the service's own text is shown with its breaks removed.
// Otherwise the age is the difference in whole epoch seconds, which is negative when the run's
// time lies ahead of this machine's clock.
std::string last_run_text(const RowMeasure& m, const JobRow& row, Instant now) {
  if (!m.last_run) return strip_breaks(row.last_run_time);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - *m.last_run;
  return common::time_format::age_text(seconds, true);
}

// The whole second that stamps the time texts in a row's measure: two frames within the same
// second get the same value and share those texts.
std::int64_t epoch_second(Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Spans cut at the width without "…" and padded with blanks in the default style.
void push_cut(Line& line, std::vector<Span> spans, std::size_t width, Style fill) {
  for (Span& s : common::ui::fit_spans(std::move(spans), width, fill)) line.spans.push_back(std::move(s));
}

// Walks `marks` and `set` side by side, so `set` needs a flag for each mark. An unset mark becomes
// a muted "-" in its place, which keeps the glyphs in fixed positions from row to row. Four marks
// with a blank between them take 4 + 3 = 7 cells, the width table_layout gives SHARED and TRIGGER.
std::vector<Span> mark_spans(std::initializer_list<std::pair<std::string_view, Color>> marks,
                             std::initializer_list<bool> set, Style base) {
  std::vector<Span> spans;
  auto flag = set.begin();
  bool first = true;
  for (const auto& [glyph, colour] : marks) {
    if (!first) spans.emplace_back(" ", base);
    first = false;
    if (*flag) {
      spans.emplace_back(std::string(glyph), base.with_fg(colour).with(Modifier::BOLD));
    } else {
      spans.emplace_back("-", base.with_fg(palette::kMuted));
    }
    ++flag;
  }
  return spans;
}

// Case matters here, unlike in has_trigger: a tag "Fav" does not light the favourite mark.
bool has_exact(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// Compares without regard to ASCII case, so "Schedule" and "schedule" light the same mark.
bool has_trigger(const JobRow& row, std::string_view word) {
  return std::ranges::any_of(row.triggers,
                             [&](const std::string& t) { return platform::text::equals_ignoring_ascii_case(t, word); });
}

// The row's cells after the painter's glyph column: the favourite and like marks, then the columns.
Line row_cells(const JobRow& row, RowMeasure& m, const JobsTableLayout& layout, const view_contract::RowLook& look,
               bool expanded, Instant now) {
  const std::optional<Color> bg = look.background;
  // Lays the row's background, when it has one, over a style. Styles built without `st` or `base`
  // would leave holes in a highlighted row, so the gaps and padding use `base` as well.
  const auto st = [&](Style s) { return bg ? s.with_bg(*bg) : s; };
  const Style base = st(palette::fg(palette::kText));
  Line line;
  // These two marks and the blank after them take three cells; with the painter's glyph column
  // they make up the four blanks that header_text starts with.
  line.spans.emplace_back(has_exact(row.own_tags, "fav") ? "*" : " ", st(palette::bold(palette::kWarning)));
  line.spans.emplace_back(has_exact(row.own_tags, "like") ? "+" : " ", st(palette::bold(palette::kAccent)));
  line.spans.emplace_back(" ", base);
  bool first = true;
  for (const auto& [col, w] : layout.columns) {
    if (!first) line.spans.emplace_back("  ", base);
    first = false;
    switch (col) {
      case JobColumn::JobId: {
        Style s = row.mine ? st(Style{}.with_fg(Color::White)) : base;
        if (expanded) s = s.with(Modifier::BOLD);
        // The choice between the two texts has to follow owner_prefix, because table_layout
        // measured the column from the same one.
        line.spans.emplace_back(layout.owner_prefix ? aligned_measured(col, m.owner_id_text, m.owner_id, w)
                                                    : aligned_measured(col, m.id_text, m.id, w),
                                s);
        break;
      }
      case JobColumn::Type:
        line.spans.emplace_back(aligned_measured(col, m.type_text, m.type, w), st(palette::fg(palette::kCyan)));
        break;
      // `is_public` gives the P mark and the shares give the other three. Share values other than
      // "code", "@" and "+" light nothing, and repeated ones change nothing.
      case JobColumn::Shared: {
        bool c = false, at = false, plus = false;
        for (const auto& share : row.shares) {
          if (share == "code") c = true;
          if (share == "@") at = true;
          if (share == "+") plus = true;
        }
        push_cut(line,
                 mark_spans({{"P", palette::kDanger}, {"C", palette::kWarning}, {"@", palette::kSuccess},
                             {"+", palette::kSuccess}},
                            {row.is_public, c, at, plus}, base),
                 w, base);
        break;
      }
      case JobColumn::Status:
        line.spans.emplace_back(aligned_measured(col, m.status_text, m.status, w),
                                st(palette::fg(run_status_colour(row.last_run_status))));
        break;
      case JobColumn::Trigger:
        push_cut(line,
                 mark_spans({{"M", palette::kCyan}, {"S", palette::kAccent}, {"A", palette::kSuccess},
                             {"C", palette::kWarning}},
                            {has_trigger(row, "mail"), has_trigger(row, "schedule"), has_trigger(row, "api"),
                             has_trigger(row, "commit")},
                            base),
                 w, base);
        break;
      case JobColumn::Schedule: {
        std::string text;
        // Each cron field is padded on its left to its own shared width, so the fields of
        // different rows stand under MIN, HOUR, DOM, MON and DOW.
        if (m.cron) {
          for (std::size_t i = 0; i < 5; ++i) {
            if (i) text += ' ';
            text += common::ui::pad_cells((*m.cron)[i], layout.cron_widths[i], true);
          }
        } else if (m.schedule_text.empty()) {
          // A job without a schedule shows five dashes, each at the right edge of its cron field,
          // so the empty rows keep the same grid.
          for (std::size_t i = 0; i < 5; ++i) {
            if (i) text += ' ';
            text += align_right("-", layout.cron_widths[i]);
          }
        } else {
          text = m.schedule_text;
        }
        line.spans.emplace_back(aligned(col, text, w), base);
        break;
      }
      case JobColumn::NextRun: {
        // Only the colour depends on this; the text comes from the row's measure.
        const bool on = !trim_text(row.schedule).empty() && domain::jobs::state::is_enabled(row.enabled);
        // The kept text is used when it was made in this same second, as it is right after
        // table_layout ran with this `now`. Otherwise it is worked out afresh for this cell,
        // without renewing the stamp.
        line.spans.emplace_back(aligned(col, m.timed_second == epoch_second(now) ? m.next_run_shown : next_run_text(row, m, now), w),
                                st(palette::fg(on ? palette::kCyan : palette::kMuted)));
        break;
      }
      case JobColumn::Steps: line.spans.emplace_back(aligned_measured(col, m.steps_text, m.steps, w), base); break;
      case JobColumn::Runs: line.spans.emplace_back(aligned_measured(col, m.runs_text, m.runs, w), base); break;
      case JobColumn::Activity: {
        const std::size_t gap = layout.activity_gap;
        std::vector<Span> spans;
        // The gap is split around the middle figure, the odd blank going to the left. With three
        // one-cell figures the column is 8 wide and the gap 5, so the cell is 1 + 3 + 1 + 2 + 1 =
        // 8.
        spans.emplace_back(align_right(m.activity_text[0], layout.activity_widths[0]) + std::string((gap + 1) / 2, ' '),
                           base);
        spans.emplace_back(align_right(m.activity_text[1], layout.activity_widths[1]), st(palette::fg(palette::kAccent)));
        spans.emplace_back(std::string(gap / 2, ' '), base);
        spans.emplace_back(align_right(m.activity_text[2], layout.activity_widths[2]), base);
        push_cut(line, std::move(spans), w, base);
        break;
      }
      case JobColumn::Views: line.spans.emplace_back(aligned_measured(col, m.views_text, m.views, w), base); break;
      case JobColumn::Name: line.spans.emplace_back(aligned_measured(col, m.name_text, m.name, w), base); break;
      case JobColumn::LastRun:
        line.spans.emplace_back(
            aligned(col, m.timed_second == epoch_second(now) ? m.last_run_shown : last_run_text(m, row, now), w),
            st(palette::fg(palette::kMuted)));
        break;
    }
  }
  return line;
}

void render_list(tui::Buffer& buf, Rect area, JobsState& state, Instant now, Clock::time_point mono_now) {
  auto& model = state.model();
  if (area.height == 0) return;
  const view_contract::RowSet visible = model.visible_set();
  // The table is laid out one cell narrower than the area, while expanded details get the full
  // width. An area of width 0 or 1 keeps its width, since taking one from 0 would turn into 65535
  // in this type.
  const std::uint16_t list_width = area.width >= 2 ? static_cast<std::uint16_t>(area.width - 1) : area.width;
  const std::size_t row_width = area.width;
  // Made before any row is painted: it also renews the time texts that row_cells reads from the
  // measures.
  const JobsTableLayout layout = table_layout(state, *visible, list_width, now);
  view_contract::RowPainter painter;
  painter.header = {Line(Span(header_text(layout, false), palette::bold(palette::kText))),
                    Line(Span(header_text(layout, true), palette::fg(palette::kMuted)))};
  painter.glyphs = {.cursor = palette::bold(palette::kAccent), .marked = std::nullopt, .blank = palette::bold(palette::kAccent)};
  painter.loading = "Loading your jobs…";
  painter.empty = "No jobs yet · press C to create one";
  painter.no_match = "No jobs match this search";
  auto& measures = state.measures();
  // Captures the layout, measures and clock by reference, so the painter must not outlive this
  // call. `index` addresses the state's rows and their measures alike, so both have to be in the
  // same order and of the same length.
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const JobRow& row = state.rows()[index];
    const std::string key = JobsState::row_key(row);
    const bool expanded = state.model().is_expanded(key);
    std::vector<Line> lines;
    lines.push_back(row_cells(row, measures[index], layout, look, expanded, now));
    // An expanded job returns its table line first and its details after it, so rows differ in
    // height.
    if (expanded) {
      for (auto& l : job_detail_lines(row, state.history(key), row_width, true, look.cursor, now, mono_now)) {
        lines.push_back(std::move(l));
      }
    }
    return lines;
  };
  view_contract::paint_rows(buf, area, model, painter);
}

}  // namespace

// Strips blanks, tabs and line breaks from both ends, leaving those inside. A text made only of
// them comes back empty, which is how row_cells tells that a job has no schedule.
std::string trim_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// With the prefix, owner "ann" and id "report" give "@ann/report"; without it, just "report".
// Breaks are removed after the parts are joined, so one in the owner goes too.
std::string job_id_text(const JobRow& row, bool owner_prefix) {
  return strip_breaks(owner_prefix ? fmt::format("@{}/{}", row.owner, row.id) : row.id);
}

namespace {
// The widths the other lists cap their ID and NAME columns at.
constexpr std::size_t kIdCap = 38;
constexpr std::size_t kNameCap = 32;
// A schedule written as text, or a last run the service gave as text it could not date,
// is as wide as its longest value up to these.
constexpr std::size_t kScheduleCap = 32;
constexpr std::size_t kLastRunCap = 20;
}  // namespace

// Takes the widest cell of each column over the visible rows, caps the columns that could run
// away, then lets fit_table narrow or drop columns until they suit `width`. The result may
// therefore hold fewer columns than the table has, and the widths can change with a search.
// Although `state` is const, the time texts in its measures are renewed here.
JobsTableLayout table_layout(const JobsState& state, std::span<const std::size_t> visible, std::size_t width,
                             Instant now) {
  JobsTableLayout l;
  l.owner_prefix = !state.scope_switchable || state.show_all;
  // Starting widths, which also serve when no row is visible. They leave room for the titles, such
  // as 8 for "NEXT RUN". `longest_id` starts lower than a prefixed `id`: if the longest is
  // "@ann/report", `id` stays 16 and `longest_id` becomes 11, which marks 5 cells as mere blanks.
  std::size_t id = l.owner_prefix ? 16 : 6, type = 4, status = 6, name = 4, steps = 5, runs = 4, views = 5, last = 8,
              next = 8, sched_candidate = 0, longest_id = 6;
  std::array<std::size_t, 3> act{1, 1, 1};
  auto& measures = state.measures();
  const std::int64_t second = epoch_second(now);
  for (std::size_t index : visible) {
    const RowMeasure& m = measures[index];
    const auto w = [](RowMeasure::Cells cells) { return std::size_t{cells}; };
    const JobRow& row = state.rows()[index];
    id = std::max(id, w(l.owner_prefix ? m.owner_id : m.id));
    longest_id = std::max(longest_id, w(l.owner_prefix ? m.owner_id : m.id));
    type = std::max(type, w(m.type));
    status = std::max(status, w(m.status));
    name = std::max(name, w(m.name));
    steps = std::max(steps, w(m.steps));
    runs = std::max(runs, w(m.runs));
    views = std::max(views, w(m.views));
    for (std::size_t i = 0; i < 3; ++i) act[i] = std::max(act[i], w(m.activity[i]));
    // Cron fields are widened one by one, because they line up as small columns of their own; any
    // other schedule counts only as one text.
    if (m.five_fields) {
      for (std::size_t i = 0; i < 5; ++i) l.cron_widths[i] = std::max(l.cron_widths[i], w(m.cron_cells[i]));
    } else {
      sched_candidate = std::max(sched_candidate, w(m.schedule_cells));
    }
    RowMeasure& timed = measures[index];
    // Texts, widths and stamp are renewed together, at most once a second for a row. The stamp
    // goes last and vouches for all four values: row_cells shows the kept texts without checking
    // them further.
    if (timed.timed_second != second) {
      timed.last_run_shown = last_run_text(timed, row, now);
      timed.next_run_shown = next_run_text(row, timed, now);
      timed.last_run_width = RowMeasure::cells_of(common::ui::safe_cells(timed.last_run_shown));
      timed.next_run_width = RowMeasure::cells_of(common::ui::safe_cells(timed.next_run_shown));
      timed.timed_second = second;
    }
    last = std::max(last, w(timed.last_run_width));
    next = std::max(next, w(timed.next_run_width));
  }
  // The four blanks between five fields. Fields of 3, 4, 3, 3 and 3 cells make 16 + 4 = 20. Only
  // free text is capped below, so a schedule text of 50 cells counts as 32, while the cron grid
  // keeps its full sum.
  std::size_t cron_sum = 4;
  for (std::size_t w : l.cron_widths) cron_sum += w;
  const std::size_t sched = std::max({std::size_t{8}, cron_sum, std::min(sched_candidate, kScheduleCap)});
  last = std::min(last, kLastRunCap);
  // As in the other lists: one long ID or name does not take the row from every column.
  id = std::min(id, kIdCap);
  longest_id = std::min(longest_id, kIdCap);
  name = std::min(name, kNameCap);
  const std::size_t s = act[0] + act[1] + act[2];
  l.activity_widths = act;
  // At least one blank on each side of the middle figure, and never narrower than the title
  // "ACTIVITY". Figures of 4, 3 and 3 cells give 12, a gap of 2.
  const std::size_t activity = std::max<std::size_t>(8, s + 2);
  l.activity_gap = activity - s;
  // This is the order on screen from left to right.
  l.columns = {{JobColumn::JobId, id},   {JobColumn::Type, type},       {JobColumn::Shared, 7},
               {JobColumn::Status, status}, {JobColumn::Trigger, 7},    {JobColumn::Schedule, sched},
               {JobColumn::NextRun, next},  {JobColumn::Steps, steps},  {JobColumn::Runs, runs},
               {JobColumn::Activity, activity}, {JobColumn::Views, views}, {JobColumn::Name, name},
               {JobColumn::LastRun, last}};
  // The columns that name the job keep their width while any other can give, so a
  // narrow window still tells the jobs apart; SCHEDULE gives with the others, widest first.
  const auto col = [](JobColumn c) { return static_cast<int>(c); };
  // The rules name columns by number, so `col` and the cast back to JobColumn below must stay each
  // other's inverse.
  view_contract::TableNarrowing rules;
  rules.drop = {col(JobColumn::Name), col(JobColumn::Views), col(JobColumn::Activity)};
  rules.counted_at_most = {{col(JobColumn::Name), 5}};
  // JOB ID's blanks past its longest id (and title) give first.
  rules.narrow_first = {{col(JobColumn::JobId), std::max<std::size_t>(longest_id, 8)}};
  rules.identifying = {{col(JobColumn::Name), 5}, {col(JobColumn::JobId), 8}};
  rules.grow = {col(JobColumn::Name), col(JobColumn::JobId)};
  // Then whole columns, the least telling first, before any column narrows to a stub:
  // the ID, STATUS and LAST RUN stay.
  rules.shed = {col(JobColumn::Steps),   col(JobColumn::Runs), col(JobColumn::Shared),  col(JobColumn::Trigger),
                col(JobColumn::NextRun), col(JobColumn::Type), col(JobColumn::Schedule)};
  // Flags, a cron line or an age cut short say nothing: those keep their width or go whole.
  rules.whole = {col(JobColumn::Schedule), col(JobColumn::LastRun), col(JobColumn::Shared), col(JobColumn::Trigger)};
  std::vector<view_contract::TableColumn> natural;
  for (const auto& [c, w] : l.columns) natural.push_back({col(c), w});
  // Refilled with just the columns that fit_table returns, at their final widths; the header and
  // the rows draw nothing else.
  l.columns.clear();
  for (const view_contract::TableColumn& c : view_contract::fit_table(std::move(natural), width, rules)) {
    l.columns.emplace_back(static_cast<JobColumn>(c.id), c.width);
  }
  return l;
}

// Builds one of the two header lines. The second is blank except under SCHEDULE, where it names
// the cron fields. Both start with four blanks, for the painter's glyph and the three cells
// row_cells puts before the first column.
std::string header_text(const JobsTableLayout& layout, bool sub_row) {
  std::string text = "    ";
  bool first = true;
  for (const auto& [col, w] : layout.columns) {
    if (!first) text += "  ";
    first = false;
    if (!sub_row) {
      if (col == JobColumn::Schedule) {
        // Cut before it is measured, as `w - n` is unsigned and must not go below zero. The title
        // is then centred, with an odd blank behind it: a width of 21 leaves 13 blanks, 6 before
        // and 7 after.
        const std::string t = truncate(title_of(col), w);
        const std::size_t n = cells_of(t);
        const std::size_t before = (w - n) / 2;
        text += std::string(before, ' ') + t + std::string(w - n - before, ' ');
      } else {
        text += aligned(col, title_of(col), w);
      }
    } else if (col == JobColumn::Schedule) {
      static constexpr std::array<std::string_view, 5> subs{"MIN", "HOUR", "DOM", "MON", "DOW"};
      std::string s;
      for (std::size_t i = 0; i < 5; ++i) {
        if (i) s += ' ';
        // Uses the same field widths as row_cells, which is what puts each name over its field.
        s += align_right(subs[i], layout.cron_widths[i]);
      }
      text += fit_cell(s, w);
    } else {
      text += std::string(w, ' ');
    }
  }
  return text;
}

// An open page takes the whole area, and the list is drawn only without one.
void render(tui::Buffer& buf, Rect area, JobsState& state, bool nested, Instant now, Clock::time_point mono_now,
            bool refreshing) {
  if (state.page) {
    if (const JobRow* row = state.page_job()) {
      // The page is drawn from a copy, so the row stays valid even if the state's rows change
      // while it is being drawn.
      const JobRow copy = *row;
      render_page(buf, area, state, copy, nested, now, mono_now, refreshing);
      return;
    }
    // The page's job is no longer among the rows: the page is closed and the list drawn in this
    // same call, so no empty frame appears.
    state.page.reset();
  }
  render_list(buf, area, state, now, mono_now);
}

}  // namespace kavro::apps::jobs::draw
