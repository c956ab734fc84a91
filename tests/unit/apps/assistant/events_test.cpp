/*
 * Checks how the engine hands events to its view and what it keeps for itself. push_log feeds both
 * the view and a bounded log, while push_perf_sample collects samples in a shared buffer per
 * conversation and announces a buffer only when it is new. A state event for a conversation drops
 * its buffer, so the next sample starts and announces another.
 */
#include "apps/assistant/events.hpp"

#include <gtest/gtest.h>

#include "apps/assistant/metrics.hpp"
#include "engine_fixture.hpp"

namespace kavro::apps::assistant {
namespace {

using testing::EngineFixture;
using Lines = std::vector<std::string>;

ComputerPerfSample sample(std::uint64_t n) {
  ComputerPerfSample s;
  s.stream_id = "s";
  s.sequence = n;
  return s;
}

TEST(AssistantEvents, LogLinesAreShownTwiceInOrderAndTheLogIsARing) {
  EngineFixture f;
  push_log(*f, "hello");
  EXPECT_EQ(f.take(), (Lines{"status hello", "log hello"}));
  for (std::size_t i = 0; i < kEngineLogLines + 10; ++i) push_log(*f, std::to_string(i));
  EXPECT_EQ(f->log.lines().size(), kEngineLogLines);
  EXPECT_EQ(f->log.lines().front(), "10");
  // With "hello" first, 11 lines more than the limit were pushed. "hello" and 0 to 9 fell out, but
  // the total still counts them.
  EXPECT_EQ(f->log.total(), kEngineLogLines + 11);

  // The view has gone: the log still grows, nothing fails.
  f.receivers.content = {};
  f.receivers.state = {};
  push_log(*f, "alone");
  EXPECT_EQ(f->log.lines().back(), "alone");

  // Two bytes over the limit: the cut must leave room for the three-byte ellipsis.
  const std::string cut = bounded_log_line(std::string(kEngineLogLineBytes, 'a') + "\xC3\xA9");
  EXPECT_LE(cut.size(), kEngineLogLineBytes);
  EXPECT_TRUE(cut.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(bounded_log_line("\xC3\xA9"), "\xC3\xA9");
}

TEST(AssistantEvents, StateEventsDropThePerformanceBufferFirst) {
  EngineFixture f;
  push_perf_sample(f->events, 1, sample(1));
  push_perf_sample(f->events, 1, sample(2));
  EXPECT_EQ(f.take(), Lines{"perf-stream 1 -"});
  publish_event(f->events, event::SessionState{"ready", 2});
  // The state event was for conversation 2, so the buffer of conversation 1 stays.
  EXPECT_TRUE(f->events.perf_buffers().table.contains(1));
  publish_event(f->events, event::ConnectionState{1, true});
  EXPECT_FALSE(f->events.perf_buffers().table.contains(1));
  push_perf_sample(f->events, 1, sample(3));
  EXPECT_EQ(f.take(), (Lines{"session 2 ready", "connection 1 up", "perf-stream 1 -"}));
}

TEST(AssistantEvents, PerformanceBuffersKeep512AndFollowTheirSource) {
  EngineFixture f;
  for (std::uint64_t i = 0; i < 513; ++i) push_perf_sample(f->events, 1, sample(i));
  auto first = f->events.perf_buffers().table.at(1).buffer;
  const auto kept = first->read();
  ASSERT_EQ(kept.size(), kPerfBufferSamples);
  // Of the 513 samples, 0 to 512, the oldest is dropped.
  EXPECT_EQ(kept.front().sequence, 1u);
  f.take();

  const auto machine = f->events.with_label("/u/ada/c/box");
  push_perf_sample(machine, 1, sample(900));
  EXPECT_EQ(f.take(), Lines{"perf-stream 1 /u/ada/c/box"});
  // The label is unchanged, so this joins the second buffer.
  push_perf_sample(machine, 1, sample(901));
  EXPECT_EQ(first->read().size(), kPerfBufferSamples);  // the earlier buffer gets nothing more
  EXPECT_EQ(f->events.perf_buffers().table.at(1).buffer->read().size(), 2u);
}

TEST(AssistantEvents, LiveStateWordsAndPatterns) {
  using services::live::LiveStatus;
  EXPECT_EQ(live_state_word(LiveStatus::live()), "LIVE");
  EXPECT_EQ(live_state_word(LiveStatus::retrying("x")), "RECONNECTING");
  EXPECT_EQ(live_state_word(LiveStatus::failed("x")), "UNAVAILABLE");
  EXPECT_EQ(live_state_word(LiveStatus::idle()), "CONNECTING");
  EXPECT_EQ(live_state_word(LiveStatus::connecting()), "CONNECTING");
  // Trailing slashes are removed before the suffix is added.
  EXPECT_EQ(perf_pattern("/u/ada/c/box//"), "/u/ada/c/box/e/perf");
}

}  // namespace
}  // namespace kavro::apps::assistant
