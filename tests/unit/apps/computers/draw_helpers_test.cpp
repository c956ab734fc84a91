/*
 * Pins the exact strings, colours and numbers behind the computers view by calling its helpers
 * directly, without drawing a screen. Text formats come first, then the sparkline and braille
 * charts, which scale values between the lowest and highest they show. The last tests are about
 * time: each takes one `now` and passes it in, so ages are exact differences and nothing has to
 * wait. Missing values are empty optionals throughout, and the charts leave a gap for them.
 */
#include "apps/computers/draw_helpers.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "view_contract/palette.hpp"

namespace kavro::apps::computers {
namespace {

using namespace std::chrono_literals;

TEST(DrawHelpers, TypeAndStatusAndAccess) {
  EXPECT_EQ(draw::type_label("PERSISTENT"), "PERM");
  EXPECT_EQ(draw::type_label(" perm"), "UNKN");
  EXPECT_EQ(draw::type_label("Perm "), "UNKN");
  EXPECT_EQ(draw::type_label("persistenz"), "UNKN");
  EXPECT_EQ(draw::type_label("TEMPORARY"), "EPHM");
  ComputerRow r;
  EXPECT_EQ(draw::access_text(r), "[····]");
  r.rights = "rx";
  // Each letter has a fixed place and a missing one leaves a dash. Ownership is looked at first:
  // the same row reads owner once mine is set, although its rights are still rx.
  EXPECT_EQ(draw::access_text(r), "[r--x]");
  r.mine = true;
  EXPECT_EQ(draw::access_text(r), "owner");
}

TEST(DrawHelpers, AccessColourFollowsTheLetters) {
  namespace pal = view_contract::palette;
  struct Case {
    bool mine;
    const char* rights;
    platform::tui::Color colour;
  };
  for (const Case& c : {Case{true, "", pal::kSuccess}, Case{false, "x", pal::kSuccess}, Case{false, "rwdx", pal::kSuccess},
                        Case{false, "rw", pal::kWarning}, Case{false, "r", pal::kWarning}, Case{false, "", pal::kMuted}}) {
    ComputerRow r;
    r.mine = c.mine;
    r.rights = c.rights;
    EXPECT_EQ(draw::access_color(r), c.colour) << c.rights;
  }
}

TEST(DrawHelpers, Formats) {
  EXPECT_EQ(draw::format_uptime(std::nullopt), "—");
  // 90061 s is 86400 + 3600 + 61: the two largest units are shown, the second padded to two
  // digits, and the remaining 61 s are dropped.
  EXPECT_EQ(draw::format_uptime(90'061), "1d 01h");
  EXPECT_EQ(draw::format_uptime(3'725), "1h 02m");
  EXPECT_EQ(draw::format_uptime(125), "2m 05s");
  EXPECT_EQ(draw::format_uptime(42), "42s");
  EXPECT_EQ(draw::format_bytes(0, false), "0.00B");
  // A negative count shows as zero. Three digits are kept in all, so 1536 / 1024 prints as 1.50K
  // while 512 needs no decimals.
  EXPECT_EQ(draw::format_bytes(-5, false), "0.00B");
  EXPECT_EQ(draw::format_bytes(512, false), "512B");
  EXPECT_EQ(draw::format_bytes(1536, false), "1.50K");
  EXPECT_EQ(draw::format_bytes(11.8 * 1024 * 1024, false), "11.8M");
  EXPECT_EQ(draw::format_bytes(2048, true), "2.00K/s");
  EXPECT_EQ(draw::format_percent(7.5), "7.5%");
  EXPECT_EQ(draw::format_percent(100), "100%");
  EXPECT_EQ(draw::format_percent(std::nullopt), "—");
  EXPECT_EQ(draw::truncate_middle("abcdefghijkl", 7), "abc…jkl");
  EXPECT_EQ(draw::truncate_middle("short", 7), "short");
  EXPECT_EQ(draw::fit_right("ab", 4), "  ab");
  EXPECT_EQ(draw::fit_right("abcdef", 4), "abc…");
}

TEST(DrawHelpers, SparklineGapsAndFlatSeries) {
  EXPECT_EQ(draw::sparkline({}, 0), "");
  EXPECT_EQ(draw::sparkline({1.0, 2.0}, 4), "··▁█");
  // A flat series has no range to divide by, so it sits at fraction 0.5: 0.5 * 7 = 3.5 rounds up
  // to index 4, the fifth of the eight glyphs.
  EXPECT_EQ(draw::sparkline({3.0, std::nullopt, 3.0}, 3), "▅·▅");
  EXPECT_EQ(draw::sparkline({0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}, 8), "▁▂▃▄▅▆▇█");
  // The dropped 0.0 must not count in the scale either: over 0 to 9 the value 1.0 would reach 1/9
  // * 7 = 0.78 and round up to the second glyph.
  EXPECT_EQ(draw::sparkline({0.0, 1.0, 9.0}, 2), "▁█") << "only the newest entries";
}

TEST(DrawHelpers, BrailleEncodingAndLineChart) {
  std::vector<std::vector<std::uint8_t>> dots(4, std::vector<std::uint8_t>(2, 0));
  EXPECT_EQ(draw::braille_lines(dots, 1, 1), std::vector<std::string>{" "}) << "an empty cell is a blank";
  dots[0][0] = 1;  // dot 1
  dots[3][1] = 1;  // dot 8
  // A braille character is U+2800 plus one bit per dot: dot 1 is 0x01 and dot 8 is 0x80, which
  // gives U+2881.
  EXPECT_EQ(draw::braille_lines(dots, 1, 1), std::vector<std::string>{"\u2881"});
  const auto chart = draw::braille_line_chart({0.0, 1.0}, 1, 1);
  ASSERT_EQ(chart.size(), 1u);
  // Left column at the bottom (dot 7), right at the top joined down through dots 4, 5, 6, 8.
  EXPECT_EQ(chart[0], "\u28F8");
  EXPECT_TRUE(draw::braille_line_chart({1.0}, 0, 3).empty());
}

TEST(DrawHelpers, ExtremeValuesStayInsideTheCharts) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value, lo, hi;
    std::optional<double> want;
  };
  // Equal bounds give the middle, values outside are clamped, and anything not finite, bounds
  // included, has no fraction. For the widest range hi - lo overflows to infinity, so a plain
  // (value - lo) / (hi - lo) would give 0 for the value 0 instead of 0.5, and NaN for kMax.
  const Case cases[] = {
      {5, 0, 10, 0.5},
      {0, 0, 10, 0.0},
      {-3, 0, 10, 0.0},
      {7, 7, 7, 0.5},
      {kMax, -kMax, kMax, 1.0},
      {-kMax, -kMax, kMax, 0.0},
      {0, -kMax, kMax, 0.5},
      {kInf, 0, 1, std::nullopt},
      {std::nan(""), 0, 1, std::nullopt},
      {1, -kInf, kInf, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw::fraction_between(c.value, c.lo, c.hi), c.want) << c.value << " in " << c.lo << ".." << c.hi;
  }
  // A range wider than a double can hold once subtracted used to index past the glyph table.
  EXPECT_EQ(draw::sparkline({-kMax, 0.0, kMax}, 3), "▁▅█");
  EXPECT_EQ(draw::sparkline({kInf, 1.0, std::nan("")}, 3), "·▅·") << "what is not finite is a gap";
  // Two cells are four dot columns and the three values take the last three. Column 2 holds only
  // its bottom dot, 0x80; column 3 is joined from the top down, 0x01 + 0x02 + 0x04 + 0x40 = 0x47;
  // column 4 stays empty for the infinity.
  const auto chart = draw::braille_line_chart({-kMax, kMax, kInf}, 2, 1);
  ASSERT_EQ(chart.size(), 1u);
  EXPECT_EQ(chart[0], "\u2880\u2847") << "the lowest and the highest double, then a gap";
}

TEST(SampleTiming, Thresholds) {
  const auto now = Clock::now();
  // A sample turns stale at three intervals, the limit itself included: 3000 ms for an interval of
  // 1000 ms, 15 s for one of 5000 ms.
  EXPECT_FALSE(sample_timing(now - 2500ms, std::nullopt, 1000, now).stale_age.has_value());
  EXPECT_TRUE(sample_timing(now - 3000ms, std::nullopt, 1000, now).stale_age.has_value());
  EXPECT_FALSE(sample_timing(now - 14s, std::nullopt, 5000, now).stale_age.has_value());
  EXPECT_TRUE(sample_timing(now - 15s, std::nullopt, 5000, now).stale_age.has_value());
  // 12500 ms is 12.5 intervals: progress stops at 1, phase keeps the half and 12 whole intervals
  // are counted. After 200 s the count is held at 120.
  const auto t = sample_timing(now, now - 12500ms, 1000, now);
  EXPECT_DOUBLE_EQ(t.progress, 1.0);
  EXPECT_NEAR(t.phase, 0.5, 1e-9);
  EXPECT_EQ(t.elapsed_intervals, 12u);
  EXPECT_EQ(sample_timing(now, now - 200s, 1000, now).elapsed_intervals, 120u);
  const auto none = sample_timing(std::nullopt, std::nullopt, 500, now);
  EXPECT_EQ(none.progress, 1.0);
  EXPECT_FALSE(none.stale_age.has_value());
  EXPECT_EQ(sample_timing(now + 5s, std::nullopt, 1000, now).elapsed_intervals, 0u) << "instants ahead count as none";
}

// Samples a second apart keep a series mid-interval for as long as they come: the window
// asks for a frame every 500 ms then, never for the 50 ms of a smooth easing, which with
// such a feed never ends. Samples just applied change nothing here: the shell counts the
// half second from its last frame, and arrivals ask for no frame of their own.
TEST(SeriesCadence, HalfASecondWhileAnySeriesHoldsSamples) {
  using view_contract::FrameCadence;
  const auto now = Clock::now();
  services::live::ComputerPerfSample older;
  older.sequence = 1;
  older.interval_ms = 1000;
  older.cpu_percent = 10;
  older.received_at = now - 1000ms;
  services::live::ComputerPerfSample newer = older;
  newer.sequence = 2;
  newer.cpu_percent = 90;
  newer.received_at = now - 100ms;
  MetricSeries moving;
  moving.samples = {older, newer};
  moving.last_arrival = newer.received_at;
  ASSERT_LT(series_timing(moving, now).progress, 1.0) << "the newest value is still easing in";
  MetricSeries one;
  one.samples = {newer};
  one.last_arrival = newer.received_at;
  using Metrics = std::unordered_map<std::string, MetricSeries>;
  struct Case {
    const char* what;
    Metrics metrics;
    FrameCadence cadence;
  };
  // Samples decide, not map entries: an empty series asks for no frames, while a single sample,
  // with no earlier value to ease from, already does. One filled series among empty ones is
  // enough.
  const Case cases[] = {
      {"no series", {}, FrameCadence::None},
      {"series without samples", {{"lab/a", MetricSeries{}}}, FrameCadence::None},
      {"one sample", {{"lab/a", one}}, FrameCadence::Every500ms},
      {"a newest value easing in", {{"lab/a", MetricSeries{}}, {"lab/b", moving}}, FrameCadence::Every500ms},
  };
  for (const auto& c : cases) EXPECT_EQ(series_cadence(c.metrics), c.cadence) << c.what;
}

TEST(NetworkSeries, GapsForMissingSequenceNumbers) {
  MetricSeries series;
  services::live::ComputerPerfSample a;
  a.sequence = 1;
  a.network_rx_bytes_per_second = 10;
  a.network_tx_bytes_per_second = 5;
  services::live::ComputerPerfSample b = a;
  // Sequences 1 and 4 span 4 - 1 + 1 = 4 entries, so 2 and 3 become gaps instead of the two
  // samples being drawn side by side.
  b.sequence = 4;
  b.network_rx_bytes_per_second.reset();
  series.samples = {a, b};
  const draw::Series got = draw::network_series(series);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 15.0);
  EXPECT_FALSE(got[1].has_value());
  EXPECT_FALSE(got[2].has_value());
  EXPECT_EQ(got[3], 5.0) << "the sent rate alone";
}

}  // namespace
}  // namespace kavro::apps::computers
