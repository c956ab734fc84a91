/*
 * Renders one job as a block of styled terminal lines: ten label and value rows, with a calendar
 * of past runs beside them when there is room. job_detail_lines divides the width into a left and
 * a right column, formats the values, and asks history_panel for ten lines, which field_row then
 * joins to the rows by index. border_line closes the box above and below, with its junction on the
 * column where field_row draws the divider. The two-cell margin is worked out separately in
 * job_detail_lines, border_line and field_row, so the three have to change together.
 */
#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "common/timestamps.hpp"
#include "common/ui/text.hpp"
#include "domain/jobs/state.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::jobs::draw {
namespace palette = view_contract::palette;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

namespace {

// An empty string counts as blank too, because all_of holds for an empty range.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

std::string or_dash(std::string_view s) { return blank(s) ? std::string("—") : trim_text(s); }

// Without a background the style passes through unchanged, so callers can hand on the optional
// without testing it.
Style with_bg(Style s, std::optional<Color> bg) { return bg ? s.with_bg(*bg) : s; }

constexpr Color kEmptyDay = palette::kEmptyCell;

}  // namespace

// Layout here is measured in terminal cells, not bytes: "é" takes two bytes in UTF-8 but one cell,
// so size() would misplace every column after it.
std::size_t cells_of(std::string_view text) { return platform::text::cells(text); }

std::string truncate(std::string_view text, std::size_t n) { return common::ui::cut_to_cells(text, n); }

std::string fit_cell(std::string_view text, std::size_t width) { return common::ui::pad_cells(text, width); }

std::string align_right(std::string_view text, std::size_t width) {
  return common::ui::pad_cells(text, width, true);
}

// Picks the largest unit that fits and rounds down: 90 seconds gives "1min ago", 5400 give "1h
// ago" and 172800 give "2d ago". A year is 365 days. Text that can't be parsed gives a dash.
std::string age_text(std::string_view timestamp, Instant now) {
  const auto t = common::time_format::parse_api_timestamp(timestamp);
  if (!t) return "—";
  const std::int64_t a = platform::timefmt::seconds_between(*t, std::chrono::time_point_cast<platform::timefmt::Instant::duration>(now));
  // A timestamp ahead of the local clock has a negative age and reads as "now".
  if (a < 0) return "now";
  if (a < 60) return fmt::format("{}s ago", a);
  if (a < 3600) return fmt::format("{}min ago", a / 60);
  if (a < 86400) return fmt::format("{}h ago", a / 3600);
  if (a < 31'536'000) return fmt::format("{}d ago", a / 86400);
  return fmt::format("{}y ago", a / 31'536'000);
}

// Precision drops as the value grows: 0.25 gives "250ms", 12.34 gives "12.3s", 125.7 gives "2m 5s"
// and 3725 gives "1h 2m" with the seconds left out. Negative values show as 0ms.
std::string duration_text(double x) {
  if (!(x >= 1)) return fmt::format("{:.0f}ms", std::max(x, 0.0) * 1000);
  if (x < 60) return fmt::format("{:.1f}s", x);
  if (x < 3600) {
    const auto whole = static_cast<std::uint64_t>(std::floor(x));
    return fmt::format("{}m {}s", whole / 60, static_cast<std::uint64_t>(std::floor(std::fmod(x, 60.0))));
  }
  const auto whole = static_cast<std::uint64_t>(std::floor(x));
  return fmt::format("{}h {}m", whole / 3600, (whole % 3600) / 60);
}

// Blends linearly between four colour stops. The input is clamped to 0..1 and stretched over the
// three gaps between them: t = 0.5 gives x = 1.5, so i = 1, j = 2 and f = 0.5, halfway between the
// second and third stop. NaN is treated as 0.
Color heat_color(double t) {
  static constexpr std::array<std::array<double, 3>, 4> stops{{{0x26, 0x5C, 0x88}, {0x2B, 0x73, 0xA4},
                                                               {0x35, 0x97, 0xC4}, {0x45, 0xC9, 0xD8}}};
  const double x = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * 3;
  const auto i = static_cast<std::size_t>(std::floor(x));
  // Rounding up, instead of adding one to i, keeps the index in range at t = 1, where x is 3 and
  // both indices name the last stop.
  const auto j = static_cast<std::size_t>(std::ceil(x));
  const double f = x - static_cast<double>(i);
  std::array<std::uint8_t, 3> c{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double v = std::round(stops[i][k] + (stops[j][k] - stops[i][k]) * f);
    c[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return Color::rgb(c[0], c[1], c[2]);
}

// The junction's position counts cells from just after the left corner, so 0 is the first cell of
// the rule. A title that reaches past that position hides the junction, since the loop starts
// where the title ends.
Line border_line(std::size_t width, std::string_view left, std::string_view right, std::optional<std::string> title,
                 std::optional<Junction> junction, std::optional<Color> background) {
  const Style border = with_bg(palette::bold(palette::kBorder), background);
  const std::size_t margin = width >= 8 ? 2 : 0;
  const std::size_t e = width > margin ? width - margin : 0;
  // Two corners need at least two cells; with less, only the left one is drawn, fitted to the full
  // width.
  if (e <= 1) return Line(Span(fit_cell(left, width), border));
  const std::size_t inner = e - 2;
  // The title and the rule after it, counted in cells; the junction replaces the rule's
  // cell at its position.
  std::string mid;
  std::size_t used = 0;
  if (title) {
    std::string head = common::ui::card_head(*title);
    // A head too wide for the space between the corners is cut to it, or dropped when that space
    // is a single cell or none. The width is measured again afterwards, so the rule fills whatever
    // the cut left over.
    if (cells_of(head) > inner) head = e > 3 ? truncate(head, e - 2) : std::string();
    used = cells_of(head);
    mid = std::move(head);
  }
  for (; used < inner; ++used) {
    const bool joint = junction && junction->position == used && !junction->glyph.empty();
    mid += joint ? std::string(junction->glyph) : std::string("─");
  }
  Line line;
  line.spans.emplace_back(std::string(margin, ' '), with_bg(Style{}, background));
  line.spans.emplace_back(std::string(left), border);
  line.spans.emplace_back(std::move(mid), border);
  line.spans.emplace_back(std::string(right), border);
  return line;
}

namespace {

// The right-hand line's spans within `columns`, then blanks to fill them.
void append_right(Line& line, const Line& right, std::size_t columns, std::optional<Color> background) {
  std::size_t free = columns;
  for (const Span& span : right.spans) {
    if (free == 0) break;
    std::string cut = truncate(span.content, free);
    // The count is unsigned, so this relies on truncate returning no more than the cells it was
    // given. A wide character that doesn't fit can leave a cell over, which the next span or the
    // final blanks take up.
    free -= cells_of(cut);
    line.spans.emplace_back(std::move(cut), span.style);
  }
  if (free > 0) line.spans.emplace_back(std::string(free, ' '), with_bg(Style{}, background));
}

}  // namespace

// The left column is made of two blanks, the label, one blank and the value, which add up to
// `left`. With left = 41 the label gets 9 and the value 29: 2 + 9 + 1 + 29 = 41. The divider and
// the `right` cells follow, and the boxed and plain forms keep the same columns so that
// job_detail_lines can size both alike.
Line field_row(std::size_t width, std::string_view label, std::string_view value, bool first, std::size_t left,
               const std::optional<Line>& right_line, std::size_t right, bool boxed, std::optional<Color> background) {
  const std::size_t lw = std::min<std::size_t>(left > 3 ? left - 3 : 0, 9);
  const std::size_t q = left > lw + 3 ? left - lw - 3 : 0;
  const Style label_style = with_bg(palette::bold(palette::kMuted), background);
  const Style value_style = with_bg(first ? palette::bold(palette::kAccent) : palette::fg(palette::kText), background);
  const Style plain = with_bg(Style{}, background);
  const Style bar = with_bg(palette::bold(palette::kBorder), background);
  Line line;
  const Line empty_right;
  const Line& r = right_line ? *right_line : empty_right;
  if (!boxed) {
    line.spans.emplace_back("  ");
    line.spans.emplace_back(fit_cell(label, lw), label_style);
    line.spans.emplace_back(" ");
    line.spans.emplace_back(fit_cell(value, q), value_style);
    // Two blanks stand for the divider and the blank after it in the boxed form, hence one less
    // than `right` for the content.
    if (right > 0) {
      line.spans.emplace_back("  ");
      append_right(line, r, right - 1, std::nullopt);
    }
    return line;
  }
  const std::size_t margin = width >= 8 ? 2 : 0;
  // No room for even one border beside the margin, so the row is plain blanks of the requested
  // width.
  if (width <= margin + 1) return Line(Span(std::string(width, ' '), plain));
  line.spans.emplace_back(std::string(margin, ' '), plain);
  line.spans.emplace_back("│", bar);
  line.spans.emplace_back("  ", plain);
  line.spans.emplace_back(fit_cell(label, lw), label_style);
  line.spans.emplace_back(" ", plain);
  line.spans.emplace_back(fit_cell(value, q), value_style);
  if (right > 0) {
    line.spans.emplace_back("│", bar);
    line.spans.emplace_back(" ", plain);
    append_right(line, r, right - 1, background);
  }
  line.spans.emplace_back("│", bar);
  return line;
}

namespace {

// "YYYY-MM-DD", as the day counts are keyed.
std::string date_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day d{day};
  // Zero padding makes text order equal date order, which the range test in history_panel depends
  // on.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// Returns ten lines in every case, one for each field row: title, months, seven weekdays and
// legend, or the error text padded out with blanks. A null history draws an empty grid with the
// spinner. Days run down and weeks run across, oldest on the left.
std::vector<Line> history_panel(const RunHistory* history, std::size_t right, std::optional<Color> bg, Instant now,
                                Clock::time_point mono_now) {
  const Style muted = with_bg(palette::fg(palette::kMuted), bg);
  const Style accent_bold = with_bg(palette::bold(palette::kAccent), bg);
  const std::size_t t = right > 0 ? right - 1 : 0;
  std::vector<Line> lines;
  // An error takes over the panel only when there are no runs to show; otherwise the grid stays
  // and the error isn't drawn.
  if (history && history->runs.empty() && history->error) {
    lines.emplace_back(std::vector<Span>{Span("  ", with_bg(Style{}, bg)), Span("RUN HISTORY", accent_bold),
                                         Span(" ", with_bg(Style{}, bg))});
    lines.emplace_back(std::vector<Span>{
        Span(" ", with_bg(Style{}, bg)),
        Span(truncate(fmt::format("Unavailable · {}", *history->error), right > 2 ? right - 2 : 0), muted)});
    // Two lines are in place already, so eight blank ones bring the panel to its ten.
    for (int i = 2; i < 10; ++i) lines.emplace_back(Span(std::string(t, ' '), with_bg(Style{}, bg)));
    return lines;
  }
  const std::size_t x = t > 4 ? t - 4 : 0;
  // A week is two cells wide and the weekday labels take three. For right = 54, t is 53 and x is
  // 49, which gives 24 weeks and a grid of 3 + 48 = 51 cells. The upper limit of 53 weeks covers a
  // full year.
  const std::size_t weeks = std::min<std::size_t>(std::max<std::size_t>(x / 2, 6), 53);
  using namespace std::chrono;
  const sys_days today = floor<days>(now);
  const weekday wd{today};
  // The grid ends on this week's Saturday, so each column is a whole week starting on Sunday. On a
  // Wednesday the encoding is 3 and the end is three days ahead; with 24 weeks the start lies 167
  // days before that end.
  const sys_days end = today + days(6 - wd.c_encoding());
  const sys_days start = end - days(7 * weeks - 1);
  std::uint64_t lo = 0, hi = 0;
  if (history) {
    for (const auto& [date, counts] : history->days) {
      // Days without runs must be skipped, because lo == 0 means that no day has been counted yet.
      // Only days inside the visible window set the scale, so an old peak doesn't dull the recent
      // ones.
      if (counts.total == 0) continue;
      const std::string from = date_text(start);
      const std::string to = date_text(today);
      if (date < from || date > to) continue;
      lo = lo == 0 ? counts.total : std::min(lo, counts.total);
      hi = std::max(hi, counts.total);
    }
  }
  // With nothing counted, both limits become 1 so that the logarithms below stay finite.
  if (lo == 0) lo = hi = 1;
  // Title.
  const bool spinning = !history || (history->runs.empty() && history->loading);
  std::uint64_t elapsed = 0;
  // The comparison keeps a negative interval from turning into a huge unsigned one; without a
  // request time the spinner stays at its first moment.
  if (history && history->requested_at && mono_now > *history->requested_at) {
    elapsed = static_cast<std::uint64_t>(duration_cast<milliseconds>(mono_now - *history->requested_at).count());
  }
  lines.emplace_back(std::vector<Span>{
      Span(spinning ? std::string(view_contract::spinner_frame(elapsed)) : std::string(" "), with_bg(palette::fg(palette::kAccent), bg)),
      Span(" RUN HISTORY ", accent_bold), Span(x >= 90 ? "12 MONTHS" : "RECENT RUNS", muted)});
  // Months.
  std::u32string months(std::max<std::size_t>(t, 2), U' ');
  unsigned previous = 0;
  for (std::size_t i = 0; i < weeks; ++i) {
    const year_month_day first{start + days(7 * i)};
    const unsigned m = static_cast<unsigned>(first.month());
    // A month is named above the first week whose Sunday falls in it, and the leftmost column is
    // named whatever its date.
    if (i == 0 || m != previous) {
      static constexpr std::array<std::u32string_view, 12> names{U"Jan", U"Feb", U"Mar", U"Apr", U"May", U"Jun",
                                                                 U"Jul", U"Aug", U"Sep", U"Oct", U"Nov", U"Dec"};
      const std::u32string_view name = names[m - 1];
      // Column i starts at cell 3 + 2 * i, in line with the squares below; letters past the right
      // edge are dropped.
      for (std::size_t k = 0; k < name.size() && 3 + 2 * i + k < months.size(); ++k) months[3 + 2 * i + k] = name[k];
    }
    previous = m;
  }
  std::string month_text;
  for (char32_t c : months) platform::text::append_utf8(month_text, c);
  lines.emplace_back(Span(std::move(month_text), muted));
  // Weekdays.
  static constexpr std::array<std::string_view, 7> labels{"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  // The scale is logarithmic, so one very busy day doesn't flatten the others: with lo = 1 and hi
  // = 100, a day of 10 runs lands at 0.5.
  const double span = std::log(static_cast<double>(hi)) - std::log(static_cast<double>(lo));
  for (std::size_t d = 0; d < 7; ++d) {
    Line line;
    line.spans.emplace_back(std::string(labels[d]), muted);
    line.spans.emplace_back(" ", with_bg(Style{}, bg));
    for (std::size_t i = 0; i < weeks; ++i) {
      const sys_days day = start + days(7 * i + d);
      if (day > today) {
        // The rest of the current week is left blank, not drawn as empty days, yet still takes two
        // cells to keep the row's width.
        line.spans.emplace_back("  ", with_bg(Style{}, bg));
        continue;
      }
      Color colour = kEmptyDay;
      if (history) {
        if (auto it = history->days.find(date_text(day)); it != history->days.end()) {
          const auto& c = it->second;
          // The order is a ranking: one failure colours the day even among many successes, then
          // running, then canceled. Only days with none of these get a heat colour.
          if (c.failed > 0) {
            colour = palette::kDanger;
          } else if (c.running > 0) {
            colour = Color::White;
          } else if (c.canceled > 0) {
            colour = palette::kWarning;
          } else if (c.total > 0) {
            double v = 0;
            // When both limits are equal, span is zero and the division must not run; such days
            // take the lowest heat colour.
            if (lo < hi) {
              const double runs = static_cast<double>(std::clamp(c.total, lo, hi));
              v = std::clamp((std::log(runs) - std::log(static_cast<double>(lo))) / span, 0.0, 1.0);
            }
            colour = heat_color(v);
          }
        }
      }
      line.spans.emplace_back("■ ", with_bg(palette::fg(colour), bg));
    }
    lines.push_back(std::move(line));
  }
  Line legend;
  legend.spans.emplace_back(" Less ", muted);
  legend.spans.emplace_back("■ ", with_bg(palette::fg(kEmptyDay), bg));
  for (double v : {0.0, 0.4, 0.7, 1.0}) legend.spans.emplace_back("■ ", with_bg(palette::fg(heat_color(v)), bg));
  legend.spans.emplace_back(" More   ", muted);
  legend.spans.emplace_back("■ ", with_bg(palette::fg(palette::kDanger), bg));
  legend.spans.emplace_back("failed", muted);
  lines.push_back(std::move(legend));
  return lines;
}

}  // namespace

// Null history is allowed and shows as loading. now dates the ages and the calendar, while
// mono_now only drives the spinner, so a change of the wall clock doesn't make it jump.
std::vector<Line> job_detail_lines(const JobRow& row, const RunHistory* history, std::size_t width, bool boxed,
                                   bool selected, Instant now, Clock::time_point mono_now) {
  const std::optional<Color> bg = boxed && selected ? std::optional<Color>(palette::kCardBg) : std::nullopt;
  std::size_t w = width;
  if (boxed) {
    // Takes off the margin and both side borders, leaving the cells between the borders. A width
    // of 100 leaves 96.
    const std::size_t outer = width < 8 ? width : width - 2;
    w = outer > 2 ? outer - 2 : 0;
  }
  std::size_t left = w;
  std::size_t right = 0;
  // Below 74 inner cells there is no history column and right stays 0, which the code further down
  // reads as "no panel". With 96 cells, left is 41 and right is 54, and the remaining cell is the
  // divider.
  if (w >= 74) {
    left = std::min(43 * w / 100, w - 28);
    right = w - left - 1;
  }
  const std::string title = blank(row.name) ? std::string("JOB DETAILS") : fmt::format("JOB · {}", row.name);
  std::string tags;
  for (const auto& t : row.own_tags) tags += (tags.empty() ? "" : ", ") + t;
  std::string triggers;
  for (const auto& t : row.triggers) triggers += (triggers.empty() ? "" : ", ") + t;
  std::string duration = row.last_run_duration ? duration_text(*row.last_run_duration) : std::string("—");
  // A loaded history takes precedence over the row's own duration, and its front entry is taken as
  // the last run, since only it also knows the trigger and the creator.
  if (history && !history->runs.empty()) {
    const JobRunRow& first = history->runs.front();
    duration = fmt::format("{} · {} · {}", first.duration ? duration_text(*first.duration) : std::string("—"),
                           or_dash(first.trigger), or_dash(first.created_by));
  }
  const std::array<std::pair<std::string_view, std::string>, 10> fields{{
      {"JOB", fmt::format("@{}/{}", row.owner, row.id)},
      {"NAME", row.name.empty() ? std::string("—") : row.name},
      {"SUMMARY", row.summary.empty() ? std::string("—") : row.summary},
      {"TYPE", fmt::format("{} · {}{}", platform::text::to_ascii_upper(row.job_type), row.is_public ? "PUBLIC" : "PRIVATE",
                           tags.empty() ? std::string() : " · " + tags)},
      {"SCHEDULE", blank(row.schedule) ? std::string("manual only") : common::ui::collapse_whitespace(row.schedule)},
      {"TRIGGERS", triggers.empty() ? std::string("manual") : triggers},
      {"RUNS", fmt::format("{} total · {} success · {} failed · {} running", row.run_count, row.success_count,
                           row.failed_count, row.running_count)},
      {"LAST", fmt::format("{} · {}", domain::jobs::state::status_label(row), age_text(row.last_run_time, now))},
      {"DURATION", duration},
      {"UPDATED", fmt::format("{} · {}", age_text(row.updated, now), common::ui::counted(row.views, "view", "views"))},
  }};
  std::vector<Line> panel;
  if (right > 0) panel = history_panel(history, right, bg, now, mono_now);
  std::vector<Line> lines;
  if (boxed) {
    // The junction sits at `left` because field_row draws its divider after exactly that many
    // cells.
    lines.push_back(border_line(width, "╭", "╮", title,
                                right > 0 ? std::optional<Junction>(Junction{left, "┬"}) : std::nullopt, bg));
  } else {
    lines.emplace_back(Span(fmt::format(" {}", title), palette::bold(palette::kAccent)));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::optional<Line> r;
    // Rows pair with panel lines by index, so adding a field needs a matching panel line or leaves
    // the right column blank there.
    if (right > 0 && i < panel.size()) r = panel[i];
    lines.push_back(field_row(width, fields[i].first, fields[i].second, i == 0, left, r, right, boxed, bg));
  }
  if (boxed) {
    lines.push_back(border_line(width, "╰", "╯", std::nullopt,
                                right > 0 ? std::optional<Junction>(Junction{left, "┴"}) : std::nullopt, bg));
  }
  return lines;
}

}  // namespace kavro::apps::jobs::draw
