// The session preview's telemetry: number formats, the status word, the eased value
// texts, the chart series with gaps, easing and time passing, and the chart cells.
#include "apps/assistant/telemetry.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "view_contract/half_second.hpp"

namespace kavro::apps::assistant {
namespace {

using namespace std::chrono;
using platform::tui::Color;
using Instant = steady_clock::time_point;
using Sample = services::live::ComputerPerfSample;

// One base instant for the file's clock checks. Times are given as offsets from it or from the
// tick after it, so the results do not depend on when the test runs.
const Instant t0 = steady_clock::now();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A missing sequence or CPU value stays empty rather than becoming 0, because the chart treats the
// two differently.
Sample sample(std::optional<std::uint64_t> sequence, std::optional<double> cpu, std::uint64_t interval_ms = 1000) {
  Sample s;
  s.sequence = sequence;
  s.cpu_percent = cpu;
  s.interval_ms = interval_ms;
  return s;
}

// Connected and ready, so that no earlier status rule applies. A test then changes just the one
// thing it is about.
ConversationView live_conversation(std::vector<Sample> samples = {}) {
  ConversationView c;
  c.connected = true;
  c.session_state = "ready";
  for (auto& s : samples) c.perf_samples.push_back(std::move(s));
  return c;
}

// Sets the timing directly, without a clock. stale_age stays empty, so the sample does not count
// as late unless a test sets it.
SampleTiming at(double progress, std::uint64_t elapsed = 0, double phase = 0) {
  SampleTiming t;
  t.progress = progress;
  t.phase = phase;
  t.elapsed_intervals = elapsed;
  return t;
}

// Writes an empty point as "_" and puts a space after each point, which is why the expected
// strings end in one. The g format drops trailing zeros, so 15.0 reads "15".
std::string points(const TelemetrySeries& series) {
  std::string out;
  for (const auto& p : series) out += p ? fmt::format("{:g} ", *p) : std::string("_ ");
  return out;
}

std::string glyphs(const platform::tui::Line& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.content;
  return out;
}

TEST(Telemetry, SizesAndRates) {
  // Below 1024 the bytes are whole. Above that, a value under ten units has one decimal (1536 /
  // 1024 = 1.5K) and larger ones have none (10240 gives 10K). G is the largest unit, so 2048 of
  // them stay 2048G. Negative and NaN sizes read as 0B. The large factors are doubles because 2048
  // * (1 << 30) would overflow an int.
  const std::pair<double, const char*> sizes[] = {
      {0, "0B"},         {512, "512B"},   {1023, "1023B"},   {1024, "1.0K"},
      {1536, "1.5K"},    {10240, "10K"},  {20971520, "20M"}, {3.0 * (1 << 30), "3.0G"},
      {2048.0 * (1 << 30), "2048G"},      {-5, "0B"},        {kNaN, "0B"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_size_short(bytes), text) << bytes;
  // A missing rate is a dash, while a measured rate of 0 further down is "0B/s".
  EXPECT_EQ(format_rate(std::nullopt), "—");
  EXPECT_EQ(format_rate(1024), "1.0K/s");
  EXPECT_EQ(format_rate(10240), "10K/s");
  EXPECT_EQ(format_rate(1023), "1023B/s");
  EXPECT_EQ(format_rate(0), "0B/s");
}

TEST(Telemetry, TimingFollowsTheNewestSamplesTick) {
  // Without samples the clock stands at the end of a 500 ms interval: progress 1 means there is
  // nothing left to ease.
  const ConversationView none = live_conversation();
  const TelemetryClock idle = telemetry_timing(none, t0);
  EXPECT_EQ(idle.interval_ms, 500u);
  EXPECT_EQ(idle.timing.progress, 1);
  EXPECT_EQ(idle.timing.phase, 1);
  EXPECT_EQ(idle.timing.elapsed_intervals, 0u);
  EXPECT_FALSE(idle.timing.stale_age);

  Sample newest = sample(1, 5, 1000);
  newest.received_at = t0;
  ConversationView c = live_conversation({newest});
  c.perf_anchor = t0;
  // Progress counts from the first half-second tick after the sample's arrival, not from the
  // arrival itself. Before that tick it is held at 0.
  const Instant tick = view_contract::next_half_second_tick(t0);
  EXPECT_EQ(telemetry_timing(c, tick - milliseconds(1)).timing.progress, 0) << "still before the tick";
  const TelemetryClock half = telemetry_timing(c, tick + milliseconds(500));
  EXPECT_EQ(half.interval_ms, 1000u);
  // 500 ms of a 1000 ms interval.
  EXPECT_NEAR(half.timing.progress, 0.5, 1e-9);
  EXPECT_NEAR(half.timing.phase, 0.5, 1e-9);
  const TelemetryClock later = telemetry_timing(c, tick + milliseconds(2500));
  // 2500 ms hold two whole intervals of 1000 ms. Progress stops at 1 and does not start over with
  // each interval.
  EXPECT_EQ(later.timing.elapsed_intervals, 2u);
  EXPECT_EQ(later.timing.progress, 1);

  c.perf_samples.back().interval_ms = 0;
  // The interval is a divisor in both the progress and the HZ figure, so it must not be 0.
  EXPECT_EQ(telemetry_timing(c, t0).interval_ms, 1u) << "an interval of 0 counts as 1 ms";
}

TEST(Telemetry, StatusWords) {
  const Color quiet = Color::hex(0x697789);
  const Color amber = Color::hex(0xF5B950);
  const Color rate = Color::hex(0x45C9D8);
  SampleTiming stale = at(1, 5);
  // 4700 ms appears as "4s" below: the seconds are cut off, not rounded.
  stale.stale_age = milliseconds(4700);
  struct Case {
    const char* what;
    std::function<void(ConversationView&)> set;
    SampleTiming timing;
    std::uint64_t interval;
    std::string word;
    Color colour;
  };
  // The rules have a fixed order. A lost connection and the link's own word both win over the late
  // sample set in the same case. Only when nothing else applies is the rate shown, as 1000 divided
  // by the interval: 500 gives 2 HZ, 250 gives 4 HZ.
  const Case cases[] = {
      {"not connected", [](ConversationView& c) { c.connected = false; }, stale, 500, "DISCONNECTED", quiet},
      {"no runtime", [](ConversationView& c) { c.session_state = "none"; }, at(1), 500, "NO RUNTIME", quiet},
      {"the link's word wins over a late sample",
       [](ConversationView& c) { c.telemetry_status = "RECONNECTING"; }, stale, 500, "RECONNECTING", amber},
      {"LIVE says nothing by itself", [](ConversationView& c) { c.telemetry_status = "LIVE"; }, at(1), 500, "2 HZ",
       rate},
      {"telemetry refused", [](ConversationView& c) { c.telemetry_state = 0; }, at(1), 500, "UNAVAILABLE", quiet},
      {"undetermined counts as offered, no samples yet",
       [](ConversationView& c) { c.perf_samples.clear(); }, at(1), 500, "WAITING", amber},
      {"a late sample", [](ConversationView&) {}, stale, 500, "DELAYED 4s", amber},
      {"the rate", [](ConversationView&) {}, at(0.3), 250, "4 HZ", rate},
      {"an interval of 1 ms", [](ConversationView&) {}, at(1), 1, "1000 HZ", rate},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new conversation for each case, so the changes do not add up.
    ConversationView c = live_conversation({sample(1, 5)});
    k.set(c);
    const auto [word, colour] = telemetry_status(c, k.timing, k.interval);
    EXPECT_EQ(word, k.word);
    EXPECT_EQ(colour, k.colour);
  }
}

TEST(Telemetry, ValueTexts) {
  const double gib = 1 << 30;
  // The sample has no sequence number, so two of them in a row never look like a gap and easing
  // stays possible.
  auto full = [&](double cpu, double mem) {
    Sample s = sample(std::nullopt, cpu);
    s.memory_current_bytes = mem;
    s.network_rx_bytes_per_second = 1024;
    s.network_tx_bytes_per_second = 0;
    return s;
  };

  ConversationView empty = live_conversation();
  const MetricTexts none = metric_texts(empty, at(1));
  EXPECT_EQ(none.mem, "—");
  EXPECT_EQ(none.cpu, "—");
  EXPECT_EQ(none.net, "—");

  ConversationView one = live_conversation({full(12.5, 1.5 * gib)});
  // Capacity can come from the machine or from telemetry. The checks below show telemetry's value
  // winning where it has one.
  one.machine_capacity = ComputerCapacity{.memory_bytes = 16 * gib};
  MetricTexts t = metric_texts(one, at(0));
  EXPECT_EQ(t.mem, "1.5G / 16G") << "one sample: nothing to ease from";
  EXPECT_EQ(t.cpu, "12.5%");
  EXPECT_EQ(t.net, "↓1.0K/s ↑0B/s");

  one.telemetry_capacity = ComputerCapacity{.cores = 4};
  EXPECT_EQ(metric_texts(one, at(0)).mem, "1.5G / 16G") << "a telemetry capacity without memory falls back";
  one.telemetry_capacity = ComputerCapacity{.memory_bytes = 0};
  // The total of 0 is present, so it does not fall back to the machine's 16G, unlike the missing
  // one above. It ends as a dash.
  EXPECT_EQ(metric_texts(one, at(0)).mem, "1.5G / —") << "a total of 0 is no total";
  one.telemetry_capacity.reset();
  one.machine_capacity.reset();
  EXPECT_EQ(metric_texts(one, at(0)).mem, "1.5G / —");

  ConversationView two = live_conversation({full(10, gib), full(20, 3 * gib)});
  // Only the newest sample loses its sending rate. Its half of the text becomes a dash and the
  // receiving half stays.
  two.perf_samples.back().network_tx_bytes_per_second.reset();
  t = metric_texts(two, at(0.5));
  // Easing runs from the previous sample to the newest: 10 + 0.5 * (20 - 10) = 15, and for memory
  // halfway from 1 to 3 GiB is 2.0G.
  EXPECT_EQ(t.cpu, "15.0%") << "halfway through the interval, eased halfway";
  EXPECT_EQ(t.mem, "2.0G / —");
  EXPECT_EQ(t.net, "↓1.0K/s ↑—");
  // The curve is 3t² - 2t³: 0.1875 - 0.03125 = 0.15625, so the value is 10 + 1.5625, printed as
  // 11.6. A straight line would give 12.5.
  EXPECT_EQ(metric_texts(two, at(0.25)).cpu, "11.6%") << "smooth(0.25) = 0.15625";
  EXPECT_EQ(metric_texts(two, at(1)).cpu, "20.0%");
  two.perf_samples.back().cpu_percent.reset();
  // When the newest sample has no value, the older 20 years-old style fallback is not used; the
  // text is a dash.
  EXPECT_EQ(metric_texts(two, at(0.5)).cpu, "—");
}

TEST(Telemetry, Series) {
  // Runs the CPU metric only, whose values reach the series unscaled; memory and network are
  // checked after the table.
  auto cpu_series = [](std::vector<Sample> samples, SampleTiming timing, std::size_t width) {
    return points(build_series(live_conversation(std::move(samples)), Metric::Cpu, timing, width));
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    SampleTiming timing;
    // A chart of this width has one point fewer: 5 gives four points, and 1 gives none.
    std::size_t width;
    std::string points;
  };
  // Samples fill the chart from the right. Sequences 7 and 10 leave two numbers out, so two empty
  // points go between them. Each interval that has passed adds an empty point on the right and
  // pushes the rest left. The newest point eases only when a real value stands directly before it
  // and no interval has passed since: 10 and 20 at 0.5 give 15, but across a gap or after two
  // intervals the 20 is shown in full.
  const Case cases[] = {
      {"no samples", {}, at(1), 5, "_ _ _ _ "},
      {"one sample at the right end", {sample(1, 40)}, at(0), 5, "_ _ _ 40 "},
      {"a width of 1 has no chart", {sample(1, 40)}, at(1), 1, ""},
      {"the newest point eases in", {sample(1, 10), sample(2, 20)}, at(0.5), 4, "_ 10 15 "},
      {"no easing across a gap", {sample(7, 10), sample(10, 20)}, at(0.5), 6, "_ 10 _ _ 20 "},
      {"equal sequences insert nothing", {sample(7, 10), sample(7, 20)}, at(1), 4, "_ 10 20 "},
      {"a lower sequence inserts nothing", {sample(7, 10), sample(6, 20)}, at(1), 4, "_ 10 20 "},
      {"a gap wider than the chart", {sample(1, 10), sample(1000, 20)}, at(1), 4, "_ _ 20 "},
      {"samples without numbers ease from anything", {sample(std::nullopt, 10), sample(5, 20)}, at(0.5), 3, "10 15 "},
      {"no easing from an empty point", {sample(1, std::nullopt), sample(2, 20)}, at(0.5), 3, "_ 20 "},
      {"time passing shifts left and stops easing", {sample(1, 10), sample(2, 20)}, at(0.5, 2), 5, "10 20 _ _ "},
      {"time passing beyond the chart", {sample(1, 10)}, at(1, 120), 4, "_ _ _ "},
      {"the window keeps the newest",
       {sample(1, 1), sample(2, 2), sample(3, 3), sample(4, 4)}, at(1), 3, "3 4 "},
      {"sequence at the top saturates",
       {sample(std::numeric_limits<std::uint64_t>::max(), 10), sample(std::numeric_limits<std::uint64_t>::max(), 20)},
       at(0.5), 3, "10 15 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(cpu_series(k.samples, k.timing, k.width), k.points);
  }

  // Memory as a share of the total; nothing without a usable total. Network is the sum.
  Sample s = sample(1, 5);
  s.memory_current_bytes = 512;
  s.network_rx_bytes_per_second = 100;
  ConversationView c = live_conversation({s});
  // Without a total the point is empty; the raw 512 must not show up as if it were a percentage.
  EXPECT_EQ(points(build_series(c, Metric::Mem, at(1), 3)), "_ _ ");
  c.machine_capacity = ComputerCapacity{.memory_bytes = 2048};
  // 512 of 2048 bytes is 25 percent.
  EXPECT_EQ(points(build_series(c, Metric::Mem, at(1), 3)), "_ 25 ");
  EXPECT_EQ(points(build_series(c, Metric::Net, at(1), 3)), "_ _ ") << "one rate missing";
  c.perf_samples.back().network_tx_bytes_per_second = 28;
  // 100 received plus 28 sent. Above, with the sending rate missing, the sum was left empty rather
  // than counting the gap as 0.
  EXPECT_EQ(points(build_series(c, Metric::Net, at(1), 3)), "_ 128 ");
}

TEST(Telemetry, ChartCells) {
  const Color cpu = Color::hex(0x4DA7EB);
  const Color empty = Color::hex(0x374151);
  // Relies on one span per cell, each with a foreground colour set, so the cell's index is also
  // the span's.
  auto fg = [](const platform::tui::Line& line, std::size_t j) { return *line.spans[j].style.fg; };

  // A flat series sits in the middle, a flat series of zeros with the floor rule at the bottom.
  EXPECT_EQ(glyphs(sparkline_cells({std::nullopt, 40.0}, cpu, 0, false)), "·▅");
  EXPECT_EQ(glyphs(sparkline_cells({std::nullopt, 0.0}, cpu, 0, true)), "·▁");
  EXPECT_EQ(glyphs(sparkline_cells({std::nullopt, 5.0}, cpu, 0, true)), "·▅") << "the floor rule needs zeros";
  EXPECT_EQ(glyphs(sparkline_cells({}, cpu, 0, false)), "");

  // Eight evenly spaced values for eight glyphs: the smallest gets the lowest bar, the largest the
  // full one, and each step moves up by one.
  const TelemetrySeries ramp = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
  platform::tui::Line line = sparkline_cells(ramp, cpu, 0, false);
  EXPECT_EQ(glyphs(line), "▁▂▃▄▅▆▇█");
  // Without glow: the oldest cell at 0.24 of the way up the ramp, the newest the colour.
  EXPECT_EQ(fg(line, 0), Color::rgb(34, 62, 89));
  // Without glow the newest cell has exactly the metric's colour, so the ramp ends there and does
  // not overshoot.
  EXPECT_EQ(fg(line, 7), cpu);

  // Halfway through the interval the glow is at its brightest, centred 2.5 points from the newest.
  line = sparkline_cells(ramp, cpu, 0.5, false);
  // The plain colour is 77, 167, 235. The newest cell lies 2.5 points from the centre of the glow
  // and is only slightly lighter.
  EXPECT_EQ(fg(line, 7), Color::rgb(82, 170, 236));
  // The centre is at 7 - 2.5 = 4.5, so cell 4 is close to it and has to differ from the same cell
  // without glow.
  EXPECT_NE(fg(line, 4), sparkline_cells(ramp, cpu, 0, false).spans[4].style.fg.value());

  // A colour that is no RGB colour ramps up to white; empty and NaN points.
  line = sparkline_cells({std::nullopt, kNaN, 1.0, 3.0}, Color::Cyan, 0, false);
  // The empty point is a dot, while NaN gets the lowest bar. NaN must stay out of the minimum and
  // maximum: the scale still runs from 1 at the bottom to 3 at the top.
  EXPECT_EQ(glyphs(line), "·▁▁█");
  EXPECT_EQ(fg(line, 0), empty);
  EXPECT_EQ(fg(line, 3), Color::rgb(255, 255, 255));
  // A lone point has the full ramp.
  EXPECT_EQ(fg(sparkline_cells({2.0}, cpu, 0, false), 0), cpu);
}

}  // namespace
}  // namespace kavro::apps::assistant
