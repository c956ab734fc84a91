// The computers window's two screens with a full catalogue: 200 computers, each with a
// metric series of 512 samples, drawn at 240×70 (the list with every tenth row expanded,
// then the detail page of one computer); then the list as bench/live_screen's feed keeps
// it, 200 computers with a minute of samples each and no card open, which the running
// program draws twice a second.
//
// Printed: the median and 95th percentile time of one list frame and one detail frame
// (target: each median at most 2 ms), and of the live screen's list frame (no target of
// its own: bench/live_screen holds the whole program's).
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_computers_view && build/bench_computers_view [frames=300]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "apps/computers/draw.hpp"
#include "apps/computers/list_state.hpp"
#include "platform/tui/buffer.hpp"

namespace {

using namespace kavro;
namespace computers = apps::computers;
using Clock = std::chrono::steady_clock;

void fill(computers::ComputersState& state, std::uint64_t samples, bool cards) {
  std::vector<computers::ComputerRow> rows;
  for (int i = 0; i < 200; ++i) {
    computers::ComputerRow r;
    r.owner = i % 3 == 0 ? "ada" : "lab";
    r.id = fmt::format("node{:03}", i);
    r.name = fmt::format("Node {}", i);
    r.computer_type = i % 5 == 0 ? "ephemeral" : "permanent";
    r.status = "online";
    r.running = true;
    r.memory = "8Gi";
    r.disk = "50Gi";
    r.network = "egress";
    r.cpu = 4;
    r.image_ref = "lab/base:latest";
    r.summary = "build machine";
    r.updated = "2026-01-02T03:04:05Z";
    r.tags = {"gpu"};
    rows.push_back(std::move(r));
  }
  state.install_rows(std::move(rows), "ada", {});
  const auto now = Clock::now();
  for (const auto& row : state.rows()) {
    const std::string key = computers::row_key(row);
    for (std::uint64_t s = 1; s <= samples; ++s) {
      services::live::ComputerPerfSample sample;
      sample.stream_id = "cs_" + row.id;
      sample.sequence = s;
      sample.sampled_at = "2026-01-02T03:04:05Z";
      sample.interval_ms = 1000;
      sample.cpu_percent = static_cast<double>((s * 7) % 100);
      sample.memory_current_bytes = 1e9 + static_cast<double>(s * 1000);
      sample.network_rx_bytes_per_second = static_cast<double>(s % 50) * 1000;
      sample.network_tx_bytes_per_second = 500;
      sample.received_at = now;
      state.apply_sample(key, sample, now);
    }
    state.apply_live_info(key, 3600, 2, computers::NetworkByte::On, now);
  }
  if (!cards) return;
  for (std::size_t i = 0; i < state.rows().size(); i += 10) state.model().expanded.insert(computers::row_key(state.rows()[i]));
}

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
};

template <class Draw>
Figures time_frames(int frames, Draw&& draw) {
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) {
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 240, 70});
    const auto start = Clock::now();
    draw(buf);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  computers::ComputersState state;
  fill(state, 512, true);
  const Figures list = time_frames(frames, [&](platform::tui::Buffer& buf) {
    state.model().selected = (state.model().selected + 7) % state.rows().size();
    computers::draw::render_list(buf, buf.area(), state, false);
  });
  state.detail_key = computers::row_key(state.rows()[0]);
  const Figures detail = time_frames(frames, [&](platform::tui::Buffer& buf) {
    computers::draw::render_list(buf, buf.area(), state, false);
  });
  computers::ComputersState live;
  fill(live, 60, false);
  const Figures live_list = time_frames(frames, [&](platform::tui::Buffer& buf) {
    live.model().selected = (live.model().selected + 7) % live.rows().size();
    computers::draw::render_list(buf, buf.area(), live, false);
  });
  fmt::print("computers window, 200 computers × 512 samples at 240×70, {} frames each\n", frames);
  fmt::print("{:<14} {:>10} {:>10}\n", "", "median ms", "p95 ms");
  fmt::print("{:<14} {:>10.3f} {:>10.3f}   (target median <= 2 ms)\n", "list frame", list.median_ms, list.p95_ms);
  fmt::print("{:<14} {:>10.3f} {:>10.3f}   (target median <= 2 ms)\n", "detail frame", detail.median_ms, detail.p95_ms);
  fmt::print("{:<14} {:>10.3f} {:>10.3f}   (200 computers × 60 samples, no card open: the live screen's list)\n",
             "live list", live_list.median_ms, live_list.p95_ms);
  return 0;
}
