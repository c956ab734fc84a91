// A bounded set of tasks: never more than the limit at once, every task run once, and
// once a result says stop, nothing new starts while those under way are still waited for.
// The test decides when each task ends, so every case runs in one order only.
#include "platform/runtime/fan_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_task.hpp"

namespace kavro::platform::runtime {
namespace {

using kavro::testing::run_task;

// Tasks that start, then wait until the test ends them; those named in `failing` fail.
struct Gated {
  std::vector<std::size_t> started;
  std::size_t running = 0;
  std::size_t most_at_once = 0;
  std::set<std::size_t> failing;
  std::vector<WakeHandle> release;
  std::vector<bool> released;
  WakeHandle changed;

  explicit Gated(std::size_t count) : release(count), released(count, false) {}

  Task<std::size_t> task(std::size_t i) {
    started.push_back(i);
    most_at_once = std::max(most_at_once, ++running);
    changed.notify();
    while (!released[i]) co_await notified(release[i]);
    --running;
    if (failing.contains(i)) throw std::runtime_error("task " + std::to_string(i) + " failed");
    co_return i;
  }
  void end(std::size_t i) {
    released[i] = true;
    release[i].notify();
  }
  Task<void> until_started(std::size_t n) {
    while (started.size() < n) co_await notified(changed);
  }
};

struct Case {
  std::size_t count;
  std::size_t limit;
  std::vector<std::size_t> failing;
  // The order the test ends the tasks in; each is ended once it has started.
  std::vector<std::size_t> ends;
  std::vector<std::size_t> expect_started;
};

TEST(FanOutUntil, StartsNothingAfterAFailureAndWaitsForTheTasksUnderWay) {
  const std::vector<Case> cases = {
      // No failure: every task, never more than two at once.
      {5, 2, {}, {1, 0, 3, 2, 4}, {0, 1, 2, 3, 4}},
      // The first to end fails: the other one under way still ends, nothing new starts.
      {6, 2, {1}, {1, 0}, {0, 1}},
      // A failure after one success: the task the success started runs on.
      {6, 2, {2}, {0, 2, 1}, {0, 1, 2}},
      // The last task fails: all ran.
      {3, 3, {2}, {2, 0, 1}, {0, 1, 2}},
      // A limit of 0 is taken as 1.
      {3, 0, {}, {0, 1, 2}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " tasks, limit " << c.limit);
    run_task([&]() -> Task<void> {
      auto gated = std::make_shared<Gated>(c.count);
      for (std::size_t f : c.failing) gated->failing.insert(f);
      auto make = [gated](std::size_t i) { return gated->task(i); };
      auto stop = [](const std::expected<std::size_t, std::string>& done) { return !done; };
      auto job = spawn(fan_out_until<std::size_t>(c.count, c.limit, make, stop));
      for (std::size_t i : c.ends) {
        // The task to end next has started: one that ends frees a slot for it.
        while (std::find(gated->started.begin(), gated->started.end(), i) == gated->started.end()) {
          co_await gated->until_started(gated->started.size() + 1);
        }
        gated->end(i);
      }
      auto results = co_await join(job);
      CO_ASSERT(results.has_value());
      EXPECT_EQ(gated->started, c.expect_started);
      EXPECT_LE(gated->most_at_once, std::max<std::size_t>(c.limit, 1));
      EXPECT_EQ(gated->running, 0u);
      // One result for each task that ran, in the order they ended; failures as their text.
      std::vector<std::size_t> order;
      for (const auto& [index, done] : *results) {
        order.push_back(index);
        if (gated->failing.contains(index)) {
          EXPECT_EQ(done, std::unexpected("task " + std::to_string(index) + " failed"));
        } else {
          EXPECT_EQ(done, index);
        }
      }
      EXPECT_EQ(order, c.ends);
    }());
  }
}

TEST(FanOut, RunsEveryTaskWhateverFails) {
  run_task([]() -> Task<void> {
    auto gated = std::make_shared<Gated>(4);
    gated->failing = {0, 2};
    auto job = spawn(fan_out<std::size_t>(4, 2, [gated](std::size_t i) { return gated->task(i); }));
    for (std::size_t i = 0; i < 4; ++i) {
      co_await gated->until_started(i + 1);
      gated->end(i);
    }
    auto results = co_await join(job);
    CO_ASSERT(results.has_value());
    EXPECT_EQ(results->size(), 4u);
    EXPECT_EQ(gated->started, (std::vector<std::size_t>{0, 1, 2, 3}));
  }());
}

}  // namespace
}  // namespace kavro::platform::runtime
