/*
 * Runs take_whole_batches over queues of numbered items and checks which items it hands out, what
 * stays queued and how much of the budget is left. The numbers run on across batches, so a lost,
 * repeated or reordered item shows at once.
 */
#include "apps/computers/sample_batches.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavro::apps::computers {
namespace {

using namespace std::chrono_literals;

struct Item {
  int n = 0;
  bool ends_batch = false;
};

// A queue of batches of the given sizes, numbered from 0 in order.
std::deque<Item> batches(const std::vector<int>& sizes) {
  std::deque<Item> queue;
  int n = 0;
  for (int size : sizes) {
    // Only the last item of a batch carries the end mark: sizes {2, 1} give marks no, yes, yes.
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
  // In the third case, 64 falls to 54 and then 34; the batch of 40 begins within that, is finished
  // and leaves 0, so 70 are taken and the last 5 wait.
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
    const auto now = responsiveness::Clock::now();
    // A slice of -1s is over before the call begins, while 10s leaves the item count as the limit.
    auto budget = responsiveness::TickBudget::make(c.items, c.slice_spent ? -1s : 10s, now);
    std::vector<int> seen;
    const bool took = take_whole_batches(queue, budget, [&](Item& item) { seen.push_back(item.n); });
    EXPECT_EQ(took, c.taken > 0) << c.what;
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.taken)) << c.what;
    for (int i = 0; i < c.taken; ++i) EXPECT_EQ(seen[i], i) << c.what << ": in order";
    EXPECT_EQ(queue.size(), queued - seen.size()) << c.what;
    if (!queue.empty()) {
      EXPECT_EQ(queue.front().n, c.taken) << c.what << ": the rest waits whole";
    }
    EXPECT_EQ(budget.max_items, c.items_left) << c.what;
  }
}

}  // namespace
}  // namespace kavro::apps::computers
