// Frames of generated catalogues (rows, tags, gaps in the samples, stale and easing
// clocks, expanded panels, marks, searches, the detail page), drawn at the widths
// where the columns change and at several heights, several frames in a row so that
// the scroll carries over. Each frame's cells are reduced to a digest; the digests
// were recorded from the drawing code before its frame cost was cut (and again once
// narrow tables kept their names whole and the status stood under an empty list, and
// once the metric columns kept a readable width or gave way whole, and once the detail
// page's value block and status line gave way by whole items), so
// any change to what is drawn shows here.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/computers/detail.hpp"
#include "apps/computers/draw.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;
using namespace std::chrono_literals;

// A xorshift generator, so a seed gives the same catalogue on each run. The state must not be
// zero, since zero shifts and xors to zero for good. Every draw moves the state on, so adding,
// dropping or reordering a draw in fill or frames_of changes what later draws give and with it the
// digests.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // n must not be zero, because the remainder would divide by it; callers check for empty lists
  // first.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // below(100) gives 0 to 99, so chance(30) holds for 0 to 29.
  bool chance(unsigned percent) { return below(100) < percent; }
};

// Walks the cells row by row and folds symbol, colours, modifier bits and the continuation flag
// into one number. Each step depends on the value so far, so the same cells in another order give
// another digest.
std::uint64_t digest_of(const tui::Buffer& buf) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::uint64_t v) {
    // A value goes in as eight bytes, lowest first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  const auto colour = [](const tui::Color& c) {
    // The kind takes the low byte and r, g and b the three above it, 32 bits in all, which lets
    // the foreground and the background share one 64-bit value below.
    return static_cast<std::uint64_t>(c.kind) | std::uint64_t{c.r} << 8 | std::uint64_t{c.g} << 16 |
           std::uint64_t{c.b} << 24;
  };
  const tui::Rect area = buf.area();
  for (std::uint16_t y = area.y; y < area.y + area.height; ++y) {
    for (std::uint16_t x = area.x; x < area.x + area.width; ++x) {
      const tui::Cell* cell = buf.cell(x, y);
      // Without the cast, a UTF-8 byte such as 0xE2 would be sign-extended where char is signed,
      // and the digest would differ between platforms.
      for (const char ch : cell->symbol) mix(static_cast<unsigned char>(ch));
      mix(colour(cell->fg) | colour(cell->bg) << 32);
      mix(std::uint64_t{cell->modifier.bits} | std::uint64_t{cell->continuation} << 16);
    }
  }
  return h;
}

// Far enough from the clock's epoch that the instants set before it, at most 600 seconds back,
// stay positive.
const Clock::time_point kT0 = Clock::time_point{} + 100000s;

// Fills the state in two steps: rows first, then metrics, live info and view state keyed by
// row_key. The later loops walk state.rows() after install_rows, so the order of the installed
// rows decides which draws each one gets.
void fill(ComputersState& state, Random& rng) {
  static const char* const kTypes[] = {"permanent", "ephemeral", "unknown", "PERM"};
  static const char* const kStatus[] = {"online", "offline", "starting", "unknown"};
  static const char* const kNetwork[] = {"egress", "off", "", "yes"};
  static const char* const kTags[] = {"fav", "like", "gpu"};
  std::vector<ComputerRow> rows;
  const std::size_t count = rng.below(45);
  for (std::size_t i = 0; i < count; ++i) {
    ComputerRow r;
    // The second draw happens only when the first fails: 40% ada, 30% lab, 30% the long name.
    r.owner = rng.chance(40) ? "ada" : rng.chance(50) ? "lab" : "a-very-long-organisation-name";
    r.id = fmt::format("node{:03}", i);
    r.name = rng.chance(30) ? r.id : fmt::format("Node {} of the build farm", i);
    r.computer_type = kTypes[rng.below(4)];
    r.status = kStatus[rng.below(4)];
    // An online row is running without a draw; the others use one up, so the status also shifts
    // the draws that follow.
    r.running = r.status == std::string("online") || rng.chance(20);
    r.memory = rng.chance(80) ? "8Gi" : "";
    r.disk = "50Gi";
    r.network = kNetwork[rng.below(4)];
    if (rng.chance(70)) r.cpu = static_cast<double>(rng.below(16)) + (rng.chance(20) ? 0.5 : 0);
    r.image_ref = rng.chance(80) ? "lab/base:latest" : "";
    r.summary = rng.chance(50) ? "build machine with a description longer than any panel is wide, to be cut" : "";
    r.updated = "2026-01-02T03:04:05Z";
    for (const char* tag : kTags) {
      if (rng.chance(30)) r.tags.push_back(tag);
    }
    r.rights = rng.chance(50) ? "rwdx" : "r";
    r.dirty = rng.chance(10);
    r.is_public = rng.chance(30);
    rows.push_back(std::move(r));
  }
  state.install_rows(std::move(rows), "ada", {}, kT0);
  for (const auto& row : state.rows()) {
    const std::string key = row_key(row);
    // One row in five gets neither a series nor live info.
    if (rng.chance(20)) continue;
    MetricSeries series;
    if (rng.chance(30)) series.stream_id = fmt::format("cs_{:022}", rng.below(1000000));
    if (rng.chance(50)) {
      services::live::CapacitySummary capacity;
      if (rng.chance(80)) capacity.cores = static_cast<double>(rng.below(64));
      if (rng.chance(80)) capacity.memory_bytes = static_cast<double>(rng.below(1ull << 36));
      if (rng.chance(50)) capacity.disk_bytes = static_cast<double>(rng.below(1ull << 40));
      // Two draws make three cases: about 40% unset, 30% true and 30% false.
      if (rng.chance(60)) capacity.network_access = rng.chance(50);
      series.capacity = capacity;
    }
    // A quarter of the series hold 0 to 2 samples, for the cases with little or no history; the
    // others hold 0 to 299.
    const std::size_t samples = rng.below(4) == 0 ? rng.below(3) : rng.below(300);
    std::uint64_t sequence = rng.below(1000);
    const std::uint64_t interval = rng.chance(70) ? 1000 : 5000;
    const bool flat = rng.chance(15);
    const bool idle = rng.chance(20);
    for (std::size_t s = 0; s < samples; ++s) {
      services::live::ComputerPerfSample sample;
      // A jump adds 1 to 200: from 10, a jump of 4 gives 14 and leaves 11 to 13 missing. The count
      // also moves on when the sample below goes without its number.
      sequence += rng.chance(5) ? 1 + rng.below(200) : 1;
      if (rng.chance(95)) sample.sequence = sequence;
      sample.sampled_at = "2026-01-02T03:04:05Z";
      sample.interval_ms = interval;
      if (rng.chance(95)) sample.cpu_percent = flat ? 42.0 : static_cast<double>(rng.below(10000)) / 100;
      if (rng.chance(95)) sample.memory_current_bytes = 1e9 + static_cast<double>(rng.below(1ull << 32));
      if (rng.chance(90)) sample.network_rx_bytes_per_second = idle ? 0.0 : static_cast<double>(rng.below(100000));
      if (rng.chance(50)) sample.network_tx_bytes_per_second = idle ? 0.0 : static_cast<double>(rng.below(5000));
      series.samples.push_back(sample);
    }
    // Up to 20 seconds before kT0, while frames are drawn up to 15 seconds after it: the newest
    // sample may be fresher than one interval or many intervals old.
    if (!series.samples.empty()) series.last_arrival = kT0 - std::chrono::milliseconds(rng.below(20000));
    state.metrics[key] = std::move(series);
    if (rng.chance(70)) {
      ComputerLiveInfo info;
      if (rng.chance(80)) info.uptime = rng.below(1000000);
      if (rng.chance(60)) info.mounted_spaces = rng.below(12);
      info.observed_at = kT0 - std::chrono::seconds(rng.below(100));
      info.network = static_cast<NetworkByte>(rng.below(3));
      state.live_info[key] = info;
    }
  }
  for (const auto& row : state.rows()) {
    if (rng.chance(25)) state.model().expanded.insert(row_key(row));
    if (rng.chance(10)) state.model().marked.insert(row_key(row));
  }
  // `node01` is part of the ids node010 to node019, present only in longer catalogues; `zzz` is in
  // none of the generated texts.
  if (rng.chance(15)) state.model().search.query = rng.chance(50) ? "node01" : "zzz";
  if (!state.rows().empty()) state.model().selected = rng.below(state.rows().size());
  if (rng.chance(10)) state.status() = "Refreshing computers…";
}

std::vector<std::uint64_t> frames_of(std::uint64_t seed) {
  // The multiplication spreads small seeds over all 64 bits, and the added 1 keeps seed 0 from
  // giving the zero state.
  Random rng{seed * 0x9E3779B97F4A7C15ull + 1};
  ComputersState state;
  fill(state, rng);
  std::vector<std::uint64_t> out;
  // One state serves all sizes, so each frame starts from what the frames before it left behind;
  // the order of these loops is part of what is recorded.
  for (const std::uint16_t width : {40, 71, 72, 80, 119, 240}) {
    for (const std::uint16_t height : {6, 24, 70}) {
      for (int frame = 0; frame < 3; ++frame) {
        // The selection is drawn from the rows the search leaves visible, and stays as it was when
        // there are none.
        const std::size_t visible = state.visible_indices().size();
        if (visible > 0) state.model().selected = rng.below(visible);
        state.detail_key.reset();
        if (rng.chance(15) && !state.rows().empty()) state.detail_key = row_key(state.rows()[rng.below(state.rows().size())]);
        const auto now = kT0 + std::chrono::milliseconds(rng.below(15000));
        tui::Buffer buf(tui::Rect{0, 0, width, height});
        draw::render_list(buf, buf.area(), state, rng.chance(50), kT0 - 600s, now);
        out.push_back(digest_of(buf));
      }
    }
  }
  return out;
}

// Multiplying before each xor makes the order count: frames a, b give a * K ^ b, while b, a give b
// * K ^ a.
std::uint64_t combined(const std::vector<std::uint64_t>& frames) {
  std::uint64_t h = 0;
  for (const auto f : frames) h = h * 1315423911ull ^ f;
  return h;
}

TEST(RenderDigest, GeneratedCataloguesDrawAsRecorded) {
  // seed → the digest of its 54 frames.
  const std::map<std::uint64_t, std::uint64_t> recorded = {
      {1, 0xcb489a766f7d4ee2ull},
      {2, 0xc180be37650163b0ull},
      {3, 0x3ebf405f556c1a4bull},
      {4, 0x78e1b73672f1777dull},
      {5, 0x15718576862434e0ull},
      {6, 0x74bf35a5bddea147ull},
      {7, 0x8ba3c17f18855a4eull},
      {8, 0xb2d531715c522143ull},
      {9, 0xad2b36815702eaaaull},
      {10, 0xa9e79adf3fc4f976ull},
      {11, 0xa323d222a80100ccull},
      {12, 0xca79a3a0808d2f4dull},
      {13, 0xbd2ce64d07c8e4fbull},
      {14, 0x18b814573349a3caull},
      {15, 0x91db0887a36c7dc8ull},
      {16, 0x8c020df3dc254fcfull},
  };
  std::string table;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    const auto frames = frames_of(seed);
    const auto digest = combined(frames);
    // Written in the form of an entry of the map above, so the printed table can be pasted there.
    table += fmt::format("      {{{}, 0x{:016x}ull}},\n", seed, digest);
    const auto it = recorded.find(seed);
    if (it != recorded.end()) EXPECT_EQ(digest, it->second) << "seed " << seed;
  }
  // A seed without an entry is passed over in the loop; the size check then fails the test and
  // prints all the digests. Emptying the map is thus enough to record them anew.
  if (recorded.size() != 16) ADD_FAILURE() << "record these digests:\n" << table;
}

}  // namespace
}  // namespace kavro::apps::computers
