/*
 * Draws one computer's details into a terminal buffer: a title, either on its own row or in a
 * frame, then a stack of sections. render_detail picks the row, finds its metrics and live info by
 * row key, and has split_content share out the height; a section given no rows is not drawn. The
 * summary is painted in two passes, text lines first and the value block to their right. Both
 * passes ask value_block_x where the block starts, so they must be given the same section. Nothing
 * is kept between calls.
 */
#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "view_contract/layout.hpp"
#include "apps/computers/detail.hpp"
#include "apps/computers/draw.hpp"
#include "apps/computers/metric_cells.hpp"
#include "view_contract/palette.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "common/ui/text.hpp"

namespace kavro::apps::computers::draw {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
using tui::Color;
using tui::Line;
using tui::Span;

// Picks the badge by precedence: a refresh hides the connection state, and a connection that is
// not live hides the age of the data. DELAYED is thus shown only for a running computer on a live
// connection whose series is stale.
Span live_badge(const ComputersState& state, const ComputerRow& row, const MetricSeries* series,
                Clock::time_point started, Clock::time_point now, bool refreshing) {
  // A start time later than now would give a negative count, which the unsigned cast would turn
  // into a huge one, so it becomes 0.
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  const std::string_view spinner = view_contract::spinner_frame(since_start > 0 ? static_cast<std::uint64_t>(since_start) : 0);
  if (refreshing) {
    return Span(fmt::format("{} REFRESH ", spinner), pal::fg(pal::kAccent));
  }
  switch (state.live_state) {
    case LiveState::Connecting: return Span(fmt::format("{} CONNECTING ", spinner), pal::fg(pal::kWarning));
    case LiveState::Reconnecting: return Span(fmt::format("{} RECONNECTING ", spinner), pal::fg(pal::kWarning));
    case LiveState::Unavailable: return Span("! UNAVAILABLE ", pal::fg(Color::Red));
    case LiveState::Live: break;
  }
  if (row.running && series && series_timing(*series, now).stale_age) return Span("◌ DELAYED ", pal::fg(pal::kWarning));
  return Span("● LIVE ", pal::fg(pal::kSuccess));
}

struct Sections {
  tui::Rect summary, trends, network, timeline, message;
};

// Shares the height out by priority: the summary takes up to 3 rows, the message 1 if there are at
// least 4, the timeline up to 5, and the panels the rest. Height 20 with a message gives summary
// 3, trends 6, network 5, timeline 5, message 1. Height 10 without one first leaves 2 rows for
// panels, so the timeline drops to 4 and the trends get 3.
Sections split_content(tui::Rect content, bool with_message) {
  const std::uint16_t h = content.height;
  const std::uint16_t s = std::min<std::uint16_t>(h, 3);
  const std::uint16_t m = with_message && h >= 4 ? 1 : 0;
  const auto rest = static_cast<std::uint16_t>(h - s - m);
  std::uint16_t t = std::min<std::uint16_t>(rest, 5);
  std::uint16_t r = static_cast<std::uint16_t>(rest - t);
  // A panel is a box: two borders and a line between them at least. Rather than boxes
  // that are only a bottom border, the timeline gives rows for one, or no box is drawn;
  // and the trends keep the rows the network box could not use.
  constexpr std::uint16_t kBox = 3;
  if (r > 0 && r < kBox) {
    t = rest >= kBox ? static_cast<std::uint16_t>(rest - kBox) : rest;
    r = static_cast<std::uint16_t>(rest - t);
  }
  // The network box appears only when both boxes can have 3 rows. An odd row goes to the trends:
  // 11 splits into 6 and 5.
  const bool two_boxes = r >= 2 * kBox;
  const auto trends = static_cast<std::uint16_t>(two_boxes ? (r + 1) / 2 : r);
  const auto network = static_cast<std::uint16_t>(two_boxes ? r / 2 : 0);
  Sections out;
  std::uint16_t y = content.y;
  // Each call starts where the last one ended, so the order of the calls below is the order on
  // screen.
  const auto take = [&](std::uint16_t n) {
    const tui::Rect rect{content.x, y, content.width, n};
    y = static_cast<std::uint16_t>(y + n);
    return rect;
  };
  out.summary = take(s);
  out.trends = take(trends);
  out.network = take(network);
  out.timeline = take(t);
  out.message = take(m);
  return out;
}

// The line at most `room` cells wide, its last cell "…" when it had to be cut.
Line cut_line(Line line, std::size_t room) {
  std::size_t total = 0;
  for (const Span& span : line.spans) total += platform::text::cells(span.content);
  if (total <= room) return line;
  Line out;
  std::size_t used = 0;
  // One cell is held back for the ellipsis. With room 10 and spans of 6 and 8 cells, keep is 9 and
  // the second span is cut to 4 cells, its own ellipsis included, which fills the 10.
  const std::size_t keep = room == 0 ? 0 : room - 1;
  for (Span& span : line.spans) {
    if (used >= keep) break;
    const std::size_t cells = platform::text::cells(span.content);
    if (used + cells > keep) {
      std::string part = common::ui::cut_to_cells(span.content, keep - used + 1);
      // cut_to_cells ends its cut text in "…" itself.
      out.push(Span(std::move(part), span.style));
      return out;
    }
    used += cells;
    out.push(std::move(span));
  }
  // Reached when whole spans fill keep exactly, or when room is 0 or 1, so no span was cut and the
  // ellipsis is still owed.
  if (room > 0) out.push(Span("…", pal::fg(pal::kMuted)));
  return out;
}

std::string upper_status(const ComputerRow& row) {
  std::string status = platform::text::to_ascii_upper(row.status);
  return row.dirty ? fmt::format("{} · REBOOT PENDING", status) : status;
}

// Where the value block starts in the summary section, when it is drawn at all.
std::optional<std::size_t> value_block_x(tui::Rect section) {
  const std::size_t w = section.width;
  const Columns c = column_widths(w);
  const std::size_t room = c.cpu + c.memory + c.network;
  const std::size_t x = 21 + c.computer + c.status + c.uptime + c.spaces;
  // Three rows are required because render_value_block writes its header, values and status
  // without checking the height. The test on x also keeps the block's width, w - x, from being
  // zero or wrapping around.
  if (x >= w || room < 6 || section.height < 3) return std::nullopt;
  return x;
}

// A width of 0 means the column is left out, label and value alike.
struct ValueColumns {
  std::size_t cpu = 0, memory = 0, network = 0, net = 0;
};

// The value block's columns in `width` cells: the list's widths where every value and
// label fits in them; else the most values that fit whole (NET left out first, then
// NETWORK, then MEMORY), sharing the room that is left.
ValueColumns value_columns(const Columns& c, const MetricTextWidths& widths, std::size_t width) {
  // A column is never narrower than its label: 3 cells for CPU, 6 for MEMORY, 7 for NETWORK.
  const std::size_t need[3] = {std::max<std::size_t>(3, widths.cpu), std::max<std::size_t>(6, widths.memory),
                               std::max<std::size_t>(7, widths.network)};
  // The two threes are the NET column and the single spaces between the four columns.
  if (c.cpu >= need[0] && c.memory >= need[1] && c.network >= need[2] && c.cpu + c.memory + c.network + 3 + 3 <= width) {
    return {c.cpu, c.memory, c.network, 3};
  }
  for (std::size_t metrics = 3; metrics > 0; --metrics) {
    for (const bool net : {true, false}) {
      if (net && metrics < 3) continue;
      // One space between neighbouring metrics; NET adds 4, its 3 cells and a space.
      std::size_t total = (metrics - 1) + (net ? 4 : 0);
      for (std::size_t i = 0; i < metrics; ++i) total += need[i];
      if (total > width) continue;
      std::size_t shown[3] = {0, 0, 0};
      const std::size_t extra = width - total;
      // Spare cells are split evenly and CPU takes the remainder. Needs of 5, 8 and 9 with NET
      // total 28, so a width of 33 has 5 to spare and gives 8, 9 and 10.
      for (std::size_t i = 0; i < metrics; ++i) shown[i] = need[i] + extra / metrics + (i == 0 ? extra % metrics : 0);
      return {shown[0], shown[1], shown[2], net ? 3u : 0u};
    }
  }
  // Not even CPU fits: all widths are 0 and the header and value rows stay empty.
  return {};
}

// The computer's value columns and status line, where the list puts its CPU column.
void render_value_block(tui::Buffer& buf, tui::Rect section, const ComputerRow& row, const MetricCells& cells,
                        const MetricTextWidths& widths, NetworkState net, const ComputerLiveInfo* info,
                        Clock::time_point now) {
  const std::size_t w = section.width;
  const Columns c = column_widths(w);
  const auto at = value_block_x(section);
  if (!at) return;
  const std::size_t x = *at;
  const auto left = static_cast<std::uint16_t>(section.x + x);
  const std::size_t width = w - x;
  // Clears the block to the section's right edge first, as the lines drawn over it can be shorter
  // than its width.
  for (std::uint16_t i = 0; i < 3; ++i) {
    buf.set_stringn(left, static_cast<std::uint16_t>(section.y + i), std::string(width, ' '), width, tui::Style{});
  }

  // Whole values or none: NET goes first, then NETWORK, then MEMORY, before any value or
  // its label would be cut.
  const ValueColumns v = value_columns(c, widths, width);
  Line header;
  Line values;
  // Label and value are padded to the same width and get their separating space together, which
  // keeps the two rows aligned.
  auto add = [&](std::string_view label, std::size_t w, std::string text, Color colour, bool bold) {
    if (w == 0) return;
    if (!header.spans.empty()) {
      header.push(Span(" "));
      values.push(Span(" "));
    }
    header.push(Span(common::ui::pad_cells(label, w), pal::bold(pal::kText)));
    values.push(Span(common::ui::pad_cells(text, w), bold ? pal::bold(colour) : pal::fg(colour)));
  };
  add("CPU", v.cpu, metric_cell_text(cells.cpu, v.cpu, widths.cpu), pal::kAccent, false);
  add("MEMORY", v.memory, metric_cell_text(cells.memory, v.memory, widths.memory), pal::kMemory, false);
  const auto [network_text, network_colour] = network_cell_text(cells.network, v.network, widths.network, net);
  add("NETWORK", v.network, network_text, network_colour, false);
  // An unknown state shows a dash and shares the muted colour with OFF.
  add("NET", v.net, net == NetworkState::On ? "ON" : net == NetworkState::Off ? "OFF" : "—",
      net == NetworkState::On ? pal::kSuccess : pal::kMuted, true);
  tui::set_line(buf, left, section.y, header, width);
  tui::set_line(buf, left, static_cast<std::uint16_t>(section.y + 1), values, width);

  // The status line keeps whole items too, the state first.
  const std::string type = type_label(row.computer_type);
  // The order here is also the order of importance: when space runs out, items are lost from the
  // end.
  std::vector<std::vector<Span>> items;
  items.push_back({Span("STATUS ", pal::bold(pal::kMuted)), Span(upper_status(row), pal::bold(status_color(row.status)))});
  items.push_back({Span(type, pal::bold(type_color(type)))});
  items.push_back({Span(access_text(row), pal::fg(pal::kSuccess))});
  items.push_back({Span("UP ", pal::bold(pal::kMuted)), Span(format_uptime(uptime_now(row, info, now)), pal::fg(Color::White))});
  Line status;
  std::size_t used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t item_cells = 0;
    for (const Span& span : items[i]) item_cells += platform::text::cells(span.content);
    // The cells taken by the separator pushed below.
    const std::size_t gap = i == 0 ? 0 : 5;
    if (used + gap + item_cells > width) {
      // The state itself is cut rather than left out: it is what the line is for.
      if (i == 0) status = cut_line(Line(std::move(items[0])), width);
      // Later items are not tried even if they are shorter, so no gap appears in the sequence.
      break;
    }
    if (i > 0) status.push(Span("  ·  ", pal::fg(pal::kBorder)));
    for (Span& span : items[i]) status.push(std::move(span));
    used += gap + item_cells;
  }
  tui::set_line(buf, left, static_cast<std::uint16_t>(section.y + 2), status, width);
}

void render_summary(tui::Buffer& buf, tui::Rect section, const ComputerRow& row, const MetricSeries* series,
                    const ComputerLiveInfo* info) {
  const auto* capacity = series && series->capacity ? &*series->capacity : nullptr;
  // A missing figure becomes a dash, which keeps it distinct from a real value of 0.
  const auto bytes_or_dash = [](std::optional<double> v) { return v ? format_bytes(*v, false) : std::string("—"); };
  const auto or_dash = [](const std::string& v) { return v.empty() ? std::string("—") : v; };
  Line lines[3];
  lines[0] = capacity_line("CONFIG", cores_text(row.cpu), or_dash(row.memory), or_dash(row.disk));
  lines[1] = capacity_line("CAPACITY", cores_text(capacity ? capacity->cores : std::nullopt),
                           bytes_or_dash(capacity ? capacity->memory_bytes : std::nullopt),
                           bytes_or_dash(capacity ? capacity->disk_bytes : std::nullopt));
  lines[2].push(Span(" SPACES ", pal::bold(pal::kMuted)));
  lines[2].push(Span(info && info->mounted_spaces ? std::to_string(*info->mounted_spaces) : std::string("—"),
                     pal::fg(Color::White)));
  lines[2].push(Span("   IMAGE ", pal::bold(pal::kMuted)));
  lines[2].push(Span(or_dash(row.image_ref), pal::fg(pal::kText)));
  lines[2].push(Span("   SAMPLE ", pal::bold(pal::kMuted)));
  lines[2].push(Span(series && !series->samples.empty() ? truncate_middle(series->samples.back().sampled_at, 24)
                                                        : std::string("waiting for telemetry"),
                     pal::fg(pal::kMuted)));
  // Beside the value block the lines end two cells before it, cut with "…": a value never
  // runs into the block's first word.
  std::size_t room = section.width;
  // A block at column 60 leaves 58 cells for the text. Without a block the lines may use the whole
  // width.
  if (const auto x = value_block_x(section)) room = *x >= 2 ? *x - 2 : 0;
  for (std::uint16_t i = 0; i < 3 && i < section.height; ++i) {
    tui::set_line(buf, section.x, static_cast<std::uint16_t>(section.y + i), cut_line(std::move(lines[i]), room), room);
  }
}

// Looks a key up without inserting it. The pointer leads into the map itself, so it must not
// outlive a change that removes the entry.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void render_detail(tui::Buffer& buf, tui::Rect area, const ComputersState& state, Clock::time_point started,
                   bool nested, Clock::time_point now, bool refreshing) {
  // Falls back to the selected row when no detail key is set or its row is not found.
  const ComputerRow* row = state.detail_key ? state.row(*state.detail_key) : nullptr;
  if (!row) row = state.selected_row();
  if (!row || area.width == 0 || area.height == 0) return;
  const std::string key = row_key(*row);
  const MetricSeries* series = find_in(state.metrics, key);
  const ComputerLiveInfo* info = find_in(state.live_info, key);

  // The value columns are as wide as the list's, which sizes them over every visible row.
  std::vector<MetricCells> visible_cells;
  for (const std::size_t index : state.visible_indices()) {
    visible_cells.push_back(metric_texts(find_in(state.metrics, row_key(state.rows()[index])), now));
  }
  const MetricTextWidths widths = metric_text_widths(visible_cells);

  Line title;
  title.push(Span(" COMPUTER ", pal::bold(pal::kBorder)));
  title.push(Span(fmt::format("@{}  ", key), pal::fg(Color::White)));
  title.push(live_badge(state, *row, series, started, now, refreshing));

  tui::Rect content;
  // The nested form has no border and spends its first row on the title, so a single row shows the
  // title alone. Otherwise the title sits in the frame.
  if (nested) {
    tui::set_line(buf, area.x, area.y, title, area.width);
    if (area.height <= 1) return;
    content = tui::Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width,
                        static_cast<std::uint16_t>(area.height - 1)};
  } else {
    tui::Block block = tui::Block::bordered();
    block.border_style = pal::fg(pal::kBorder);
    block.title(std::move(title));
    content = tui::inner(block, area);
    tui::render(block, area, buf);
  }
  if (content.width == 0 || content.height == 0) return;

  const Sections sections = split_content(content, nested && state.status());
  const SampleTiming timing = series ? series_timing(*series, now) : SampleTiming{};
  if (sections.summary.height > 0) {
    // The summary goes first because the value block clears its own area before drawing.
    render_summary(buf, sections.summary, *row, series, info);
    render_value_block(buf, sections.summary, *row, metric_cells(series, now), widths,
                       network_state(*row, info, series), info, now);
  }
  if (sections.trends.height > 0) render_metric_panels(buf, sections.trends, series, timing);
  if (sections.network.height > 0) render_network_panel(buf, sections.network, series, timing);
  if (sections.timeline.height > 0) {
    render_machine_timeline(buf, sections.timeline, *row, series, info, state.live_state, now);
  }
  // split_content gives this section a row only when nested is set and a status exists, so the
  // status can be dereferenced here.
  if (sections.message.height > 0) {
    tui::set_line(buf, sections.message.x, sections.message.y,
                  Line(Span(common::ui::pad_cells(*state.status(), sections.message.width), pal::fg(pal::kWarning))),
                  sections.message.width);
  }
}

}  // namespace kavro::apps::computers::draw
