/*
 * Draws the page of one job: a title, the job's detail block, a table of its runs with an optional
 * card under a row, and a footer. The page drawing splits the area into bands first, then works
 * out one set of run columns that both the header and the rows use. It reads the runs and their
 * loading or error state from the job's history, while the list model in the page supplies
 * selection, scroll and row heights. That model gets its viewport and a clamped selection during
 * drawing, before the rows to show are picked.
 */
#include <algorithm>

#include <fmt/format.h>

#include "apps/jobs/draw.hpp"
#include "common/ui/text.hpp"
#include "domain/jobs/state.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/row_painter.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::jobs::draw {
namespace palette = view_contract::palette;
namespace tui = platform::tui;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;

namespace {

std::string trimmed_or_dash(std::string_view s) {
  std::string t = trim_text(s);
  return t.empty() ? std::string("—") : t;
}

// Header titles and run rows are built from the same value, which keeps them aligned; a changed
// width has to reach both through here.
struct RunColumns {
  bool wide;
  std::array<std::size_t, 7> widths;  // cursor, status, started, duration, trigger, created by, output
  std::size_t run;                    // 0: no RUN column
};

// The fixed part is the seven widths plus one space before each column after the cursor, RUN
// included: 71 + 7 = 78 when wide, 52 + 7 = 59 when narrow. RUN takes what is left, so 90 cells
// give it 12 and 89 cells, already narrow, give it 30. A change to a width must also change the
// matching sum.
RunColumns run_columns(std::size_t table_width) {
  RunColumns c;
  c.wide = table_width >= 90;
  c.widths = c.wide ? std::array<std::size_t, 7>{1, 10, 19, 9, 10, 16, 6} : std::array<std::size_t, 7>{1, 8, 14, 8, 8, 10, 3};
  const std::size_t fixed = c.wide ? 78 : 59;
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge width
  // in a narrow table.
  c.run = table_width > fixed ? table_width - fixed : 0;
  return c;
}

// A name that already starts with "@" is kept, so "ann" and "@ann" both show as "@ann"; a blank
// one becomes a dash without the sign.
std::string created_by_text(std::string_view created_by) {
  const std::string t = trim_text(created_by);
  if (t.empty()) return "—";
  return t.starts_with('@') ? t : "@" + t;
}

// The two formats give 19 and 14 characters, exactly the widths of the STARTED column in the wide
// and narrow layouts. The time is shown in the local zone, and text that does not parse becomes a
// dash.
std::string started_text(std::string_view started_on, bool wide) {
  const auto t = common::time_format::parse_api_timestamp(started_on);
  if (!t) return "—";
  return platform::timefmt::format(t->seconds, platform::timefmt::TimeZone::local(),
                                   wide ? "%Y-%m-%d %H:%M:%S" : "%m-%d %H:%M:%S");
}

Line run_line(const JobRunRow& run, const RunColumns& c, bool cursor, std::size_t table_width) {
  // Each span goes through this, separators and final padding too, so the cursor background runs
  // unbroken across the row.
  const auto st = [&](Style s) { return cursor ? s.with_bg(palette::kCursorBg) : s; };
  Line line;
  line.spans.emplace_back(cursor ? "›" : " ", st(palette::bold(palette::kAccent)));
  // Adds the separating space and then the text cut or padded to its width, so a long value cannot
  // push later columns.
  const auto cell = [&](std::string text, std::size_t w, Style s, bool right = false) {
    line.spans.emplace_back(" ", st(palette::fg(palette::kText)));
    line.spans.emplace_back(right ? align_right(text, w) : fit_cell(text, w), st(s));
  };
  // A blank status falls back to "unknown" for both the text and the colour lookup; the colour is
  // looked up from the trimmed status before it is put in upper case.
  const std::string status = trim_text(run.status);
  cell(platform::text::to_ascii_upper(status.empty() ? "unknown" : status), c.widths[1],
       palette::bold(run_status_colour(status.empty() ? "unknown" : status)));
  cell(started_text(run.started_on, c.wide), c.widths[2], palette::fg(palette::kText));
  cell(run.duration ? duration_text(*run.duration) : "—", c.widths[3], palette::fg(palette::kMuted), true);
  cell(trimmed_or_dash(run.trigger), c.widths[4], palette::fg(palette::kCyan));
  cell(created_by_text(run.created_by), c.widths[5], palette::fg(palette::kMuted));
  cell(run.has_output ? "●" : "-", c.widths[6], palette::fg(run.has_output ? palette::kSuccess : palette::kMuted));
  if (c.run > 0) {
    // The first of name and shortname that is not blank is shown, else a dash; the source is
    // appended to whichever was chosen, and the cell width cuts the result.
    std::string text = !trim_text(run.name).empty() ? run.name : (!trim_text(run.shortname).empty() ? run.shortname : "—");
    if (!trim_text(run.source).empty()) text += " · " + trim_text(run.source);
    cell(text, c.run, Style{}.with_fg(Color::White));
  }
  // Padding is needed only when there is no RUN column: at 59 cells the spans use 58 and one blank
  // is added. In a still narrower table the line is too long, and the width given when it is drawn
  // cuts it.
  std::size_t used = 0;
  for (const Span& s : line.spans) used += cells_of(s.content);
  if (used < table_width) line.spans.emplace_back(std::string(table_width - used, ' '), st(palette::fg(palette::kText)));
  return line;
}

}  // namespace

// Gives seven lines: two borders around five fields. The page puts them after the run's own line,
// so an open run has eight lines to scroll through.
std::vector<Line> run_card(const JobRunRow& run, std::size_t w, bool cursor) {
  const std::optional<Color> bg = cursor ? std::optional<Color>(palette::kCardBg) : std::nullopt;
  const std::size_t inner = w >= 8 ? w - 2 : w;
  // The borders and then two more cells are taken off, so a card 80 wide leaves 76 for the value;
  // the checks keep the unsigned subtractions from wrapping on tiny widths.
  const std::size_t value_width = inner > 2 ? inner - 2 : 0;
  const std::string name = trimmed_or_dash(run.name);
  std::string id = name;
  if (!trim_text(run.shortname).empty()) id += " · " + run.shortname;
  std::vector<Line> lines;
  lines.push_back(border_line(w, "╭", "╮", fmt::format("RUN · {}", name), std::nullopt, bg));
  const auto field = [&](std::string_view label, std::string value, bool first) {
    lines.push_back(field_row(w, label, value, first, value_width, std::nullopt, 0, true, bg));
  };
  field("ID", id, true);
  field("STATUS", fmt::format("{} · {}", trimmed_or_dash(run.status), run.duration ? duration_text(*run.duration) : "—"), false);
  // The card shows both timestamps as received, whereas the table row converts the start to local
  // time.
  field("TIME", fmt::format("{} → {}", trimmed_or_dash(run.started_on), trimmed_or_dash(run.completed_on)), false);
  field("SOURCE", fmt::format("{} · {} · {}", trimmed_or_dash(run.trigger), trimmed_or_dash(run.source), created_by_text(run.created_by)),
        false);
  field("OUTPUT",
        run.has_output ? "available · Shift+L opens this run's log" : "no output artifact · Shift+L opens this run's log",
        false);
  lines.push_back(border_line(w, "╰", "╯", std::nullopt, std::nullopt, bg));
  return lines;
}

namespace {

// Counts the rows of each part between line breaks, rounding up: at width 10, a part of 25 cells
// takes 3 rows. An empty part still takes one, as does the empty part after a final line break.
std::size_t wrapped_rows(std::string_view text, std::size_t width) {
  std::size_t rows = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::size_t n = cells_of(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    rows += std::max<std::size_t>(1, width == 0 ? 1 : (n + width - 1) / width);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

}  // namespace

// The page must be open, since it is dereferenced unchecked. The history may be null, which counts
// as no runs and shows as loading.
void render_page(tui::Buffer& buf, Rect area, JobsState& state, const JobRow& row, bool nested, Instant now,
                 Clock::time_point mono_now, bool refreshing) {
  JobPage& page = *state.page;
  const std::string key = JobsState::row_key(row);
  const RunHistory* history = state.history(key);
  const std::size_t run_count = history ? history->runs.size() : 0;
  Line title;
  title.spans.emplace_back(" JOBS ", palette::bold(palette::kBorder));
  title.spans.emplace_back("/ ", palette::fg(palette::kMuted));
  title.spans.emplace_back(fmt::format("@{}/{}  ", row.owner, row.id), Style{}.with_fg(Color::White).with(Modifier::BOLD));
  title.spans.emplace_back(common::ui::counted(run_count, "run", "runs") + "  ", palette::fg(palette::kMuted));
  if (refreshing) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The spinner takes an unsigned time, so a clock before the epoch is held at 0 instead of
    // wrapping.
    title.spans.push_back(view_contract::refresh_span(ms < 0 ? 0 : static_cast<std::uint64_t>(ms)));
  } else {
    const view_contract::LiveLabel live = view_contract::live_label(state.live_status);
    title.spans.emplace_back(std::string(live.text), palette::fg(live.colour));
  }
  Rect content = area;
  if (!nested) {
    tui::Block block = tui::Block::bordered();
    block.border_style = palette::fg(palette::kBorder);
    block.title(title);
    tui::render(block, area, buf);
    content = tui::inner(block, area);
  } else if (area.height > 0) {
    tui::set_line(buf, area.x, area.y, title, area.width);
    content = Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  // Leaving here keeps the run list's viewport and selection as they were, as they are updated
  // only further down.
  if (content.width == 0 || content.height == 0) return;
  const auto& notice = state.model().notice;
  std::size_t footer = nested ? 0 : 1;
  if (notice) {
    // A long notice may take all but one row, which stays with the table: with 5 rows of content
    // and a notice of 9, the footer gets 4.
    const std::size_t cap = content.height < 2 ? 1 : content.height - 1;
    footer = std::clamp<std::size_t>(wrapped_rows(*notice, content.width), 1, cap);
  }
  // Heat map 11, header 2, table the rest (at least 1), footer.
  std::uint16_t remaining = content.height;
  // Hands out rows in order of importance, not of position, and never more than remain, so the
  // bands always add up to the content height. With 30 rows and a footer of 1, the table first
  // gets 1, then 11 and 2 go to the bands above it, and the last 15 make the table 16. With 10
  // rows the detail block gets 8 and the header none.
  const auto take = [&](std::size_t want) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(want, remaining));
    remaining = static_cast<std::uint16_t>(remaining - n);
    return n;
  };
  const std::uint16_t foot_h = take(footer);
  const std::uint16_t table_min = take(1);
  const std::uint16_t heat_h = take(11);
  const std::uint16_t head_h = take(2);
  const std::uint16_t table_h = static_cast<std::uint16_t>(table_min + remaining);
  Rect heat{content.x, content.y, content.width, heat_h};
  Rect head{content.x, static_cast<std::uint16_t>(heat.y + heat_h), content.width, head_h};
  Rect table{content.x, static_cast<std::uint16_t>(head.y + head_h), content.width, table_h};
  Rect foot{content.x, static_cast<std::uint16_t>(table.y + table_h), content.width, foot_h};


  {
    auto lines = job_detail_lines(row, history, heat.width, false, false, now, mono_now);
    // In a short area the block loses its last lines.
    for (std::size_t i = 0; i < lines.size() && i < heat.height; ++i) {
      tui::set_line(buf, heat.x, static_cast<std::uint16_t>(heat.y + i), lines[i], heat.width);
    }
  }
  const RunColumns cols = run_columns(table.width);
  // Runs already held stay on view during a reload without the loading mark; it needs an empty
  // list or no history at all.
  const bool loading_look = !history || (history->loading && history->runs.empty());
  if (head.height > 0) {
    Line l1;
    l1.spans.emplace_back(fmt::format(" RUNS  {}", run_count), palette::bold(palette::kAccent));
    if (loading_look) {
      std::uint64_t elapsed = 0;
      // The order of the two times is checked first because a negative difference would wrap in
      // the unsigned value.
      if (history && history->requested_at && mono_now > *history->requested_at) {
        elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(mono_now - *history->requested_at).count());
      }
      // The frame follows the time since the request, so a fresh request starts at the first.
      l1.spans.emplace_back(fmt::format(" · {} LOADING", view_contract::spinner_frame(elapsed)), palette::fg(palette::kMuted));
    } else if (history->error) {
      l1.spans.emplace_back(" · UNAVAILABLE", palette::fg(palette::kMuted));
    } else {
      l1.spans.emplace_back(" · LATEST FIRST", palette::fg(palette::kMuted));
    }
    tui::set_line(buf, head.x, head.y, l1, head.width);
    if (head.height > 1) {
      // The leading blank stands for the one-cell cursor column, and the single spaces match those
      // that the rows put between cells.
      std::string titles = fmt::format(
          "{} {} {} {} {} {} {}", " ", fit_cell("STATUS", cols.widths[1]), fit_cell("STARTED", cols.widths[2]),
          align_right("DURATION", cols.widths[3]), fit_cell("TRIGGER", cols.widths[4]),
          fit_cell("CREATED BY", cols.widths[5]), fit_cell(cols.wide ? "OUTPUT" : "OUT", cols.widths[6]));
      if (cols.run > 0) titles += " " + fit_cell("RUN", cols.run);
      // The background is set over the full row because the titles may end before its right edge.
      buf.set_style(Rect{head.x, static_cast<std::uint16_t>(head.y + 1), head.width, 1}, Style{}.with_bg(palette::kHeaderBg));
      buf.set_stringn(head.x, static_cast<std::uint16_t>(head.y + 1), titles, head.width,
                      palette::on(palette::kText, palette::kHeaderBg).with(Modifier::BOLD));
    }
  }
  view_contract::ListModel& runs = page.runs;
  // The viewport is kept at 1 or more even when the table has no rows. It is set before clamping,
  // and selection, heights and scroll are read only afterwards.
  runs.viewport = std::max<std::uint64_t>(table.height, 1);
  runs.clamp_selection();
  const std::vector<std::uint64_t> heights = runs.row_heights(*runs.visible_set());
  std::uint64_t total = 0;
  for (auto h : heights) total += h;
  std::uint16_t y = table.y;
  if (table.height > 0 && history) {
    for (const view_contract::RowSlice& slice : view_contract::window_rows(heights, runs.scroll, runs.viewport)) {
      // The position indexes both the heights and the runs, so the list model must hold the same
      // runs in the same order as the history.
      const JobRunRow& run = history->runs[slice.position];
      const bool cursor = slice.position == runs.selected;
      std::vector<Line> lines;
      lines.push_back(run_line(run, cols, cursor, table.width));
      if (heights[slice.position] > 1) {
        for (auto& l : run_card(run, table.width, cursor)) lines.push_back(std::move(l));
      }
      // A row may be only partly in view: for an open run whose slice starts at 3, the run line,
      // top border and ID are skipped and STATUS comes first.
      for (std::uint64_t i = slice.first; i < slice.first + slice.count && i < lines.size(); ++i) {
        tui::set_line(buf, table.x, y++, lines[i], table.width);
      }
    }
  }
  // Nothing was drawn, so one message takes the first table row; a known error is shown ahead of
  // the loading text.
  if (y == table.y && table.height > 0) {
    std::string message;
    if (history && history->error) {
      message = fmt::format("  Could not load runs: {}", *history->error);
    } else if (loading_look) {
      message = fmt::format("  {}", view_contract::spinner_text("Loading runs…"));
    } else {
      message = "  This job has no runs yet";
    }
    buf.set_stringn(table.x, table.y, message, table.width, palette::fg(palette::kMuted));
  } else if (total > runs.viewport && table.height > 0 && !nested) {
    tui::Scrollbar sb;
    sb.thumb_style = palette::fg(palette::kBorder);
    // The scroll can rest at 0 up to this value, hence one more position than the overflow: 40
    // lines in a viewport of 16 give 24 and 25 positions. The extra column in the area reaches the
    // frame's right border, which a nested page does not have.
    const std::uint64_t over = total - runs.viewport;
    tui::render(sb, Rect{table.x, table.y, static_cast<std::uint16_t>(table.width + 1), table.height}, buf,
                tui::ScrollbarState{over + 1, std::min(runs.scroll, over), runs.viewport});
  }
  if (foot.height > 0) {
    if (notice) {
      std::vector<std::string> wrapped;
      std::u32string all = platform::text::utf8_code_points(*notice);
      std::size_t row_i = 0;
      std::string current;
      std::size_t n = 0;
      for (char32_t c : all) {
        // A full row is written out only when another character arrives. If that character is a
        // line break it is used up here, so text of exactly the footer's width followed by a break
        // does not leave a blank row.
        if (c == U'\n' || n == foot.width) {
          buf.set_stringn(foot.x, static_cast<std::uint16_t>(foot.y + row_i), current, foot.width, palette::fg(palette::kWarning));
          ++row_i;
          current.clear();
          n = 0;
          if (row_i >= foot.height) break;
          if (c == U'\n') continue;
        }
        platform::text::append_utf8(current, c);
        ++n;
      }
      // Writes the last, partly filled row, which the loop leaves pending; when the footer filled
      // up first, the rest of the notice is dropped.
      if (row_i < foot.height && !current.empty()) {
        buf.set_stringn(foot.x, static_cast<std::uint16_t>(foot.y + row_i), current, foot.width, palette::fg(palette::kWarning));
      }
    } else {
      // Reached only outside nested mode, because a nested page without a notice has a footer of 0
      // rows.
      buf.set_stringn(foot.x, foot.y,
                      truncate("↑↓/jk select  Enter details  ←→/hl close/open  Shift+R run  Shift+P pause  Shift+L logs  "
                               "Ctrl+R refresh  q/Esc back",
                               foot.width),
                      foot.width, palette::fg(palette::kMuted));
    }
  }
}

}  // namespace kavro::apps::jobs::draw
