// The loop every backend task runs on: which source `next` returns (each one alone, several
// at once), that nothing is lost when sources are ready together or arrive while it waits,
// and the debounce and period on a clock the test moves.
#include "platform/runtime/select.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/runtime/latest.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"

namespace kavro::platform::runtime {
namespace {

using namespace std::chrono_literals;
using kavro::testing::run_task;

using kavro::testing::HandClock;

using Loop = Select<std::string, int>;

// What one `next` gave, as text: "request:a", "request:end", "trigger:7", "debounce", "period".
std::string seen(const Loop::Ready& ready) {
  switch (ready.source) {
    case LoopSource::request: return "request:" + (ready.request ? *ready.request : std::string("end"));
    case LoopSource::trigger: return "trigger:" + std::to_string(*ready.trigger);
    case LoopSource::debounce: return "debounce";
    case LoopSource::period: return "period";
    case LoopSource::latest: return "latest:" + std::to_string(ready.latest);
  }
  return "?";
}

struct Sources {
  HandClock clock;
  std::optional<UnboundedSender<std::string>> requests_tx;
  std::optional<UnboundedSender<int>> triggers_tx;
  Receiver<std::string> requests;
  Receiver<int> triggers;

  Sources() {
    auto [rtx, rrx] = unbounded_channel<std::string>();
    auto [ttx, trx] = unbounded_channel<int>();
    requests_tx = std::move(rtx);
    triggers_tx = std::move(ttx);
    requests = std::move(rrx);
    triggers = std::move(trx);
  }
};

TEST(Select, EachSourceWinsAlone) {
  struct Case {
    const char* name;
    std::function<void(Sources&, Loop&)> make_ready;
    std::string returned;
  };
  const std::vector<Case> cases = {
      {"a request", [](Sources& s, Loop&) { s.requests_tx->send("a"); }, "request:a"},
      {"a trigger", [](Sources& s, Loop&) { s.triggers_tx->send(7); }, "trigger:7"},
      {"the debounce", [](Sources& s, Loop& l) { l.debounce = s.clock.now - 1ms; }, "debounce"},
      {"the period", [](Sources& s, Loop&) { s.clock.advance(30s); }, "period"},
      {"the requests' end", [](Sources& s, Loop&) { s.requests_tx.reset(); }, "request:end"},
      // An ended trigger channel is dropped from the loop, which goes on to what else is ready.
      {"an ended trigger channel",
       [](Sources& s, Loop&) {
         s.triggers_tx.reset();
         s.requests_tx->send("after");
       },
       "request:after"},
  };
  for (const Case& c : cases) {
    Sources s;
    Loop loop(s.requests, s.triggers, s.clock.task_clock());
    loop.every(30s);
    c.make_ready(s, loop);
    const std::string got = run_task([&]() -> Task<std::string> {
      auto ready = co_await loop.next();
      co_return seen(ready);
    }());
    EXPECT_EQ(got, c.returned) << c.name;
    EXPECT_FALSE(loop.debounce) << c.name;  // a debounce fires once
  }
}

// Everything ready at once comes out, one per call, each exactly once, in any order; over
// many rounds every source is seen first at least once (none has priority).
TEST(Select, SourcesReadyTogetherLoseNothing) {
  Sources s;
  Loop loop(s.requests, s.triggers, s.clock.task_clock());
  loop.every(1s);
  std::set<std::string> first;
  run_task([&]() -> Task<void> {
    for (int round = 0; round < 64; ++round) {
      s.requests_tx->send("r" + std::to_string(round));
      s.requests_tx->send("s" + std::to_string(round));
      s.triggers_tx->send(round);
      loop.debounce = s.clock.now;
      s.clock.advance(1s);
      std::multiset<std::string> got;
      for (int i = 0; i < 5; ++i) {
        auto ready = co_await loop.next();
        got.insert(seen(ready));
        if (i == 0) first.insert(seen(ready).substr(0, seen(ready).find(':')));
      }
      const std::multiset<std::string> want = {"request:r" + std::to_string(round), "request:s" + std::to_string(round),
                                               "trigger:" + std::to_string(round), "debounce", "period"};
      EXPECT_EQ(got, want) << round;
    }
  }());
  EXPECT_EQ(first, (std::set<std::string>{"request", "trigger", "debounce", "period"}));
}

// `next`, with `meanwhile` run by another task once it has parked (the runtime has one thread).
Task<void> next_while(Loop& loop, std::vector<std::string>& log, std::function<void()> meanwhile) {
  auto other = spawn([meanwhile = std::move(meanwhile)]() -> Task<void> {
    meanwhile();
    co_return;
  });
  auto ready = co_await loop.next();
  log.push_back(seen(ready));
  (void)co_await join(other);
}

// A wait ends at the earlier of the debounce and the period, on the test's clock, and a
// request that arrives while it waits is served without the clock moving.
TEST(Select, WaitsUntilASourceFillsOrTheClockReachesADeadline) {
  Sources s;
  Loop loop(s.requests, s.triggers, s.clock.task_clock());
  loop.every(30s);
  const auto start = s.clock.now;
  std::vector<std::string> log;
  run_task([&]() -> Task<void> {
    std::function<void()> request = [&] { s.requests_tx->send("late"); };
    co_await next_while(loop, log, std::move(request));
    // The debounce before the period; a move short of it changes nothing.
    loop.debounce = start + 500ms;
    std::function<void()> short_move = [&] {
      s.clock.advance(499ms);
      s.triggers_tx->send(1);
    };
    co_await next_while(loop, log, std::move(short_move));
    std::function<void()> to_debounce = [&] { s.clock.advance(1ms); };
    co_await next_while(loop, log, std::move(to_debounce));
    // The period, whose missed ticks are skipped.
    std::function<void()> past_period = [&] { s.clock.advance(95s); };
    co_await next_while(loop, log, std::move(past_period));
  }());
  EXPECT_EQ(log, (std::vector<std::string>{"request:late", "trigger:1", "debounce", "period"}));
  EXPECT_EQ(loop.next_period(), start + 120s);
}

// On the steady clock the deadline is the runtime's own timer.
TEST(Select, TheSteadyClockWakesAtTheDeadline) {
  Sources s;
  Loop loop(s.requests, s.triggers);
  loop.debounce = SteadyClock::now() + 5ms;
  const std::string got = run_task([&]() -> Task<std::string> {
    auto ready = co_await loop.next();
    co_return seen(ready);
  }());
  EXPECT_EQ(got, "debounce");
}

// A watched cell is ready when its value changed since the task last read it, or when its
// writer is gone; reading it marks it seen, and a cell left unread stays ready.
TEST(Select, AWatchedCellIsReadyUntilRead) {
  Sources s;
  Loop loop(s.requests, s.triggers, s.clock.task_clock());
  auto [writer, cell] = latest_cell<int>(0);
  auto kept = std::make_optional(std::move(writer));
  EXPECT_EQ(loop.watch(cell), 0u);
  std::vector<std::string> log;
  run_task([&]() -> Task<void> {
    // Nothing ready: the write wakes the wait.
    std::function<void()> write = [&] { kept->send(1); };
    co_await next_while(loop, log, std::move(write));
    // Left unread, it is still ready.
    auto again = co_await loop.next();
    log.push_back(seen(again));
    EXPECT_EQ(cell.borrow_and_update(), 1);
    // Read: the wait goes on until the writer goes.
    std::function<void()> drop = [&] { kept.reset(); };
    co_await next_while(loop, log, std::move(drop));
  }());
  EXPECT_EQ(log, (std::vector<std::string>{"latest:0", "latest:0", "latest:0"}));
}

// The fair pick under steady supply: with a request always waiting and a cell that changes
// on every pass, each is served about as often as the other (none takes every turn).
TEST(Select, AlternatesBetweenSourcesThatStayReady) {
  Sources s;
  Loop loop(s.requests, s.triggers, s.clock.task_clock());
  auto [writer, cell] = latest_cell<int>(0);
  loop.watch(cell);
  int requests = 0;
  int cells = 0;
  run_task([&]() -> Task<void> {
    s.requests_tx->send("r");
    writer.send(1);
    for (int pass = 2; pass < 402; ++pass) {
      auto ready = co_await loop.next();
      if (ready.source == LoopSource::request) {
        ++requests;
        s.requests_tx->send("r");
      } else {
        ++cells;
        (void)cell.borrow_and_update();
        writer.send(pass);
      }
    }
  }());
  EXPECT_EQ(requests + cells, 400);
  EXPECT_GT(requests, 120);
  EXPECT_GT(cells, 120);
}

TEST(Select, GridSkipsMissedTicks) {
  const SteadyClock::time_point start{1h};
  const Grid grid{start, 500ms};
  struct Case {
    SteadyClock::duration at;
    SteadyClock::duration next;
  };
  for (const Case& c : {Case{-1s, 0ms}, Case{0ms, 500ms}, Case{499ms, 500ms}, Case{500ms, 1000ms}, Case{2750ms, 3000ms}}) {
    EXPECT_EQ(grid.after(start + c.at), start + c.next) << c.at.count();
  }
}

}  // namespace
}  // namespace kavro::platform::runtime
