#include "apps/computers/metric_cells.hpp"

#include <gtest/gtest.h>

#include "apps/computers/sample_time.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers {
namespace {

using namespace std::chrono_literals;
namespace pal = view_contract::palette;
using draw::Series;

using sample_time::t0;

// Named apart from the other test files' `sample`: a unity unit may compile them together, and
// an integer sequence would then pick the one that also sets a sending rate.
services::live::ComputerPerfSample cpu_sample(std::optional<std::uint64_t> sequence, double cpu, std::uint64_t interval_ms = 1000) {
  services::live::ComputerPerfSample s;
  s.sequence = sequence;
  s.interval_ms = interval_ms;
  s.cpu_percent = cpu;
  s.memory_current_bytes = cpu * 1024;
  s.network_rx_bytes_per_second = cpu;
  s.sampled_at = "2026-01-02T03:04:05Z";
  return s;
}

// A history whose newest sample arrived at t0 (no receive instant, so intervals count from it).
MetricSeries history(std::vector<services::live::ComputerPerfSample> samples) {
  MetricSeries series;
  series.samples.assign(samples.begin(), samples.end());
  series.last_arrival = t0;
  return series;
}

std::size_t gaps(const Series& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), std::nullopt)); }

TEST(MetricCells, WithoutHistoryEveryCellIsEmptyAndDashed) {
  const auto cells = draw::metric_cells(nullptr, t0);
  for (const auto* cell : {&cells.cpu, &cells.memory, &cells.network}) {
    EXPECT_TRUE(cell->samples.empty());
    EXPECT_EQ(cell->text, "—");
  }
}

TEST(MetricCells, MissingSequenceNumbersBecomeGapsCappedPerRun) {
  struct Case {
    std::uint64_t first, second;
    std::size_t gaps;
  };
  for (const Case& c : std::vector<Case>{{5, 9, 3}, {5, 500, 120}, {5, 6, 0}, {9, 5, 0}}) {
    const auto series = history({cpu_sample(c.first, 10), cpu_sample(c.second, 20)});
    const auto cells = draw::metric_cells(&series, t0);
    EXPECT_EQ(gaps(cells.cpu.samples), c.gaps) << c.first << " → " << c.second;
    EXPECT_EQ(gaps(cells.memory.samples), c.gaps);
    EXPECT_EQ(gaps(cells.network.samples), c.gaps);
    EXPECT_EQ(cells.cpu.samples.size(), 2 + c.gaps);
  }
  // Only a sample that directly follows a numbered one counts its distance.
  const auto unnumbered = history({cpu_sample(1, 10), cpu_sample(std::nullopt, 11), cpu_sample(9, 12)});
  EXPECT_EQ(gaps(draw::metric_cells(&unnumbered, t0).cpu.samples), 0u);
}

TEST(MetricCells, TimeSinceTheNewestSampleTrailsAsGapsOrEasesTheNewestPointIn) {
  const auto series = history({cpu_sample(1, 10), cpu_sample(2, 20)});
  // Two whole intervals later: two trailing gaps, the text is the newest real value.
  auto cells = draw::metric_cells(&series, t0 + 2500ms);
  EXPECT_EQ(cells.cpu.samples.size(), 4u);
  EXPECT_EQ(gaps(cells.cpu.samples), 2u);
  EXPECT_EQ(cells.cpu.text, "20.0%");
  EXPECT_EQ(cells.memory.text, "20.0K");
  EXPECT_EQ(cells.network.text, "20.0B/s");
  // Half an interval in: the newest point is on its way from 10 to 20 (smoothstep at 0.5).
  cells = draw::metric_cells(&series, t0 + 500ms);
  ASSERT_EQ(cells.cpu.samples.size(), 2u);
  EXPECT_DOUBLE_EQ(*cells.cpu.samples.back(), 15.0);
  EXPECT_EQ(cells.cpu.text, "15.0%");
  // A gap before the newest value leaves nothing to ease from.
  const auto after_gap = history({cpu_sample(1, 10), cpu_sample(3, 20)});
  EXPECT_EQ(draw::metric_cells(&after_gap, t0 + 500ms).cpu.samples.back(), 20.0);
  // A history as long as the trailing gaps has no value to show.
  const auto one = history({cpu_sample(1, 10)});
  EXPECT_EQ(draw::metric_cells(&one, t0 + 1500ms).cpu.text, "10.0%");
  EXPECT_EQ(draw::current_value(Series{1.0}, 1), std::nullopt);
}

// The list makes every row's texts once (for the column widths) and hands them to the
// cells of the rows on screen: both ways must give the same cells.
TEST(MetricCells, CellsFromTheWidthPassTextsEqualCellsWalkedWhole) {
  services::live::ComputerPerfSample no_cpu = cpu_sample(4, 30);
  no_cpu.cpu_percent.reset();
  const std::vector<std::pair<const char*, MetricSeries>> series = {
      {"one sample", history({cpu_sample(1, 10)})},
      {"two samples", history({cpu_sample(1, 10), cpu_sample(2, 20)})},
      {"a lost sample before the newest", history({cpu_sample(1, 10), cpu_sample(3, 30)})},
      {"no sequence numbers", history({cpu_sample(std::nullopt, 10), cpu_sample(std::nullopt, 50)})},
      {"the newest without a value", history({cpu_sample(3, 10), no_cpu})},
      {"a two-second interval", history({cpu_sample(1, 10, 2000), cpu_sample(2, 90, 2000)})},
      {"no samples", history(std::vector<services::live::ComputerPerfSample>{})},
  };
  for (const auto& [name, s] : series) {
    for (const auto at : {t0, t0 + 250ms, t0 + 500ms, t0 + 999ms, t0 + 1500ms, t0 + 4s, t0 + 10min}) {
      const auto whole = draw::metric_cells(&s, at);
      const auto from_texts = draw::metric_cells(&s, at, draw::metric_texts(&s, at));
      for (const auto& [a, b] : {std::pair{&whole.cpu, &from_texts.cpu}, std::pair{&whole.memory, &from_texts.memory},
                                 std::pair{&whole.network, &from_texts.network}}) {
        EXPECT_EQ(a->text, b->text) << name << " at +" << (at - t0) / 1ms << " ms";
        EXPECT_EQ(a->samples, b->samples) << name << " at +" << (at - t0) / 1ms << " ms";
      }
    }
  }
  const auto none = draw::metric_cells(nullptr, t0, draw::metric_texts(nullptr, t0));
  EXPECT_EQ(none.cpu.text, "—");
  EXPECT_TRUE(none.cpu.samples.empty());
}

TEST(MetricCells, TextWidthsAreTheWidestTextPerColumn) {
  const auto w0 = draw::metric_text_widths({});
  EXPECT_EQ(std::tie(w0.cpu, w0.memory, w0.network), std::make_tuple(1u, 1u, 1u));
  const auto series = history({cpu_sample(1, 100)});
  const auto w = draw::metric_text_widths({draw::metric_cells(nullptr, t0), draw::metric_cells(&series, t0)});
  EXPECT_EQ(std::tie(w.cpu, w.memory, w.network), std::make_tuple(4u, 4u, 6u));  // "100%", "100K", "100B/s"
}

TEST(MetricCells, CellTexts) {
  draw::MetricCell empty;
  EXPECT_EQ(draw::metric_cell_text(empty, 0, 4), "");
  EXPECT_EQ(draw::metric_cell_text(empty, 6, 4), "     —") << "too narrow for a trend: the value alone";
  EXPECT_EQ(draw::metric_cell_text(empty, 8, 4), "       —") << "no samples: blanks for the trend";
  EXPECT_EQ(draw::network_cell_text(empty, 8, 4, draw::NetworkState::On).first, "···    —");

  draw::MetricCell idle{Series{0.0, std::nullopt, 0.0}, "0.00B/s"};
  auto [text, colour] = draw::network_cell_text(idle, 11, 7, draw::NetworkState::Off);
  EXPECT_EQ(text, "▁·▁ 0.00B/s") << "an idle link is a flat baseline";
  EXPECT_EQ(colour, pal::kMuted);
  EXPECT_EQ(draw::network_cell_text(idle, 11, 7, draw::NetworkState::Unknown).second, pal::kCyan);
  draw::MetricCell busy{Series{0.0, 7.0}, "7.00B/s"};
  std::tie(text, colour) = draw::network_cell_text(busy, 11, 7, draw::NetworkState::Off);
  EXPECT_EQ(text, "·▁█ 7.00B/s");
  EXPECT_EQ(colour, pal::kCyan) << "traffic on a link said to be off still shows";
}

TEST(MetricCells, NetworkStateTakesTheLiveLinkThenCapacityThenTheSetting) {
  ComputerRow row;
  row.network = "egress";
  EXPECT_EQ(draw::network_state(row, nullptr, nullptr), draw::NetworkState::On);
  MetricSeries series;
  series.capacity = services::live::CapacitySummary{};
  series.capacity->network_access = false;
  EXPECT_EQ(draw::network_state(row, nullptr, &series), draw::NetworkState::Off);
  ComputerLiveInfo info;
  info.network = NetworkByte::On;
  EXPECT_EQ(draw::network_state(row, &info, &series), draw::NetworkState::On);
  row.network = "maybe";
  EXPECT_EQ(draw::network_state(row, nullptr, nullptr), draw::NetworkState::Unknown);
}

}  // namespace
}  // namespace kavro::apps::computers
