/*
 * Tests how a view empties its queue within a tick's budget of items and time, and asks to be
 * woken when events stay behind. Integers are queued in a real channel, a drain function hands
 * them to a callback, and the test compares what arrived, what is left of the budget and whether
 * the wake handle was set. Later tests share one budget between nested views or between two
 * channels, and the last drains samples that must not be split within a batch.
 */
#include "common/tick_drain.hpp"

#include <chrono>
#include <deque>
#include <string>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::common::responsiveness {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono;

// Bundles both channel ends with a wake handle, as the drain functions take the receiver and the
// handle together.
struct Channel {
  rt::UnboundedSender<int> tx;
  rt::Receiver<int> rx;
  rt::WakeHandle wake;

  Channel() {
    auto [s, r] = rt::unbounded_channel<int>();
    tx = std::move(s);
    rx = std::move(r);
  }
  void queue(std::initializer_list<int> values) {
    for (int v : values) tx.send(v);
  }
};

TEST(DrainEvents, BudgetEdges) {
  // Deadlines are an hour ahead or already past, so the time the test itself takes cannot change
  // an outcome.
  const Instant now = Clock::now();
  struct Case {
    const char* what;
    TickBudget budget;
    std::size_t queued;
    std::vector<int> taken;
    bool wakes;
  };
  const Case cases[] = {
      {"items and time to spare take everything", {10, now + hours(1)}, 3, {1, 2, 3}, false},
      {"the item count stops the drain and wakes", {2, now + hours(1)}, 3, {1, 2}, true},
      {"a spent slice still takes one waiting event", {10, now - milliseconds(1)}, 3, {1}, true},
      {"a spent slice with nothing waiting takes nothing", {10, now - milliseconds(1)}, 0, {}, false},
      {"no items takes nothing, even with time left", {0, now + hours(1)}, 2, {}, true},
      {"no items and no time takes nothing", {0, now - milliseconds(1)}, 2, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel ch;
    for (std::size_t i = 0; i < c.queued; ++i) ch.tx.send(static_cast<int>(i + 1));
    TickBudget budget = c.budget;
    std::vector<int> taken;
    const bool changed = drain_events(ch.rx, budget, ch.wake, [&](int v) { taken.push_back(v); });
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(changed, !c.taken.empty());
    // The handle is set exactly when events stay queued, also when none could be taken: with 0
    // items and 2 events nothing arrives, yet the view is woken.
    EXPECT_EQ(ch.wake.try_take(), c.wakes);
    EXPECT_EQ(ch.rx.queued(), c.queued - c.taken.size());
    // An upper bound and not an exact value, which leaves room for a final attempt that finds the
    // channel empty and may cost an item too.
    EXPECT_LE(budget.max_items, c.budget.max_items - c.taken.size()) << "the budget is spent in place";
  }
}

// A view that drains its own channel and then ticks the views it hosts, each with a
// share of its budget, the way containers do.
struct Node {
  Channel channel;
  std::vector<int> applied;
  std::vector<std::unique_ptr<Node>> children;

  bool tick(TickBudget& budget) {
    // One share for the view itself and one for each child. With 64 items and one child per level,
    // the outer view gets 32, the middle one 16 and the innermost, having no children, its whole
    // share of 16. split() leaves the budget as it is, so what one view takes is not deducted from
    // the next share.
    TickBudget own = budget.split(children.size() + 1);
    bool changed = drain_events(channel.rx, own, channel.wake, [&](int v) { applied.push_back(v); });
    for (auto& child : children) {
      TickBudget share = budget.split(children.size() + 1);
      // The call stands left of the || so that it runs even when something has already changed;
      // the other way round, a busy parent would keep its children from ticking.
      changed = child->tick(share) || changed;
    }
    return changed;
  }
};

TEST(DrainEvents, AViewHostedTwoLevelsDownGetsItsEventsWhenTheSliceRunsOut) {
  Node outer;
  outer.children.push_back(std::make_unique<Node>());
  Node& middle = *outer.children.back();
  middle.children.push_back(std::make_unique<Node>());
  Node& inner = *middle.children.back();
  inner.channel.queue({1, 2});
  outer.channel.queue({10});

  // The window's slice ended while the outer view worked: every share below is spent
  // before the inner view's turn, on every tick.
  for (int tick = 0; tick < 2; ++tick) {
    TickBudget budget{64, Clock::now() - microseconds(1)};
    // The first tick takes 10 and 1, one event per view although the time is spent. In the second
    // only the innermost view has anything left, so its 2 alone makes the result true.
    EXPECT_TRUE(outer.tick(budget));
  }
  EXPECT_EQ(inner.applied, (std::vector<int>{1, 2}));
  EXPECT_EQ(outer.applied, (std::vector<int>{10}));
  // The handle is not taken between the ticks, so the wake set by the first is still there
  // although the second emptied the channel.
  EXPECT_TRUE(inner.channel.wake.try_take()) << "the first tick left an event behind and asked for another";
}

// A capped drain takes at most its cap of the budget's items and spends only what it
// took; events the cap leaves behind wake the view.
TEST(DrainEvents, UpToACap) {
  const Instant now = Clock::now();
  struct Case {
    const char* what;
    TickBudget budget;
    std::uint64_t cap;
    std::size_t queued;
    std::size_t taken;
    std::uint64_t items_left;
    bool wakes;
  };
  const Case cases[] = {
      {"the cap stops the drain and wakes", {10, now + hours(1)}, 2, 5, 2, 8, true},
      {"the budget stops it before the cap", {3, now + hours(1)}, 8, 5, 3, 0, true},
      {"an empty channel spends one attempt", {10, now + hours(1)}, 4, 2, 2, 7, false},
      {"a cap of 0 takes nothing and spends nothing", {10, now + hours(1)}, 0, 2, 0, 10, true},
      {"a spent slice still takes one waiting event", {10, now - milliseconds(1)}, 4, 3, 1, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel ch;
    for (std::size_t i = 0; i < c.queued; ++i) ch.tx.send(static_cast<int>(i + 1));
    TickBudget budget = c.budget;
    std::vector<int> taken;
    const bool changed = drain_events_up_to(ch.rx, budget, c.cap, ch.wake, [&](int v) { taken.push_back(v); });
    EXPECT_EQ(taken.size(), c.taken);
    EXPECT_EQ(changed, c.taken > 0);
    // In the empty-channel case two events and the attempt that finds nothing cost 3, so 10
    // becomes 7. When the cap stops the drain there is no such attempt: 2 taken from 10 leaves 8.
    EXPECT_EQ(budget.max_items, c.items_left);
    EXPECT_EQ(budget.deadline, c.budget.deadline);
    EXPECT_EQ(ch.wake.try_take(), c.wakes);
  }
}

// Two channels drained in turn, each up to its cap: the first cannot take the second's
// turn, and what both leave behind waits for the next tick.
TEST(DrainEvents, CapsShareOneBudgetBetweenChannels) {
  Channel state, content;
  for (int i = 0; i < 20; ++i) state.tx.send(i);
  for (int i = 0; i < 100; ++i) content.tx.send(i);
  TickBudget budget{1000, Clock::now() + hours(1)};
  std::size_t states = 0, contents = 0;
  // Without the cap this drain could take all 20 states, as the budget allows 1000. With it 4
  // states and 36 contents stay queued, which is why both handles are set.
  drain_events_up_to(state.rx, budget, 16, state.wake, [&](int) { ++states; });
  drain_events_up_to(content.rx, budget, 64, content.wake, [&](int) { ++contents; });
  EXPECT_EQ(states, 16u);
  EXPECT_EQ(contents, 64u);
  EXPECT_EQ(budget.max_items, 1000u - 80u);
  EXPECT_TRUE(state.wake.try_take());
  EXPECT_TRUE(content.wake.try_take());
}

// ---- Samples in whole batches ----

struct Item {
  int n = 0;
  // True on the last item of a batch, which is the only mark of where a batch ends.
  bool ends_batch = false;
};

// A queue of batches of the given sizes, numbered from 0 in order.
std::deque<Item> batches(const std::vector<int>& sizes) {
  std::deque<Item> queue;
  int n = 0;
  for (int size : sizes) {
    // Sizes 2 and 1, for example, give items 0, 1 and 2, with the end mark on 1 and 2.
    for (int i = 0; i < size; ++i) queue.push_back({n++, i + 1 == size});
  }
  return queue;
}

TEST(SampleBatches, ABatchBegunIsTakenWholeAndTheBudgetIsLookedAtBetweenBatches) {
  struct Case {
    std::string what;
    std::vector<int> sizes;
    std::uint64_t items;
    bool slice_spent;
    int taken;
    std::uint64_t items_left;
  };
  // With sizes 10, 20, 40, 5 and 64 items, the first two batches leave 34. The third is begun
  // because something is left and then taken whole, so the budget stops at 0 instead of wrapping
  // below it, and the last 5 wait. An empty queue costs nothing here, unlike the empty channel
  // above.
  const std::vector<Case> cases = {
      {"the feed's 100-sample batch in one tick of 64", {100}, 64, false, 100, 0},
      {"a second batch waits for a spent budget", {100, 3}, 64, false, 100, 0},
      {"batches while the budget lasts", {10, 20, 40, 5}, 64, false, 70, 0},
      {"what is left of the budget stays", {10, 20}, 64, false, 30, 34},
      {"a zero budget takes nothing", {5}, 0, false, 0, 0},
      {"a spent slice still takes one batch", {5, 5}, 64, true, 5, 59},
      {"nothing queued", {}, 64, false, 0, 64},
  };
  for (const auto& c : cases) {
    auto queue = batches(c.sizes);
    const std::size_t queued = queue.size();
    const auto now = Clock::now();
    // A negative slice puts the deadline a second before now, so the time is spent from the start.
    auto budget = TickBudget::make(c.items, c.slice_spent ? -seconds(1) : seconds(10), now);
    std::vector<int> seen;
    const bool took = drain_whole_batches(queue, budget, [&](Item& item) { seen.push_back(item.n); });
    EXPECT_EQ(took, c.taken > 0) << c.what;
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.taken)) << c.what;
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(seen[i], i) << c.what << ": in order";
    EXPECT_EQ(queue.size(), queued - seen.size()) << c.what;
    if (!queue.empty()) {
      // Items are numbered from 0, so the first one left has the number of those taken.
      EXPECT_EQ(queue.front().n, c.taken) << c.what << ": the rest waits whole";
    }
    EXPECT_EQ(budget.max_items, c.items_left) << c.what;
  }
}

}  // namespace
}  // namespace kavro::common::responsiveness
