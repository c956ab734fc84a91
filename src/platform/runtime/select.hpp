#pragma once
// The loop of a backend task, written once: the task serves its view's requests, a live
// loop's triggers, a debounce deadline it sets itself and a reload period, and asks
// `Select::next` which of them to serve next. A loop may also watch latest-value cells
// (a stop latch, a subscription's state): one is ready when its value changed since the
// task last read it, or when its writer is gone.
//
// Nothing is ever taken by a wait: `next` waits through ready_any, which takes nothing, and
// looks at the sources only between waits. A value it looks at stays in the Select (not in
// a wait's frame) until a call returns it, so nothing is lost however a wait ended; a race
// of receives (`receive(a) || receive(b) || timer`) loses the value a losing receive had
// already taken. Sources ready together are picked with equal chances, so a busy channel
// cannot starve the others: this is the one place that rule is written.
//
// Time comes from a TaskClock: the steady clock and the runtime's timer unless a test puts
// a clock of its own in place and moves it by hand.
#include <array>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "platform/runtime/async.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_clock.hpp"

namespace kavro::platform::runtime {

// Waits until one of the sources is ready or the clock reaches `deadline`, taking nothing
// (see ready_any): on the steady clock with one waiter, on a test's clock by its sleep.
template <class... Sources>
Task<void> ready_any_until(const TaskClock& clock, SteadyClock::time_point deadline, Sources&... sources) {
  if (clock.is_steady()) {
    auto waited = ready_any_until(deadline, sources...);
    (void)co_await std::move(waited);
    co_return;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto ready = ready_any(sources...);
  auto timer = clock.sleep_until(deadline);
  auto race = std::move(ready) || std::move(timer);  // the wait that loses took nothing
  (void)co_await std::move(race);
}

enum class LoopSource { request, trigger, debounce, period, latest };

template <class Request, class Trigger = std::monostate>
class Select {
 public:
  struct Ready {
    LoopSource source = LoopSource::request;
    // With `request`: the request taken; nothing once the channel has ended (every
    // sender gone, or closed and drained), which is the task's cue to stop.
    std::optional<Request> request;
    // With `trigger`: the trigger taken. An ended trigger channel is never returned: the
    // loop just stops looking at it.
    std::optional<Trigger> trigger;
    // With `latest`: which watched cell is ready, numbered in the order of the calls to
    // `watch`. The cell is not read here: reading it (borrow_and_update) marks it seen.
    std::size_t latest = 0;
  };

  // At most this many cells per loop.
  static constexpr std::size_t kMaxWatched = 4;

  explicit Select(Receiver<Request>& requests, TaskClock clock = {}) : requests_(&requests), clock_(std::move(clock)) {}
  Select(Receiver<Request>& requests, Receiver<Trigger>& triggers, TaskClock clock = {})
      : requests_(&requests), triggers_(&triggers), clock_(std::move(clock)) {}

  // A deadline that fires once (and is then cleared); the task sets, moves or clears it.
  std::optional<SteadyClock::time_point> debounce;

  // The period from now on: its first tick a whole `every` away.
  void every(SteadyClock::duration every) {
    period_ = Grid{clock_.read(), every};
    next_period_ = period_->start + every;
  }
  std::optional<SteadyClock::time_point> next_period() const {
    return period_ ? std::optional(next_period_) : std::nullopt;
  }
  SteadyClock::time_point now() const { return clock_.read(); }

  // Watches `cell` (which outlives the loop) from now on; answers its number. A cell whose
  // writer is gone stays ready: the task that sees it so ends its loop.
  template <class T>
  std::size_t watch(LatestReader<T>& cell) {
    assert(watched_.count < kMaxWatched);
    watched_.cells[watched_.count] = Watched{&cell,
                                             [](const void* c) {
                                               const auto& r = *static_cast<const LatestReader<T>*>(c);
                                               return r.has_changed() || r.writer_gone();
                                             },
                                             [](const void* c, const WaiterPtr& waiter) {
                                               return detail::park_source(*static_cast<const LatestReader<T>*>(c),
                                                                          waiter);
                                             }};
    return watched_.count++;
  }
  const TaskClock& clock() const { return clock_; }

  Task<Ready> next() {
    for (;;) {
      look();
      const SteadyClock::time_point now = clock_.read();
      struct Candidate {
        LoopSource source;
        std::size_t latest = 0;
      };
      std::array<Candidate, 4 + kMaxWatched> ready;
      std::size_t count = 0;
      if (held_request_ || requests_ended_) ready[count++] = {LoopSource::request};
      if (held_trigger_) ready[count++] = {LoopSource::trigger};
      if (debounce && *debounce <= now) ready[count++] = {LoopSource::debounce};
      if (period_ && next_period_ <= now) ready[count++] = {LoopSource::period};
      for (std::size_t i = 0; i < watched_.count; ++i) {
        if (watched_.cells[i].ready(watched_.cells[i].cell)) ready[count++] = {LoopSource::latest, i};
      }
      if (count == 0) {
        auto waited = wait();
        co_await std::move(waited);
        continue;
      }
      const Candidate& pick = ready[count == 1 ? 0 : coin_() % count];
      Ready chosen;
      chosen.source = pick.source;
      chosen.latest = pick.latest;
      switch (chosen.source) {
        case LoopSource::request:
          chosen.request = std::move(held_request_);  // nothing once the channel ended
          held_request_.reset();
          break;
        case LoopSource::trigger:
          chosen.trigger = std::move(held_trigger_);
          held_trigger_.reset();
          break;
        case LoopSource::debounce: debounce.reset(); break;
        case LoopSource::period: next_period_ = period_->after(now); break;
        case LoopSource::latest: break;
      }
      co_return std::move(chosen);
    }
  }

 private:
  // Takes the next value of each channel that has none waiting here, and notes an end.
  void look() {
    if (!held_request_ && !requests_ended_) {
      auto got = requests_->try_receive();
      if (got) {
        held_request_ = std::move(*got);
      } else if (got.error() == TryReceiveFailure::closed) {
        requests_ended_ = true;
      }
    }
    if (triggers_ && !held_trigger_) {
      auto got = triggers_->try_receive();
      if (got) {
        held_trigger_ = std::move(*got);
      } else if (got.error() == TryReceiveFailure::closed) {
        triggers_ = nullptr;  // ended: the loop stops looking at it
      }
    }
  }

  Task<void> wait() {
    std::optional<SteadyClock::time_point> deadline = debounce;
    if (period_ && (!deadline || next_period_ < *deadline)) deadline = next_period_;
    if (!deadline) {
      if (triggers_) {
        co_await ready_any(*requests_, *triggers_, watched_);
      } else {
        co_await ready_any(*requests_, watched_);
      }
    } else if (triggers_) {
      co_await ready_any_until(clock_, *deadline, *requests_, *triggers_, watched_);
    } else {
      co_await ready_any_until(clock_, *deadline, *requests_, watched_);
    }
  }

  using WaiterPtr = detail::WaiterPtr;
  // A watched cell, its type erased.
  struct Watched {
    const void* cell = nullptr;
    bool (*ready)(const void*) = nullptr;
    bool (*park)(const void*, const WaiterPtr&) = nullptr;
  };
  // The watched cells as one source of a wait (parks on each; false when one is ready).
  struct WatchedCells {
    std::array<Watched, kMaxWatched> cells{};
    std::size_t count = 0;
    bool park_reader(const WaiterPtr& waiter) const {
      bool parked = true;
      for (std::size_t i = 0; i < count; ++i) parked = cells[i].park(cells[i].cell, waiter) && parked;
      return parked;
    }
  };

  Receiver<Request>* requests_;
  Receiver<Trigger>* triggers_ = nullptr;
  std::optional<Request> held_request_;
  bool requests_ended_ = false;
  std::optional<Trigger> held_trigger_;
  TaskClock clock_;
  std::optional<Grid> period_;
  WatchedCells watched_;
  SteadyClock::time_point next_period_{};
  std::minstd_rand coin_{std::random_device{}()};
};

}  // namespace kavro::platform::runtime
