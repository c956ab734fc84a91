#include "platform/runtime/wait_queue.hpp"

#include <algorithm>

namespace kavro::platform::runtime::detail {

void WaitQueue::push(WaiterPtr waiter) {
  // Waits that ended without a wake-up (cancelled selects in a loop) would
  // otherwise pile up here for as long as nothing is sent.
  std::erase_if(waiters_, [](const WaiterPtr& w) { return !w->pending(); });
  waiters_.push_back(std::move(waiter));
}

bool WaitQueue::wake_one() {
  while (!waiters_.empty()) {
    WaiterPtr w = std::move(waiters_.front());
    waiters_.pop_front();
    if (w->wake()) return true;
  }
  return false;
}

void WaitQueue::wake_all() {
  std::deque<WaiterPtr> all;
  all.swap(waiters_);
  for (auto& w : all) w->wake();
}

bool BlockingWaiter::wake() {
  std::lock_guard lock(mutex_);
  if (done_) return false;
  done_ = true;
  woken_ = true;
  cv_.notify_all();
  return true;
}

bool BlockingWaiter::pending() const {
  std::lock_guard lock(mutex_);
  return !done_;
}

void BlockingWaiter::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return woken_; });
}

bool BlockingWaiter::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return woken_; })) {
    done_ = true;
    return false;
  }
  return true;
}

}  // namespace kavro::platform::runtime::detail
