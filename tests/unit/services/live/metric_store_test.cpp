/*
 * Checks how performance samples are admitted, ordered, bounded and read back per computer.
 * Samples built by live() and history() go in through record_live_sample, or straight into the
 * reference that entry() returns, and come out through snapshot, summary and samples_since. The
 * ordering table pins which of two samples counts as newer. The number passed before the time is a
 * write stamp, and eviction takes the computer with the lowest one.
 */
#include "services/live/metric_store.hpp"

#include <gtest/gtest.h>

#include "live_names.hpp"

namespace kavro::services::live {
namespace {

using namespace std::chrono_literals;

using testing::kA;
using testing::kB;
// A fixed time point, so no result here depends on the real clock.
const auto now = std::chrono::steady_clock::time_point{} + 1h;

// A sequence number is what sets a live sample apart; history() leaves it unset.
ComputerPerfSample live(const std::string& stream, std::uint64_t seq, std::string at = "2026-01-02T03:00:00Z") {
  ComputerPerfSample s;
  s.stream_id = stream;
  s.sequence = seq;
  s.sampled_at = std::move(at);
  s.interval_ms = 1000;
  return s;
}

ComputerPerfSample history(const std::string& stream, std::string at) {
  ComputerPerfSample s;
  s.stream_id = stream;
  s.sampled_at = std::move(at);
  s.interval_ms = 60000;
  return s;
}

// Within one stream the higher sequence wins, and a sequenced sample beats one without, even if
// its time is earlier. Across streams the sequences are not comparable, so time decides: sequence
// 1 at 03:00:01 beats sequence 9 at 03:00:00. Offsets are applied first: 05:00:00+02:00 is
// 03:00:00Z, which is older than 03:00:00.5Z.
TEST(PerfSampleIsNewer, Table) {
  struct Case {
    ComputerPerfSample a, b;
    bool newer;
  };
  const Case cases[] = {
      {live(kA, 2), live(kA, 1), true},
      {live(kA, 1), live(kA, 1), false},
      {live(kA, 1), history(kA, "2026-01-02T04:00:00Z"), true},
      {history(kA, "2026-01-02T04:00:00Z"), live(kA, 1), false},
      {history(kA, "2026-01-02T04:00:00Z"), history(kA, "2026-01-02T03:00:00Z"), true},
      {history(kA, "2026-01-02T04:00:00Z"), history(kA, "unreadable"), false},
      {live(kB, 1, "2026-01-02T03:00:01Z"), live(kA, 9, "2026-01-02T03:00:00Z"), true},
      {live(kB, 1, "2026-01-02T03:00:00Z"), live(kA, 9, "2026-01-02T03:00:00Z"), false},
      {live(kB, 1, "2026-01-02T05:00:00+02:00"), live(kA, 9, "2026-01-02T03:00:00.5Z"), false},
      {live(kB, 1, "bad"), live(kA, 9), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(perf_sample_is_newer(cases[i].a, cases[i].b), cases[i].newer) << "case " << i;
  }
}

TEST(MetricStore, LiveSamplesAreCheckedBeforeTheyAreStored) {
  MetricStore store;
  // Each refused sample breaks one rule: no sequence, a zero interval, or a stream id of the wrong
  // shape. An accepted one returns the computer's name.
  ComputerPerfSample no_sequence = live(kA, 1);
  no_sequence.sequence.reset();
  ComputerPerfSample zero_interval = live(kA, 1);
  zero_interval.interval_ms = 0;
  EXPECT_FALSE(store.record_live_sample("alice/box", no_sequence, 1, now));
  EXPECT_FALSE(store.record_live_sample("alice/box", zero_interval, 2, now));
  EXPECT_FALSE(store.record_live_sample("alice/box", live("cs_short", 1), 3, now));
  EXPECT_EQ(store.record_live_sample("alice/box", live(kA, 1), 4, now), "alice/box");
  EXPECT_FALSE(store.record_live_sample("alice/box", live(kA, 1), 5, now));  // same sequence again
  const MetricSnapshot s = store.snapshot("alice/box");
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].received_at, now);
  EXPECT_EQ(s.supported, true);
  EXPECT_EQ(s.stream_id, kA);
}

TEST(MetricStore, ANewerStreamReplacesTheOldOne) {
  MetricStore store;
  store.record_live_sample("alice/box", live(kA, 5, "2026-01-02T03:00:00Z"), 1, now);
  // This reference is used again after two more records, so replacing the stream has to reset the
  // entry in place.
  ComputerMetrics& m = store.entry("alice/box");
  m.capacity = CapacitySummary{4.0, {}, {}, {}};
  m.history_loaded_at = now;
  // Stream kB at 02:00 is older than the stored 03:00 and changes nothing. At 04:00 it takes over:
  // the old samples, the capacity and the history load time all go, since they belonged to the old
  // stream.
  EXPECT_FALSE(store.record_live_sample("alice/box", live(kB, 1, "2026-01-02T02:00:00Z"), 2, now));
  EXPECT_EQ(store.snapshot("alice/box").samples.size(), 1u);
  EXPECT_TRUE(store.record_live_sample("alice/box", live(kB, 1, "2026-01-02T04:00:00Z"), 3, now));
  const MetricSnapshot s = store.snapshot("alice/box");
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.stream_id, kB);
  EXPECT_FALSE(s.capacity);
  EXPECT_FALSE(m.history_loaded_at);
}

TEST(MetricStore, BoundsSamplesAndComputers) {
  MetricStore store;
  // One more than the 1200 samples kept, so sequence 1 drops off the front and 2 becomes the
  // oldest.
  for (std::uint64_t i = 1; i <= 1201; ++i) store.record_live_sample("alice/box", live(kA, i), i, now);
  const MetricSnapshot s = store.snapshot("alice/box");
  ASSERT_EQ(s.samples.size(), 1200u);
  EXPECT_EQ(s.samples.front().sequence, 2u);

  MetricStore many;
  // Fills the store to its limit with stamps from 100 up, so c0 holds 100 and c1 holds 101.
  for (std::uint64_t i = 0; i < kMaxComputers; ++i) {
    many.record_live_sample("u/c" + std::to_string(i), live(kA, 1), 100 + i, now);
  }
  many.entry("u/c0").written_stamp = 5000;  // written last now; c1 is the oldest
  (void)many.snapshot("u/c1");              // reading protects nothing
  many.record_live_sample("u/new", live(kA, 1), 6000, now);
  EXPECT_EQ(many.size(), kMaxComputers);
  EXPECT_FALSE(many.contains("u/c1"));
  EXPECT_TRUE(many.contains("u/c0"));
}

TEST(MetricStore, SamplesSinceHandsEachSampleOutOnce) {
  MetricStore store;
  MetricCursors cursors;
  // Asking about an unknown computer must not leave a cursor behind.
  EXPECT_TRUE(store.samples_since(cursors, "alice/box").empty());
  EXPECT_TRUE(cursors.empty());
  store.record_live_sample("alice/box", live(kA, 1), 1, now);
  store.record_live_sample("alice/box", live(kA, 2), 2, now);
  EXPECT_EQ(store.samples_since(cursors, "alice/box").size(), 2u);
  EXPECT_TRUE(store.samples_since(cursors, "alice/box").empty());
  store.record_live_sample("alice/box", live(kA, 3), 3, now);
  auto next = store.samples_since(cursors, "alice/box");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sequence, 3u);
}

TEST(MetricStore, SamplesSinceAHistoryCursor) {
  MetricStore store;
  ComputerMetrics& m = store.entry("alice/box");
  m.stream_id = kA;
  // Written straight into the entry, because record_live_sample refuses samples without a
  // sequence.
  m.samples = {history(kA, "2026-01-02T01:00:00Z"), history(kA, "2026-01-02T02:00:00Z")};
  MetricCursors cursors;
  // The cursor now rests on a sample that has no sequence, so the next call has to find its place
  // by time. It must pick up both the later history sample and the first live one.
  EXPECT_EQ(store.samples_since(cursors, "alice/box").size(), 2u);
  m.samples.push_back(history(kA, "2026-01-02T02:30:00Z"));
  m.samples.push_back(live(kA, 1, "2026-01-02T03:00:00Z"));
  auto got = store.samples_since(cursors, "alice/box");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sampled_at, "2026-01-02T02:30:00Z");
  EXPECT_EQ(got[1].sequence, 1u);
}

TEST(MetricStore, SummaryLeavesTheSamplesOut) {
  MetricStore store;
  store.record_live_sample("alice/box", live(kA, 1), 1, now);
  store.entry("alice/box").capacity = CapacitySummary{2.0, 1e9, {}, true};
  const MetricSnapshot s = store.summary("alice/box");
  EXPECT_TRUE(s.samples.empty());
  EXPECT_EQ(s.capacity->cores, 2.0);
  EXPECT_EQ(store.summary("bob/none"), MetricSnapshot{});
}

}  // namespace
}  // namespace kavro::services::live
