#pragma once
// Parking spots shared by the channels, one-shots, wake handles and semaphores.
// A waiter is either a coroutine suspended through runtime/async.hpp or a plain
// thread blocked in one of the blocking_* calls; the primitives do not know which.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace kavro::platform::runtime::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Ends the wait successfully; false when it had already ended (cancelled,
  // timed out, its runtime gone), so the caller should wake someone else.
  virtual bool wake() = 0;
  virtual bool pending() const = 0;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Not synchronised: the owning primitive's mutex guards it.
class WaitQueue {
 public:
  void push(WaiterPtr waiter);
  bool wake_one();
  void wake_all();
  bool empty() const { return waiters_.empty(); }

 private:
  std::deque<WaiterPtr> waiters_;
};

// A thread that waits outside any runtime.
class BlockingWaiter final : public Waiter {
 public:
  bool wake() override;
  bool pending() const override;
  void wait();
  // False when the deadline passed first; the waiter is then no longer pending.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool woken_ = false;
};

}  // namespace kavro::platform::runtime::detail
