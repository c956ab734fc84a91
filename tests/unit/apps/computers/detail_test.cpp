/*
 * Draws the machine timeline, the trend and network panels and the whole detail page into buffers,
 * then checks their text and colours by row and column. Small helpers build computer rows and
 * sample histories whose newest sample arrived at the fixed time t0; the time of drawing is passed
 * in as t0 plus an age, so no result depends on the real clock. The panels take a timing worked
 * out by series_timing, while the timeline and the page take the time itself. The page tests go
 * through a state holding two computers, so choosing the row, sharing the height and picking the
 * badge are tested together.
 */
#include "apps/computers/detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "apps/computers/draw.hpp"
#include "apps/computers/sample_time.hpp"
#include "platform/text/utf8.hpp"
#include "support/screen.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers {
namespace {

using namespace std::chrono_literals;
namespace tui = platform::tui;
namespace pal = view_contract::palette;
using draw::Series;

using sample_time::t0;

// Builds a complete row, so a test changes just the fields it is about. The status text follows
// the running flag, which keeps the two from contradicting each other.
ComputerRow lab_computer(std::string id, bool running) {
  ComputerRow r;
  r.owner = "lab";
  r.id = std::move(id);
  r.name = r.id;
  r.running = running;
  r.status = running ? "online" : "offline";
  r.computer_type = "permanent";
  r.cpu = 4;
  r.memory = "8g";
  r.disk = "50g";
  r.network = "egress";
  r.updated = "2026-01-02";
  r.image_ref = "base:1";
  return r;
}

// One number feeds the metrics, and sent traffic is a hundredth of received, so the two cannot be
// mistaken for each other: 100 gives 100B/s received and 1.00B/s sent.
services::live::ComputerPerfSample sample(std::uint64_t sequence, double value, std::uint64_t interval_ms = 1000) {
  services::live::ComputerPerfSample s;
  s.sequence = sequence;
  s.interval_ms = interval_ms;
  s.cpu_percent = value;
  s.memory_current_bytes = value * 1024;
  s.network_rx_bytes_per_second = value;
  s.network_tx_bytes_per_second = value / 100;
  s.sampled_at = "2026-01-02T03:04:05Z";
  return s;
}

// Samples whose newest arrived at t0.
MetricSeries history(std::vector<double> values, std::uint64_t interval_ms = 1000) {
  MetricSeries series;
  // Sequence numbers start at 1 and rise with the position, so the last value given is the newest
  // sample.
  for (std::size_t i = 0; i < values.size(); ++i) series.samples.push_back(sample(i + 1, values[i], interval_ms));
  series.last_arrival = t0;
  return series;
}

// Column (in cells) of `needle` in a drawn row of narrow characters.
std::size_t column_of(const std::string& text, std::string_view needle) {
  // find counts bytes while a buffer is addressed by cells, and a border glyph takes three bytes.
  // The characters before the match are counted instead, and a missing text stays npos.
  const std::size_t at = text.find(needle);
  return at == std::string::npos ? std::string::npos : platform::text::char_count(text.substr(0, at));
}

tui::Color fg_at(const tui::Buffer& buf, std::size_t x, std::size_t y) {
  return buf.cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y))->fg;
}

// ---- Machine timeline ----

std::vector<std::string> timeline(const ComputerRow& r, const MetricSeries* series, const ComputerLiveInfo* info,
                                  LiveState live, Clock::time_point now, std::uint16_t height = 5,
                                  tui::Buffer* out = nullptr) {
  // With the default height of five, two rows are borders and three hold text: BOOTED in row 1,
  // TELEMETRY in row 2 and TAGS in row 3. The width of 110 leaves room for the texts searched for.
  tui::Buffer buf(tui::Rect{0, 0, 110, height});
  draw::render_machine_timeline(buf, buf.area(), r, series, info, live, now);
  if (out) *out = buf;
  return test::rows_of(buf);
}

// The link comes first: when it is not live, its own state is shown, whatever the age. On a live
// link a running computer is late depending on its interval: at 5000ms, 12s is 2.4 intervals and
// still flows, while 15s is three and counts as delayed. A stopped computer is not called late.
TEST(MachineTimeline, TelemetryStateFollowsTheLinkTheRowAndTheNewestSample) {
  struct Case {
    LiveState live;
    bool running;
    std::optional<std::uint64_t> interval_ms;  // none: no history
    std::chrono::milliseconds age;
    std::string state;
  };
  for (const Case& c : std::vector<Case>{
           {LiveState::Live, true, std::nullopt, 0ms, "WAITING"},
           {LiveState::Live, true, 500, 12s, "DELAYED · last sample 12s ago"},
           {LiveState::Live, true, 5000, 12s, "FLOWING"},
           {LiveState::Live, true, 5000, 15s, "DELAYED · last sample 15s ago"},
           {LiveState::Live, false, 500, 12s, "FLOWING"},
           {LiveState::Connecting, true, 500, 12s, "CONNECTING"},
           {LiveState::Reconnecting, true, 500, 0ms, "RECONNECTING"},
           {LiveState::Unavailable, true, 500, 0ms, "UNAVAILABLE"},
       }) {
    const ComputerRow r = lab_computer("node1", c.running);
    const MetricSeries series = history({10, 20}, c.interval_ms.value_or(1000));
    const auto rows = timeline(r, c.interval_ms ? &series : nullptr, nullptr, c.live, t0 + c.age);
    // The text around the state makes the match exact: "FLOWING" followed by an age, or a
    // different word ending, would fail.
    EXPECT_NE(rows[2].find(fmt::format(" TELEMETRY {}   SAMPLES", c.state)), std::string::npos) << rows[2];
  }
  const auto none = timeline(lab_computer("node1", true), nullptr, nullptr, LiveState::Live, t0);
  EXPECT_NE(none[2].find("SAMPLES 0   INTERVAL —   STREAM —"), std::string::npos) << none[2];
  tui::Buffer buf(tui::Rect{0, 0, 1, 1});
  const MetricSeries series = history({10});
  const auto rows = timeline(lab_computer("node1", true), &series, nullptr, LiveState::Unavailable, t0, 5, &buf);
  EXPECT_EQ(fg_at(buf, column_of(rows[2], "UNAVAILABLE"), 2), pal::kDanger);
  EXPECT_NE(rows[2].find("SAMPLES 1   INTERVAL 1000ms"), std::string::npos) << rows[2];
}

TEST(MachineTimeline, BootUptimeStreamAndTags) {
  ComputerRow r = lab_computer("node1", false);
  r.booted_at = "2026-01-01T00:00:00Z";
  r.tags = {"fav", " ", "fav", "wip"};
  ComputerLiveInfo info;
  info.uptime = 3600;
  // The reported 3600s were seen 20 minutes before the drawing, so 3600 + 1200 = 4800s are shown
  // as 1h 20m.
  info.observed_at = t0 - 20min;
  MetricSeries series = history({10});
  // The name has 40 characters; the line keeps the first 13 and the last 14 around the "…".
  series.stream_id = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const auto rows = timeline(r, &series, &info, LiveState::Live, t0);
  EXPECT_NE(rows[1].find(" BOOTED 2026-01-01T00:00:00Z   UPTIME 1h 20m   CONFIG UPDATED 2026-01-02"), std::string::npos)
      << "uptime counts on for a computer that is not running: " << rows[1];
  EXPECT_NE(rows[2].find("STREAM abcdefghijklm…0123456789ABCD"), std::string::npos) << rows[2];
  const std::string tags = rows[3];
  // Counting the letter works because "fav" holds the one small f of the row: neither the TAGS
  // label nor "wip" has any.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), 'f'), 1) << "a repeated tag is one chip: " << tags;
  EXPECT_NE(tags.find(" TAGS "), std::string::npos);
  EXPECT_NE(tags.find("wip"), std::string::npos);
  r.tags.clear();
  EXPECT_NE(timeline(r, nullptr, nullptr, LiveState::Live, t0)[3].find(" TAGS —"), std::string::npos);
  // The label is itself the first entry, so a size of one means that no chip was made for the
  // blank tags.
  EXPECT_EQ(draw::tag_chips({" ", ""}).size(), 1u) << "blank tags only: the label alone";
}

// Both borders stay while text lines go from the bottom: height 2 has no text, and height 4 keeps
// BOOTED and TELEMETRY but loses the tags. rfind with position 0 tests for a row that begins with
// the corner.
TEST(MachineTimeline, ShortAreasCutLinesAndKeepTheBox) {
  const ComputerRow r = lab_computer("node1", true);
  auto rows = timeline(r, nullptr, nullptr, LiveState::Live, t0, 2);
  EXPECT_NE(rows[0].find(" MACHINE TIMELINE "), std::string::npos);
  EXPECT_EQ(rows[1].rfind("└", 0), 0u) << rows[1];
  rows = timeline(r, nullptr, nullptr, LiveState::Live, t0, 4);
  EXPECT_NE(rows[1].find("BOOTED"), std::string::npos);
  EXPECT_NE(rows[2].find("TELEMETRY"), std::string::npos);
  EXPECT_EQ(rows[3].rfind("└", 0), 0u);
}

// ---- Trend panels ----

TEST(TrendPanels, MarkerColumnFollowsTheInsideWidth) {
  struct Case {
    std::uint16_t inside;
    std::optional<std::size_t> marker_column;  // of the panel's inside
  };
  const MetricSeries series = history({50, 50, 50});
  // From 16 inside columns on, the last eight belong to the marker: 16 - 8 = 8 and 20 - 8 = 12. At
  // 10 there is no marker at all.
  for (const Case& c : std::vector<Case>{{10, std::nullopt}, {16, 8}, {20, 12}}) {
    // Two panels stand side by side, so the buffer is twice one panel's inside plus its two
    // borders.
    const auto half = static_cast<std::uint16_t>(c.inside + 2);
    tui::Buffer buf(tui::Rect{0, 0, static_cast<std::uint16_t>(2 * half), 6});
    draw::render_metric_panels(buf, buf.area(), &series, series_timing(series, t0));
    const auto rows = test::rows_of(buf);
    if (!c.marker_column) {
      EXPECT_EQ(test::joined(rows).find("╴"), std::string::npos) << c.inside;
      continue;
    }
    // Equal values put the marker at frac 0.5: round(1.5) = row 2 of the 4 inside rows.
    EXPECT_EQ(column_of(rows[3], "╴ 50.0%"), 1 + *c.marker_column) << c.inside << "\n" << test::joined(rows);
    EXPECT_EQ(fg_at(buf, 1 + *c.marker_column, 3), pal::kAccent);
  }
}

// Without a history the titles keep their labels and show dashes, which tells missing values from
// a real 0.
TEST(TrendPanels, EmptyHistoryShowsDashesAndAnEmptyMarkerColumn) {
  tui::Buffer buf(tui::Rect{0, 0, 60, 6});
  draw::render_metric_panels(buf, buf.area(), nullptr, SampleTiming{});
  const auto rows = test::rows_of(buf);
  EXPECT_NE(rows[0].find(" CPU AVG —  PEAK — "), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(" MEMORY AVG —  PEAK — "), std::string::npos) << rows[0];
  EXPECT_EQ(test::joined(rows).find("╴"), std::string::npos);
}

TEST(TrendPanels, ChartRowsFadeFromTheLabelColourDown) {
  const MetricSeries series = history({1, 2, 3});
  struct Case {
    std::uint16_t inside_rows;
    std::size_t row;
    tui::Color colour;
  };
  // The fade runs in even steps from the top row to the last: blue falls by 29 from row 1 to row 2
  // (206 to 177) and by 58 over the next two rows (177 to 119, which is 0x77). A single row has
  // nothing to fade over and takes the top colour.
  for (const Case& c : std::vector<Case>{{5, 0, pal::kAccent},
                                         {5, 1, tui::Color::rgb(66, 143, 206)},
                                         {5, 2, tui::Color::rgb(54, 120, 177)},
                                         {5, 4, tui::Color::hex(0x1F4877)},
                                         {1, 0, pal::kAccent}}) {
    tui::Buffer buf(tui::Rect{0, 0, 44, static_cast<std::uint16_t>(c.inside_rows + 2)});
    draw::render_metric_panels(buf, buf.area(), &series, series_timing(series, t0));
    EXPECT_EQ(fg_at(buf, 1, 1 + c.row), c.colour) << c.inside_rows << " rows, row " << c.row;
  }
  tui::Buffer buf(tui::Rect{0, 0, 44, 7});
  draw::render_metric_panels(buf, buf.area(), &series, series_timing(series, t0));
  // The second panel starts at 44 / 2 = 22, so 23 is its first inside column; row 5 is the last of
  // the five inside rows.
  EXPECT_EQ(fg_at(buf, 23, 5), tui::Color::hex(0x183058)) << "the memory panel's dark end";
}

TEST(TrendPanels, TrailingIntervalsLeaveTheChartEndEmptyButKeepTheNewestValues) {
  const MetricSeries series = history({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  const SampleTiming timing = series_timing(series, t0 + 3500ms);
  // 3500ms at an interval of 1000ms are three whole intervals; the half is dropped. The checks
  // below need these gaps, hence the assertion.
  ASSERT_EQ(timing.elapsed_intervals, 3u);
  tui::Buffer buf(tui::Rect{0, 0, 44, 6});  // insides of 20: charts of 12, markers of 8
  draw::render_metric_panels(buf, buf.area(), &series, timing);
  const auto rows = test::rows_of(buf);
  // Column 0 is the border and the chart fills 1 to 12, so 12 is its newest end. It must be blank,
  // while the marker beside it still shows the last value received.
  for (std::uint16_t y = 1; y <= 4; ++y) EXPECT_EQ(buf.cell(12, y)->symbol, " ") << "row " << y;
  EXPECT_NE(test::joined(rows).find("╴ 100%"), std::string::npos) << test::joined(rows);
  tui::Buffer wide(tui::Rect{0, 0, 100, 6});
  draw::render_metric_panels(wide, wide.area(), &series, timing);
  // The ten values add up to 550, which gives 55.0%. If the three gaps counted as zeros, the
  // average would be 550 / 13, about 42%.
  EXPECT_NE(test::rows_of(wide)[0].find(" CPU AVG 55.0%  PEAK 100% "), std::string::npos) << "gaps are not values";

  tui::Buffer net(tui::Rect{0, 0, 60, 5});
  draw::render_network_panel(net, net.area(), &series, timing);
  const auto top = test::rows_of(net)[0];
  EXPECT_NE(top.find(" NETWORK RX ↑ 100B/s   TX ↓ 1.00B/s   PEAK 100B/s "), std::string::npos) << top;
}

TEST(NetworkPanel, HeightDecidesBetweenMirroredBarsAndOneSparkline) {
  const MetricSeries series = history({1000, 1000});
  struct Case {
    std::uint16_t inside_rows;
    std::optional<std::size_t> midline;
  };
  // The middle line sits at (rows - 1) / 2, rounded down, so with four rows the odd one goes to
  // the lower half. Two rows cannot hold a line with bars on both sides.
  for (const Case& c : std::vector<Case>{{2, std::nullopt}, {3, 1}, {4, 1}, {5, 2}}) {
    tui::Buffer buf(tui::Rect{0, 0, 12, static_cast<std::uint16_t>(c.inside_rows + 2)});
    draw::render_network_panel(buf, buf.area(), &series, series_timing(series, t0));
    const auto rows = test::rows_of(buf);
    std::string midline = "│";
    for (int i = 0; i < 10; ++i) midline += "─";
    midline += "│";
    for (std::size_t i = 0; i < c.inside_rows; ++i) {
      // An empty optional equals no index, so for two rows this demands that neither of them is
      // the middle line.
      EXPECT_EQ(rows[1 + i] == midline, c.midline == i) << c.inside_rows << " rows\n" << test::joined(rows);
    }
    if (!c.midline) {
      EXPECT_EQ(rows[1], "│········▅▅│") << "received plus sent, as one sparkline";
    } else {
      EXPECT_EQ(fg_at(buf, 1, 1 + *c.midline), tui::Color::hex(0x2C4766));
      // The first inside row carries the colour of received traffic and the last that of sent
      // traffic, with the middle line's own colour between them.
      EXPECT_EQ(fg_at(buf, 1, 1), tui::Color::hex(0x5BD3E8));
      EXPECT_EQ(fg_at(buf, 1, c.inside_rows), tui::Color::hex(0x518BE2));
    }
  }
  tui::Buffer empty(tui::Rect{0, 0, 60, 5});
  draw::render_network_panel(empty, empty.area(), nullptr, SampleTiming{});
  // Without samples the current rates read as zero, but the peak is a dash, since there was no
  // value to take it from.
  EXPECT_NE(test::rows_of(empty)[0].find("RX ↑ 0.00B/s   TX ↓ 0.00B/s   PEAK — "), std::string::npos);
}

// The scale is the logarithm of the largest value, so 1000 fills the cell. expm1 undoes log1p:
// half the scale is about 30.6, which fills two of the four dot rows, from the bottom for upward
// bars and from the top for downward ones. For 10 the share is 2.4 / 6.9, about 1.4 dot rows,
// drawn as one.
TEST(NetworkPanel, ColumnChartBarsShareOneLogScale) {
  const double scale = std::log1p(1000.0);
  struct Case {
    double value;
    bool upward;
    std::string cell;
  };
  for (const Case& c : std::vector<Case>{{1000, true, "⣿"},
                                         {1000, false, "⣿"},
                                         {std::expm1(scale / 2), true, "⣤"},
                                         {std::expm1(scale / 2), false, "⠛"},
                                         {10, true, "⣀"},
                                         {-5, true, " "}}) {
    // A braille cell is two dots wide, so two equal values fill one cell evenly.
    EXPECT_EQ(draw::braille_column_chart(Series{c.value, c.value}, 1, 1, c.upward, scale), std::vector<std::string>{c.cell})
        << c.value << (c.upward ? " up" : " down");
  }
  // A scale of zero, as when nothing was transferred, gives a blank cell instead of a division by
  // zero.
  EXPECT_EQ(draw::braille_column_chart(Series{5.0, 5.0}, 1, 1, true, 0.0), std::vector<std::string>{" "});
  EXPECT_TRUE(draw::braille_column_chart(Series{1.0}, 0, 1, true, scale).empty());
}

// ---- Detail page ----

struct Page {
  ComputersState state;
  view_contract::RefreshMark refresh;  // the window's, which the view reads for the page
  Page() {
    // One running and one stopped computer are installed, so a test can switch between them by
    // changing the detail key alone.
    state.install_rows({lab_computer("node1", true), lab_computer("node2", false)}, "ada", {}, t0);
    state.live_state = LiveState::Live;
    state.detail_key = "lab/node1";
  }
  // The two times are separate: the first ages the samples and the refresh mark, the second is the
  // start from which the spinner is turned.
  std::vector<std::string> draw(std::uint16_t w, std::uint16_t h, bool nested = false, Clock::time_point now = t0,
                                Clock::time_point started = t0) {
    tui::Buffer buf(tui::Rect{0, 0, w, h});
    draw::render_detail(buf, buf.area(), state, started, nested, now, refresh.shown(now));
    return test::rows_of(buf);
  }
};

// Returns the first match or nothing, so a section that is left out can be written as an empty
// optional in a table of cases.
std::optional<std::size_t> row_with(const std::vector<std::string>& rows, std::string_view text) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return i;
  }
  return std::nullopt;
}

TEST(ComputerDetail, SectionsShareTheHeight) {
  // Row 0 is the title and rows 1 to 3 the summary, so sections start at 4. At 20 rows the three
  // get five each, with the bottom border last; the 21st row goes to the trends. At 14 the network
  // panel is gone, and at 11 the timeline shrinks to three rows so that the trends keep a box of
  // three.
  struct Case {
    std::uint16_t height;
    bool nested;
    std::optional<std::size_t> trends, network, timeline;
  };
  // Too few rows for two boxes: the trends keep them all; too few for one: the timeline
  // gives what a box needs rather than leaving a bare bottom border.
  for (const Case& c : std::vector<Case>{{20, false, 4, 9, 14},
                                         {21, false, 4, 10, 15},
                                         {14, false, 4, std::nullopt, 8},
                                         {11, false, 4, std::nullopt, 7},
                                         {9, false, std::nullopt, std::nullopt, 4},
                                         {5, true, std::nullopt, std::nullopt, std::nullopt}}) {
    Page page;
    // The message is set in each case, so its absence from the pages that are not nested is a real
    // result.
    page.state.status() = "Saved";
    const auto rows = page.draw(100, c.height, c.nested);
    EXPECT_EQ(row_with(rows, " CPU AVG"), c.trends) << c.height << "\n" << test::joined(rows);
    EXPECT_EQ(row_with(rows, " NETWORK RX"), c.network) << c.height;
    EXPECT_EQ(row_with(rows, " MACHINE TIMELINE "), c.timeline) << c.height;
    EXPECT_EQ(row_with(rows, " CONFIG "), 1u);
    EXPECT_EQ(row_with(rows, "Saved"), c.nested ? std::optional<std::size_t>(4) : std::nullopt)
        << "the message line is the nested page's own";
  }
}

TEST(ComputerDetail, ValueBlockStartsWhereTheListsCpuColumnDoes) {
  struct Case {
    std::uint16_t section;
    std::string header;
  };
  for (const Case& c : std::vector<Case>{{100, "CPU       MEMORY    NETWORK    NET"}, {60, "CPU   MEMORY"}, {40, ""}}) {
    Page page;
    const auto rows = page.draw(static_cast<std::uint16_t>(c.section + 2), 20);
    if (c.header.empty()) {
      EXPECT_EQ(rows[1].find("NET"), std::string::npos) << rows[1];
      EXPECT_EQ(rows[3].find("STATUS"), std::string::npos) << rows[3];
      continue;
    }
    // The block's start depends on the width of the section, and the added 1 below is the page's
    // left border. At 40 columns there is no block, which the branch above checks.
    const std::size_t x = c.section == 100 ? 66 : 47;
    EXPECT_EQ(column_of(rows[1], c.header), 1 + x) << rows[1];
    EXPECT_EQ(column_of(rows[3], "STATUS"), 1 + x) << rows[3];
  }
  Page page;
  EXPECT_NE(page.draw(102, 20)[3].find("STATUS ONLINE  ·  PERM  ·  [····]"), std::string::npos);
  // A pending reboot takes the place of the computer type and the access marks after the status.
  page.state.row_mut("lab/node1")->dirty = true;
  EXPECT_NE(page.draw(102, 20)[3].find("STATUS ONLINE · REBOOT PENDING"), std::string::npos);
}

// A value block too narrow for every item leaves whole items out (NET, then NETWORK,
// then MEMORY) before any label or value would be cut; its status line likewise.
TEST(ComputerDetail, ValueBlockDropsWholeItemsBeforeCuttingAny) {
  struct Case {
    std::uint16_t width, height;
    std::vector<std::string> labels;
  };
  for (const Case& c : std::vector<Case>{{80, 24, {"CPU", "MEMORY"}},
                                         {62, 20, {"CPU", "MEMORY"}},
                                         {102, 30, {"CPU", "MEMORY", "NETWORK", "NET"}}}) {
    Page page;
    page.state.metrics["lab/node1"] = history({10, 20});
    const auto rows = page.draw(c.width, c.height);
    const std::size_t block = column_of(rows[3], "STATUS");
    ASSERT_NE(block, std::string::npos) << c.width << "\n" << test::joined(rows);
    // The block from its first cell on.
    const auto from_block = [&](const std::string& row) {
      // The block's start is a count of characters and substr wants bytes, so it is converted for
      // the row at hand. The cap at the row's size matters because substr throws when it starts
      // beyond the end.
      return row.substr(std::min(row.size(), static_cast<std::size_t>(platform::text::byte_offset_of_char(row, block))));
    };
    for (std::size_t y : {1u, 2u, 3u}) {
      EXPECT_EQ(from_block(rows[y]).find("…"), std::string::npos) << c.width << "\n" << rows[y];
    }
    std::vector<std::string> labels;
    std::istringstream header(from_block(rows[1]));
    // Labels are split at blanks. A border glyph may cling to the last label or stand alone, so it
    // is cut off, and a word left empty is not counted as a label.
    for (std::string word; header >> word;) {
      while (word.ends_with("│")) word.resize(word.size() - std::string_view("│").size());
      if (!word.empty()) labels.push_back(word);
    }
    EXPECT_EQ(labels, c.labels) << c.width << "\n" << rows[1];
  }
}

// The summary's lines end before the value block with a gap, cut with "…" when long:
// "SAMPLE 2026-12-17T07:STATUS ONLINE" read as one field.
TEST(ComputerDetail, SummaryLinesStopBeforeTheValueBlock) {
  for (const std::uint16_t width : {82, 100, 102, 120, 160}) {
    Page page;
    page.state.metrics["lab/node1"] = history({10, 20});
    // The fraction of a second makes the time 27 characters long, enough to push the third summary
    // line against the block in narrower pages.
    page.state.metrics["lab/node1"].samples.back().sampled_at = "2026-12-17T07:41:05.123456Z";
    const auto rows = page.draw(width, 20);
    const std::size_t block = column_of(rows[3], "STATUS");
    ASSERT_NE(block, std::string::npos) << width << "\n" << rows[3];
    for (std::size_t y : {1u, 2u, 3u}) {
      // The row is decoded into one element per character, so that an index is a column and can be
      // compared with the block's start.
      std::u32string line;
      for (std::size_t at = 0; at < rows[y].size();) {
        const auto d = platform::text::decode_at(rows[y], at);
        line.push_back(d.ch);
        at += d.len;
      }
      // Stops before the two lookups below would read past the end of a short row.
      ASSERT_GT(line.size(), block) << rows[y];
      EXPECT_EQ(line[block - 1], U' ') << width << "\n" << rows[y];
      // The last cell before the block is blank, so a cut line has its "…" in the cell before that
      // one.
      EXPECT_TRUE(line[block - 2] == U' ' || line[block - 2] == U'…') << width << "\n" << rows[y];
    }
  }
}

// A recent refresh hides the state of the link: a mark 100ms old is shown, one 280ms old is not,
// and the badge returns to LIVE. The start times pick the spinner's frame, ⠸ after 170ms and ⠙
// after 85ms.
TEST(ComputerDetail, BadgeShowsRefreshThenTheLinkAndDelayOnlyForRunningComputers) {
  Page page;
  page.refresh.set(t0 - 100ms);
  EXPECT_NE(page.draw(100, 20, false, t0, t0 - 170ms)[0].find("COMPUTER @lab/node1  ⠸ REFRESH"), std::string::npos);
  page.refresh.set(t0 - 280ms);
  EXPECT_NE(page.draw(100, 20)[0].find("● LIVE"), std::string::npos);
  page.state.live_state = LiveState::Connecting;
  EXPECT_NE(page.draw(100, 20, false, t0, t0 - 85ms)[0].find("⠙ CONNECTING"), std::string::npos);
  page.state.live_state = LiveState::Unavailable;
  EXPECT_NE(page.draw(100, 20)[0].find("! UNAVAILABLE"), std::string::npos);
  page.state.live_state = LiveState::Live;
  page.state.metrics["lab/node1"] = history({10});
  // Both computers get the same old sample, so five minutes later the running flag alone decides
  // between DELAYED and LIVE.
  page.state.metrics["lab/node2"] = history({10});
  EXPECT_NE(page.draw(100, 20, false, t0 + 5min)[0].find("◌ DELAYED"), std::string::npos);
  page.state.detail_key = "lab/node2";
  EXPECT_NE(page.draw(100, 20, false, t0 + 5min)[0].find("@lab/node2  ● LIVE"), std::string::npos);
}

TEST(ComputerDetail, SummaryLinesAndFallbacks) {
  Page page;
  page.state.row_mut("lab/node1")->cpu = 1.5;
  MetricSeries series = history({10});
  series.capacity = services::live::CapacitySummary{};
  // Memory is the one capacity set: 8 * 1024³ bytes read as 8.00G, and the two unset values beside
  // it as dashes.
  series.capacity->memory_bytes = 8.0 * 1024 * 1024 * 1024;
  page.state.metrics["lab/node1"] = series;
  auto rows = page.draw(102, 20);
  EXPECT_NE(rows[1].find(" CONFIG   CPU    1.5  MEMORY       8g  DISK      50g"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(" CAPACITY CPU      —  MEMORY    8.00G  DISK        —"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find(" SPACES —   IMAGE base:1   SAMPLE 2026-01-02T03:04:05Z"), std::string::npos) << rows[3];
  // A whole number of CPUs is written without decimals, 4 and not 4.0, while 1.5 above keeps its
  // fraction.
  page.state.row_mut("lab/node1")->cpu = 4;
  page.state.metrics.clear();
  rows = page.draw(102, 20);
  EXPECT_NE(rows[1].find("CPU      4  MEMORY"), std::string::npos) << rows[1];
  EXPECT_NE(rows[3].find("SAMPLE waiting for telemetry"), std::string::npos) << rows[3];
  // A key that is gone shows the selected row; with nothing visible nothing is drawn.
  page.state.detail_key = "lab/gone";
  EXPECT_NE(page.draw(100, 20)[0].find("@lab/node1"), std::string::npos);
  // The query matches neither computer, and clamping drops the selection. The key set above is
  // gone too, so there is no row left to fall back to.
  page.state.model().search.query = "zzz";
  page.state.clamp_selection();
  // The joined rows hold line breaks even when blank, so the search is for anything else.
  EXPECT_EQ(test::joined(page.draw(100, 20)).find_first_not_of('\n'), std::string::npos);
}

}  // namespace
}  // namespace kavro::apps::computers
