/*
 * Draws the computers list: a header, one line per visible computer, a details panel under each
 * expanded one, and a footer when nested. render_list hands over to the detail page when a detail
 * key is set; otherwise it picks column widths for the screen, measures all visible rows, settles
 * the scroll offset and then builds just the lines that reach the screen. Header and rows share
 * the same widths and the same cell routine, which keeps them aligned. The scroll offset and
 * viewport height are written back to the state's model, so drawing changes state.
 */
#include "apps/computers/draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "apps/computers/detail.hpp"
#include "apps/computers/draw_helpers.hpp"
#include "common/ui/text.hpp"
#include "apps/computers/metric_cells.hpp"
#include "domain/search.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/scrollbar.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/table_columns.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

// Subtraction that stops at zero. The widths are unsigned, so a plain minus on a narrow screen
// would wrap to a huge number.
std::size_t sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Without a background the style is returned untouched, so an unselected line sets none of its
// own.
Style on_bg(Style style, std::optional<Color> bg) { return bg ? style.with_bg(*bg) : style; }

bool has_tag(const ComputerRow& row, std::string_view tag) {
  return std::find(row.tags.begin(), row.tags.end(), tag) != row.tags.end();
}

std::string or_dash(const std::string& value) { return value.empty() ? "—" : value; }

// One panel line: "│" pieces "│" inside a two-column indent.
Line box_line(std::size_t width, std::optional<Color> bg, std::vector<Span> pieces) {
  // The indent is given up below 8 columns. box_rule and the trend width in machine_panel_lines
  // use the same limit, and all three must agree or the borders and trends go out of line.
  const std::size_t indent = width >= 8 ? 2 : 0;
  const std::size_t inner = sub(width, indent);
  if (inner <= 1) return Line(Span(std::string(width, ' '), on_bg(Style{}, bg)));
  Line line;
  line.push(Span(std::string(indent, ' '), on_bg(Style{}, bg)));
  line.push(Span("│", on_bg(pal::bold(pal::kBorder), bg)));
  // Two cells are kept for the borders: width 80 leaves 78 after the indent and 76 for the pieces.
  std::size_t room = inner - 2;
  for (auto& piece : pieces) {
    if (room == 0) break;
    // The text is made terminal-safe before it is measured, because the replacement can change its
    // width and the right border depends on the count.
    piece.content = platform::text::terminal_safe(piece.content);
    const std::size_t n = platform::text::cells(piece.content);
    // The first piece that does not fit is cut to the room left, and the loop then ends, so later
    // pieces vanish whole. Callers should put the most important ones first.
    if (n > room) piece.content = common::ui::pad_cells(piece.content, room);
    room -= std::min(n, room);
    piece.style = on_bg(piece.style, bg);
    line.push(std::move(piece));
  }
  line.push(Span(std::string(room, ' '), on_bg(Style{}, bg)));
  line.push(Span("│", on_bg(pal::bold(pal::kBorder), bg)));
  return line;
}

Line box_rule(std::size_t width, std::optional<Color> bg, const char* left, const char* right,
              std::optional<std::string> title) {
  const std::size_t indent = width >= 8 ? 2 : 0;
  const std::size_t inner = sub(width, indent);
  const Style style = on_bg(pal::bold(pal::kBorder), bg);
  if (inner < 2) return Line(Span(common::ui::pad_cells(left, width), style));
  // The cells between the two corners. A title shorter than this is filled up with dashes, a
  // longer one is cut, and with fewer than two cells the title gives way to dashes.
  const std::size_t h = inner - 2;
  std::string middle = title ? common::ui::card_head(*title) : std::string();
  const std::size_t n = platform::text::cells(middle);
  if (n > h) {
    middle = h >= 2 ? common::ui::pad_cells(middle, h) : std::string();
    if (h < 2) {
      for (std::size_t i = 0; i < h; ++i) middle += "─";
    }
  } else {
    for (std::size_t i = n; i < h; ++i) middle += "─";
  }
  Line line;
  line.push(Span(std::string(indent, ' '), on_bg(Style{}, bg)));
  line.push(Span(left, style));
  line.push(Span(middle, style));
  line.push(Span(right, style));
  return line;
}

Span piece(std::string text, Color colour, bool bold = true) {
  return Span(std::move(text), bold ? pal::bold(colour) : pal::fg(colour));
}

std::string trend_span(std::size_t n, std::uint64_t interval_ms) {
  // Counts the gaps between samples, not the samples, and adds 500 ms to round to the nearest
  // second: 61 samples 1000 ms apart give 60500 and "1m 00s", 60 give "59s". `n` must be at least
  // 1, or the subtraction wraps; the caller asks only from 2 up.
  const std::uint64_t t = std::max<std::uint64_t>(interval_ms, 1) * (n - 1) + 500;
  if (t <= 59'999) return fmt::format("{}s", std::max<std::uint64_t>(t / 1000, 1));
  return fmt::format("{}m {:02}s", t / 60'000, (t / 1000) % 60);
}

}  // namespace

// Gives natural widths for a table `m` columns wide; TYPE, ACCESS and NET keep the defaults of
// Columns. At 120, n is 106 - 36 = 70, the name gets its cap of 28, and the remaining 42 become 14
// for each metric.
Columns column_widths(std::size_t m) {
  Columns c;
  c.status = m < 78 ? 8 : 10;
  c.uptime = m < 72 ? 0 : 7;
  c.spaces = m < 72 ? 0 : 6;
  const std::size_t n = sub(sub(m, 14), c.status + c.uptime + c.spaces + 13);
  const std::size_t r = m < 80 ? n : sub(n, 12);
  const std::size_t t = m < 82 ? 18 : m < 110 ? 22 : 28;
  // The name takes up to `t` cells but keeps 10, or all of `n` when that is less, even where the
  // 12 cells held back from `r` would leave it fewer.
  c.computer = std::max(std::min<std::size_t>(n, 10), std::min(r, t));
  const std::size_t p = sub(n, c.computer);
  c.cpu = p / 3;
  c.memory = p / 3;
  // NETWORK takes what the division by three leaves over, so the three widths add up to `p`
  // exactly.
  c.network = p - 2 * (p / 3);
  return c;
}

namespace {

// The table's columns, in the order they are drawn, as the kit's narrowing names them.
constexpr std::array<std::size_t Columns::*, 10> kColumns = {
    &Columns::computer, &Columns::type,   &Columns::status, &Columns::access,  &Columns::uptime,
    &Columns::spaces,   &Columns::cpu,    &Columns::memory, &Columns::network, &Columns::net};
// These ids double as indexes into kColumns, because list_columns casts the index to an id. A
// column that is added or moved must change in both places at the same position.
enum ColumnId : int { kComputer = 0, kType, kStatus, kAccess, kUptime, kSpaces, kCpu, kMemory, kNetwork, kNet };
// The expand mark, a blank, the two tag marks and a blank before the name.
constexpr std::size_t kLead = 5;

// One cell of the table: dropped with the blank before it when its column has no width.
// A `fitted` text was built here at exactly the column's width from safe pieces (the
// metric cells' trends and values): measuring it again, three walks over every block
// of its trend, was a sixth of a 200-row frame.
struct Cell {
  std::size_t width;
  std::string text;
  Style style;
  // Aligns the text to the right edge of the column; it has no effect on a fitted cell.
  bool right = false;
  bool fitted = false;
};

void push_table_cells(Line& line, std::vector<Cell> cells, const Span& blank) {
  bool first = true;
  for (Cell& cell : cells) {
    if (cell.width == 0) continue;
    // The blank goes before every shown cell but the first, so a dropped column takes its gap with
    // it and a dropped leading column leaves no stray blank.
    if (!first) line.push(blank);
    first = false;
    if (cell.fitted) {
      line.push(Span(std::move(cell.text), cell.style));
    } else {
      line.push(Span(cell.right ? fit_right(cell.text, cell.width) : common::ui::pad_cells(cell.text, cell.width), cell.style));
    }
  }
}

}  // namespace

namespace {

// A metric column narrower than this shows a stub of its value ("59.…") and no trend.
constexpr std::size_t kMetricReadable = 8;

// Whole columns give their room to the metrics before these fall under a readable width:
// UPTIME and SPACES together, then NETWORK, then MEMORY (each with the blank before it).
Columns readable_metrics(Columns c) {
  // Zero counts as readable: a column that is not shown has no value to cut short.
  const auto readable = [](std::size_t w) { return w == 0 || w >= kMetricReadable; };
  if (readable(c.cpu) && readable(c.memory) && readable(c.network)) return c;
  // The cells the metrics hold, with the blanks between them, and those of UPTIME and
  // SPACES with the blank before each.
  std::size_t room = 0;
  std::size_t shown = 0;
  for (const std::size_t w : {c.cpu, c.memory, c.network}) {
    if (w == 0) continue;
    room += w + (shown > 0 ? 1 : 0);
    ++shown;
  }
  // UPTIME and SPACES must be added to the room before the next line clears them. At m = 80 the
  // metrics are 4 cells each, 14 with their blanks; 8 and 7 more make 29.
  room += (c.uptime > 0 ? c.uptime + 1 : 0) + (c.spaces > 0 ? c.spaces + 1 : 0);
  c.uptime = c.spaces = 0;
  c.cpu = c.memory = c.network = 0;
  // Three columns need 3 * 8 + 2 = 26 cells, two need 17 and one needs 8. The 29 cells from m = 80
  // give 9 to each metric plus two blanks. Below 8 no metric is shown, and UPTIME and SPACES stay
  // away too.
  if (room >= 3 * kMetricReadable + 2) {
    c.cpu = c.memory = (room - 2) / 3;
    c.network = room - 2 - 2 * c.cpu;
  } else if (room >= 2 * kMetricReadable + 1) {
    c.cpu = (room - 1) / 2;
    c.memory = room - 1 - c.cpu;
  } else if (room >= kMetricReadable) {
    c.cpu = room;
  }
  return c;
}

}  // namespace

Columns list_columns(std::size_t m, std::size_t name_cells) {
  const Columns natural = readable_metrics(column_widths(m));
  // The longest name sets how much is kept for COMPUTER, up to kNameKept, so one very long name
  // cannot push the other columns out.
  const std::size_t keep = std::min(name_cells, kNameKept);
  std::vector<view_contract::TableColumn> columns;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    std::size_t width = natural.*kColumns[i];
    // Raising the name column can make the natural widths add up to more than `m`; fit_table below
    // settles the final widths.
    if (static_cast<int>(i) == kComputer) width = std::max(width, keep);
    if (width > 0) columns.push_back({static_cast<int>(i), width});
  }
  // The gutter is the same kLead that the header and each row put before their first cell, and the
  // gap of 1 is the blank that push_table_cells adds. These have to stay equal for the fitted
  // widths to match what is drawn.
  const view_contract::TableNarrowing rules{.gutter = kLead,
                                            .gap = 1,
                                            .drop = {kUptime, kSpaces, kNet, kAccess, kType, kStatus},
                                            .identifying = {{kComputer, keep}},
                                            .grow = {kComputer},
                                            .shed = {kNetwork, kMemory, kCpu},
                                            .readable = kMetricReadable};
  const auto shown = view_contract::fit_table(std::move(columns), m, rules);
  Columns c;
  // Every field is overwritten here, so no default width of Columns survives from the construction
  // above.
  for (std::size_t i = 0; i < kColumns.size(); ++i) c.*kColumns[i] = view_contract::shown_width(shown, static_cast<int>(i));
  return c;
}

// Has to equal the number of lines machine_panel_lines returns: 12, plus the ABOUT line when there
// is a summary. Scrolling relies on this count before the panel is built, so a line added there
// must be counted here.
std::size_t machine_panel_height(const ComputerRow& row) { return row.summary.empty() ? 12 : 13; }

// Builds the panel from the row and its samples. `series` may be null, in which case the sizes
// show dashes and the LIVE line says it is waiting.
std::vector<Line> machine_panel_lines(const ComputerRow& row, const MetricSeries* series, std::size_t width,
                                      bool selected, Clock::time_point now) {
  const std::optional<Color> bg = selected ? std::optional<Color>(pal::kPanelSelected) : std::nullopt;
  std::vector<Line> lines;
  const std::string title = row.name.empty() || row.name == row.id ? "MACHINE DETAILS" : fmt::format("MACHINE · {}", row.name);
  lines.push_back(box_rule(width, bg, "╭", "╮", title));
  lines.push_back(box_line(width, bg,
                           {piece(" ID ", pal::kMuted), piece(or_dash(row.shortname.empty() ? row.id : row.shortname), Color::White),
                            piece("   TYPE ", pal::kMuted), piece(or_dash(row.computer_type), pal::kText),
                            piece("   ACCESS ", pal::kMuted), piece(access_text(row), access_color(row)),
                            piece("   VISIBILITY ", pal::kMuted),
                            row.is_public ? piece("public", pal::kCyan) : piece("private", pal::kMuted)}));
  std::vector<Span> tags{piece(" TAGS ", pal::kMuted)};
  if (row.tags.empty()) tags.push_back(piece("—", pal::kMuted));
  for (const auto& tag : row.tags) tags.push_back(piece(fmt::format(" {} ", tag), pal::kText));
  lines.push_back(box_line(width, bg, std::move(tags)));
  lines.push_back(box_line(width, bg,
                           {piece(" IMAGE ", pal::kMuted), piece(or_dash(row.image_ref), pal::kText),
                            piece("   UPDATED ", pal::kMuted), piece(or_dash(row.updated), pal::kMuted)}));
  // Only a recognised on or off gets a colour of its own; other network text is shown as it is,
  // muted.
  const Color net_colour = parse_network_egress(row.network) == Egress::On    ? pal::kSuccess
                           : parse_network_egress(row.network) == Egress::Off ? pal::kWarning
                                                                              : pal::kMuted;
  lines.push_back(box_line(width, bg,
                           {piece(" CONFIG ", pal::kMuted), piece(cores_text(row.cpu), pal::kAccent),
                            piece(" CPU   ", pal::kMuted, false), piece(or_dash(row.memory), pal::kMemory),
                            piece(" memory  ", pal::kMuted, false), piece(or_dash(row.disk), pal::kText),
                            piece(" disk   NETWORK ", pal::kMuted, false), piece(or_dash(row.network), net_colour)}));
  const auto* capacity = series && series->capacity ? &*series->capacity : nullptr;
  const auto bytes_or_dash = [](std::optional<double> v) { return v ? format_bytes(*v, false) : std::string("—"); };
  lines.push_back(box_line(width, bg,
                           {piece(" CAPACITY ", pal::kMuted), piece(cores_text(capacity ? capacity->cores : std::nullopt), pal::kAccent),
                            piece(" CPU   ", pal::kMuted, false),
                            piece(bytes_or_dash(capacity ? capacity->memory_bytes : std::nullopt), pal::kMemory),
                            piece(" memory  ", pal::kMuted, false),
                            piece(bytes_or_dash(capacity ? capacity->disk_bytes : std::nullopt), pal::kText),
                            piece(" disk", pal::kMuted, false)}));
  // The 21 cells are two borders, a label of 10 and a value of 9, so a trend line fills the box
  // exactly: width 80 leaves 57 cells for the sparkline.
  const std::size_t trend = sub(width >= 8 ? width - 2 : width, 21);
  const std::size_t samples = series ? series->samples.size() : 0;
  // The title covers no more samples than the trend has cells, so older history does not lengthen
  // the stated span. Two samples are needed for a span, which also makes back() valid.
  const std::size_t n = std::min(trend, samples);
  const std::string covered = n >= 2 ? fmt::format("LIVE TRENDS · {}", trend_span(n, series->samples.back().interval_ms))
                                     : std::string("LIVE TRENDS · WARMING UP");
  lines.push_back(box_rule(width, bg, "├", "┤", covered));
  // An empty series takes the place of a null one, so the code below needs no null checks. It must
  // outlive the reference `s`.
  const MetricSeries empty;
  const MetricSeries& s = series ? *series : empty;
  const SampleTiming timing = series_timing(s, now);
  // The cap is applied while the count is still 64 bits wide, so a very long silence cannot be cut
  // off by the cast.
  const auto elapsed = static_cast<std::size_t>(std::min<std::uint64_t>(timing.elapsed_intervals, kMaxGapRun));
  const Series cpu = timed_series(s, timing, cpu_value);
  const Series memory = timed_series(s, timing, memory_value);
  const Series network = timed_series(s, timing, network_value);
  const auto newest_cpu = current_value(cpu, elapsed);
  const auto newest_memory = current_value(memory, elapsed);
  const auto newest_network = current_value(network, elapsed);
  lines.push_back(box_line(width, bg,
                           {piece(common::ui::pad_cells(" CPU", 10), pal::kAccent), piece(sparkline(cpu, trend), pal::kAccent, false),
                            piece(fit_right(format_percent(newest_cpu), 9), pal::kAccent)}));
  lines.push_back(box_line(width, bg,
                           {piece(common::ui::pad_cells(" MEMORY", 10), pal::kMemory), piece(sparkline(memory, trend), pal::kMemory, false),
                            piece(fit_right(newest_memory ? format_bytes(*newest_memory, false) : "—", 9), pal::kMemory)}));
  lines.push_back(box_line(width, bg,
                           {piece(common::ui::pad_cells(" NETWORK", 10), pal::kCyan), piece(sparkline(network, trend), pal::kCyan, false),
                            piece(fit_right(newest_network ? format_bytes(*newest_network, true) : "—", 9), pal::kCyan)}));
  const std::string stream = s.stream_id ? truncate_middle(*s.stream_id, 24) : std::string("—");
  if (s.samples.empty()) {
    lines.push_back(box_line(width, bg,
                             {piece(" LIVE ", pal::kWarning), piece(stream, pal::kText),
                              Span("   waiting for the first performance sample", pal::fg(pal::kMuted).italic())}));
  } else if (const auto timing = series_timing(s, now); row.running && timing.stale_age) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(*timing.stale_age).count();
    lines.push_back(box_line(width, bg,
                             {piece(" DELAYED ", pal::kWarning), piece(fmt::format("last sample {}s ago", age), pal::kWarning),
                              piece("   STREAM ", pal::kMuted), piece(stream, pal::kMuted)}));
  } else {
    // The empty case was handled above, so there is a last sample to read.
    const auto& last = s.samples.back();
    const auto rate = [](std::optional<double> v) { return v ? format_bytes(*v, true) : std::string("—"); };
    lines.push_back(box_line(width, bg,
                             {piece(" LIVE ", pal::kSuccess), piece(stream, pal::kText), piece("   RX ", pal::kMuted),
                              piece(rate(last.network_rx_bytes_per_second), pal::kCyan), piece("   TX ", pal::kMuted),
                              piece(rate(last.network_tx_bytes_per_second), pal::kCyan), piece("   SAMPLE ", pal::kMuted),
                              piece(truncate_middle(last.sampled_at, 24), pal::kMuted)}));
  }
  if (!row.summary.empty()) {
    lines.push_back(box_line(width, bg, {piece(" ABOUT ", pal::kMuted), piece(row.summary, pal::kText)}));
  }
  lines.push_back(box_rule(width, bg, "╰", "╯", std::nullopt));
  return lines;
}

void render_list(tui::Buffer& buf, tui::Rect area, ComputersState& state, bool nested, Clock::time_point started,
                 Clock::time_point now) {
  // The detail page takes the whole area, and the list's scroll and viewport stay as they were.
  if (state.detail_key) {
    render_detail(buf, area, state, started, nested, now);
    return;
  }
  if (area.width == 0) return;
  const auto split = view_contract::split_header_body_footer(area, 1, nested ? 1 : 0);
  const std::size_t m = area.width;
  const auto visible = state.visible_indices();
  std::vector<std::string> keys;
  keys.reserve(visible.size());
  // With rows shown the width grows from zero to the longest name; with none it starts at
  // kNameKept, so the header still has a sensible name column.
  std::size_t name_cells = visible.empty() ? kNameKept : 0;
  for (std::size_t i : visible) {
    keys.push_back(row_key(state.rows()[i]));
    // The extra cell is for the "@" drawn before the key.
    name_cells = std::max(name_cells, 1 + common::ui::safe_cells(keys.back()));
  }
  const Columns c = list_columns(m, name_cells);
  {
    const Style style = pal::on(pal::kText, pal::kHeaderBg).bold();
    std::string header(kLead, ' ');
    Line cells;
    push_table_cells(cells,
                     {{c.computer, "COMPUTER", style},
                      {c.type, "TYPE", style},
                      {c.status, "STATUS", style},
                      {c.access, "ACCESS", style},
                      {c.uptime, "UPTIME", style, true},
                      {c.spaces, "SPACES", style, true},
                      {c.cpu, "CPU", style},
                      {c.memory, "MEMORY", style},
                      {c.network, "NETWORK", style},
                      {c.net, "NET", style}},
                     Span(" ", style));
    // The cells are joined into one string and padded to the full width, so the header background
    // also covers the lead and the space after the last column.
    for (const Span& span : cells.spans) header += span.content;
    tui::set_line(buf, area.x, area.y, Line(Span(common::ui::pad_cells(header, m), style)), m);
  }

  const tui::Rect body = split.body;
  const auto message_second = [&]() -> std::optional<view_contract::SecondLine> {
    // The window's footer shows the status under rows; with none, it stands under the message.
    if (state.status()) return view_contract::SecondLine{*state.status(), pal::fg(pal::kWarning)};
    return std::nullopt;
  };
  // The loading message appears only while there are no rows at all, so a refresh leaves the
  // current table standing.
  if (state.loading() && state.rows().empty()) {
    view_contract::render_loading(buf, body, "Loading accessible computers…", pal::fg(pal::kMuted), message_second());
    return;
  }
  if (visible.empty()) {
    view_contract::render_centered_message(
        buf, body, state.rows().empty() ? "No accessible computers were found" : "No computers match this search",
        pal::fg(pal::kMuted), message_second());
  } else {
    const auto& marked = state.model().marked;
    // Every row's values, scrolled out of view or not, so that all lines share value widths;
    // each row's line (and its panel) is built only when it reaches the screen. With the
    // newest-sample widths this took bench_computers_view's list frame (200 computers × 512
    // samples at 240×70, release, a loaded machine) from 10.0 to 1.4–2.0 ms median, and its
    // detail frame from 5.7 to 0.6–1.0 ms.
    struct Entry {
      const ComputerRow* row;
      std::string key;
      const MetricSeries* series;
      bool expanded;
      std::size_t height;
    };
    std::vector<Entry> entries;
    entries.reserve(visible.size());
    std::vector<MetricCells> texts;
    texts.reserve(visible.size());
    // A selection outside the visible rows leaves `first` 0 and `end` 1, which brings the scroll
    // back to the top.
    std::size_t total = 0, first = 0, end = 1;
    for (std::size_t pos = 0; pos < visible.size(); ++pos) {
      const ComputerRow& row = state.rows()[visible[pos]];
      // The key is moved out of `keys`, so from here on it has to be read from the entry. Entries
      // also point into the state's rows and metrics, which must not change until drawing ends.
      std::string key = std::move(keys[pos]);
      const auto it = state.metrics.find(key);
      const MetricSeries* series = it == state.metrics.end() ? nullptr : &it->second;
      const bool expanded = state.model().is_expanded(key);
      // The scroll offset counts screen lines, not computers, so an expanded entry counts as 13 or
      // 14.
      const std::size_t height = 1 + (expanded ? machine_panel_height(row) : 0);
      texts.push_back(metric_texts(series, now));
      if (pos == state.model().selected) {
        first = total;
        end = total + height;
      }
      total += height;
      entries.push_back(Entry{&row, std::move(key), series, expanded, height});
    }
    const MetricTextWidths widths = metric_text_widths(texts);
    const std::size_t h = body.height;
    state.model().viewport = std::max<std::size_t>(1, h);
    std::size_t o = state.model().scroll;
    if (first >= o && end > o + h) o = sub(end, h);
    if (first < o) o = first;
    // Keeps the last page full after rows disappear or panels close; a list shorter than the body
    // goes to 0.
    o = std::min(o, sub(total, h));
    state.model().scroll = o;

    std::size_t top = 0;  // the first line of the entry at `pos`
    // The step is in the loop header, so the `continue` below still advances `top`. The height is
    // added before `pos` moves on, and the loop ends at the first entry below the screen.
    for (std::size_t pos = 0; pos < entries.size() && top < o + h; top += entries[pos].height, ++pos) {
      if (top + entries[pos].height <= o) continue;
      const Entry& entry = entries[pos];
      const ComputerRow& row = *entry.row;
      const bool selected = pos == state.model().selected;
      const bool is_marked = marked.contains(entry.key);
      // A row that is both marked and under the cursor gets a colour of its own, so neither state
      // hides the other.
      const std::optional<Color> bg = selected && is_marked ? std::optional<Color>(pal::kMarkedCursorBg)
                                      : selected            ? std::optional<Color>(pal::kCursorBg)
                                      : is_marked           ? std::optional<Color>(pal::kMarkedBg)
                                                            : std::nullopt;
      const MetricSeries* series = entry.series;
      const auto info_it = state.live_info.find(entry.key);
      const ComputerLiveInfo* info = info_it == state.live_info.end() ? nullptr : &info_it->second;
      // The texts were made for the widths above; only the trends are walked here.
      const MetricCells cells = metric_cells(series, now, std::move(texts[pos]));
      const std::string type = type_label(row.computer_type);
      const NetworkState net = network_state(row, info, series);
      const Span blank(" ", on_bg(Style{}, bg));
      Line line;
      // This and the next four spans are one cell each and together fill kLead; the header leaves
      // the same number of blanks.
      line.push(Span(entry.expanded ? "▾" : "▸", on_bg(pal::bold(pal::kBorder), bg)));
      line.push(blank);
      line.push(Span(has_tag(row, "fav") ? "*" : " ", on_bg(pal::bold(pal::kWarning), bg)));
      line.push(Span(has_tag(row, "like") ? "+" : " ", on_bg(pal::bold(pal::kAccent), bg)));
      line.push(blank);
      const std::string spaces = info && info->mounted_spaces ? std::to_string(*info->mounted_spaces) : "—";
      // The network state is passed along with the value, and the call returns both text and
      // colour, as this cell's colour is not fixed like those of CPU and MEMORY.
      const auto [network_text, network_colour] = network_cell_text(cells.network, c.network, widths.network, net);
      const auto style = [&](Style s) { return on_bg(s, bg); };
      push_table_cells(
          line,
          {{c.computer, "@" + entry.key, style(pal::bold(Color::White))},
           {c.type, type, style(pal::bold(type_color(type)))},
           {c.status, row.dirty ? row.status + "*" : row.status, style(pal::fg(status_color(row.status)))},
           {c.access, access_text(row), style(pal::fg(access_color(row)))},
           {c.uptime, format_uptime(uptime_now(row, info, now)), style(pal::fg(pal::kText)), true},
           {c.spaces, spaces, style(pal::fg(pal::kMuted)), true},
           {c.cpu, metric_cell_text(cells.cpu, c.cpu, widths.cpu), style(pal::fg(pal::kAccent)), false, true},
           {c.memory, metric_cell_text(cells.memory, c.memory, widths.memory), style(pal::fg(pal::kMemory)), false,
            true},
           {c.network, network_text, style(pal::fg(network_colour)), false, true},
           {c.net, net == NetworkState::On ? "ON" : net == NetworkState::Off ? "OFF" : "—",
            style(pal::bold(net == NetworkState::On ? pal::kSuccess : pal::kMuted))}},
          blank);
      std::vector<Line> lines;
      lines.push_back(std::move(line));
      if (entry.expanded) {
        auto panel = machine_panel_lines(row, series, m, selected, now);
        lines.insert(lines.end(), std::make_move_iterator(panel.begin()), std::make_move_iterator(panel.end()));
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (top + i < o || top + i >= o + h) continue;
        tui::set_line(buf, body.x, static_cast<std::uint16_t>(body.y + (top + i - o)), lines[i], body.width);
      }
    }
  }
  if (nested && split.footer.height > 0) {
    // The status goes before the search text here. With no visible rows it already stands under
    // the centred message, so the footer is left to the search.
    if (!visible.empty() && state.status()) {
      tui::set_line(buf, split.footer.x, split.footer.y,
                    Line(Span(common::ui::pad_cells(*state.status(), split.footer.width), pal::fg(pal::kWarning))),
                    split.footer.width);
    } else if (auto spans = domain::search::title_spans(state.model().search, visible.size(), state.rows().size(), pal::kAccent)) {
      tui::set_line(buf, split.footer.x, split.footer.y, *spans, split.footer.width);
    }
  }
}

}  // namespace kavro::apps::computers::draw
