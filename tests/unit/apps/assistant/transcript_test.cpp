/*
 * Builds the view events of one stored item with build_transcript and compares them with the lines
 * the fixture took. An item yields its user inputs first, then its answer as runs of "started",
 * text and "finished". Messages injected during the answer end the current run and appear as
 * inputs of their own. take() empties the fixture between builds, so a second build can be
 * compared with the first.
 */
#include "apps/assistant/transcript.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace kavro::apps::assistant {
namespace {

using testing::EngineFixture;
using Lines = std::vector<std::string>;

// The fragments share the id "f", so several in one run write to the same stream and only the last
// text remains to be read.
Fragment text(std::string content) {
  return Fragment{.kind = FragmentKind::Text, .fid = platform::json::Value("f"), .content = std::move(content)};
}

// The two times are visible in the events: ts 1 in "started 7 1" and response_ts 2 in "finished 7
// 2".
SyncItem item(std::vector<Fragment> fragments, std::vector<InjectedBatch> injections = {}, std::string status = "done") {
  SyncItem i;
  i.qid = "q1";
  i.input = "question";
  i.ts = 1;
  i.response_ts = 2;
  i.status = std::move(status);
  i.fragments = std::move(fragments);
  i.injections = std::move(injections);
  return i;
}

// The position counts the fragments that come before the batch, so 0 is ahead of the first one.
InjectedBatch batch(std::uint64_t after, std::vector<std::string> texts) {
  InjectedBatch b;
  b.after_fragment = after;
  for (auto& t : texts) b.messages.push_back(UserIntent{std::move(t), {}});
  return b;
}

TEST(AssistantTranscript, InjectionsSplitTheAnswerIntoRuns) {
  struct Case {
    const char* name;
    SyncItem item;
    Lines events;
  };
  // An injection's key holds its position and a running number. A position past the end is cut to
  // the fragment count, so 9 becomes 1. The second batch at position 3 goes on with number 2,
  // since starting again at 0 would repeat a key. After a streaming item a new run is opened and
  // left without "finished".
  const Case cases[] = {
      {"no injections",
       item({text("a")}),
       {"input 7 q1:input:0 question 0", "started 7 1", "live-text 7 f a", "finished 7 2"}},
      {"before the first fragment",
       item({text("a")}, {batch(0, {"x"})}),
       {"input 7 q1:input:0 question 0", "started 7 1", "finished 7 2", "input 7 q1:injection:0:0 x 0", "started 7 1",
        "live-text 7 f a", "finished 7 2"}},
      {"beyond the last fragment",
       item({text("a")}, {batch(9, {"x"})}),
       {"input 7 q1:input:0 question 0", "started 7 1", "live-text 7 f a", "finished 7 2",
        "input 7 q1:injection:1:0 x 0", "finished 7 2"}},
      {"two batches at one position number on",
       item({text("a"), text("b"), text("c"), text("d")}, {batch(3, {"x", "y"}), batch(3, {"z"})}),
       // The stream's buffer holds its last version (c) by the time the test reads it.
       {"input 7 q1:input:0 question 0", "started 7 1", "live-text 7 f c", "finished 7 2",
        "input 7 q1:injection:3:0 x 0", "input 7 q1:injection:3:1 y 0", "input 7 q1:injection:3:2 z 0",
        "started 7 1", "live-text 7 f d", "finished 7 2"}},
      {"streaming stays open",
       item({text("a")}, {batch(1, {"x"})}, "streaming"),
       {"input 7 q1:input:0 question 0", "started 7 1", "live-text 7 f a", "finished 7 2",
        "input 7 q1:injection:1:0 x 0", "started 7 1"}},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    build_transcript(*f, 7, c.item);
    EXPECT_EQ(f.take(), c.events) << c.name;
    // Rebuilding gives the same keys again.
    build_transcript(*f, 7, c.item);
    EXPECT_EQ(f.take(), c.events) << c.name << " (again)";
  }
}

TEST(AssistantTranscript, UserSide) {
  EngineFixture f;
  SyncItem connected = item({text("hello")});
  // This input marks an item without a user side: neither the input nor its messages are drawn,
  // only the answer.
  connected.input = std::string(kConnectedInput);
  connected.messages = {UserIntent{"ignored", {}}};
  build_transcript(*f, 1, connected);
  EXPECT_EQ(f.take(), (Lines{"started 1 1", "live-text 1 f hello", "finished 1 2"}));

  SyncItem two = item({});
  two.images = {SulvaneImage{"image/png", "data:"}};
  two.messages = {UserIntent{"one", {SulvaneImage{}}}, UserIntent{"two", {}}};
  build_transcript(*f, 1, two);
  // The messages replace the item's own input. The last number counts images: 1 for the first
  // message's own image, with the item's image not added to it.
  EXPECT_EQ(f.take(), (Lines{"input 1 q1:input:0 one 1", "input 1 q1:input:1 two 0", "started 1 1", "finished 1 2"}));

  SyncItem empty = item({});
  empty.input.clear();
  empty.response_ts.reset();
  build_transcript(*f, 1, empty);
  // An empty question is still drawn. With no response time, "finished" falls back to the start
  // time, 1.
  EXPECT_EQ(f.take(), (Lines{"input 1 q1:input:0  0", "started 1 1", "finished 1 1"}));

  SyncItem streaming = item({}, {}, "streaming");
  build_transcript(*f, 1, streaming);
  f.take();
  // A streaming item leaves its conversation marked as in progress even when it has no fragments
  // yet.
  EXPECT_TRUE(f->messages_in_progress.contains(1));
}

}  // namespace
}  // namespace kavro::apps::assistant
