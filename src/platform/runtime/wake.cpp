/*
 * Keeps one flag that notify() sets and try_take() clears, so repeated notifications merge. Being
 * woken does not consume the flag; the waiter must still take it.
 */
#include "platform/runtime/wake.hpp"

namespace kavro::platform::runtime {

namespace detail {

void WakeCore::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  waiters_.wake_one();
}

bool WakeCore::try_take() {
  std::lock_guard lock(mutex_);
  bool was = pending_;
  pending_ = false;
  return was;
}

bool WakeCore::park(WaiterPtr waiter) {
  std::lock_guard lock(mutex_);
  // Refuses to park when a notification arrived after the caller's last look, which would
  // otherwise be slept through.
  if (pending_) return false;
  waiters_.push(std::move(waiter));
  return true;
}

}  // namespace detail

WakeHandle::WakeHandle() : core_(std::make_shared<detail::WakeCore>()) {}

void WakeHandle::notify() const { core_->notify(); }

bool WakeHandle::try_take() const { return core_->try_take(); }

bool WakeHandle::blocking_wait_for(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (core_->try_take()) return true;
    auto waiter = std::make_shared<detail::BlockingWaiter>();
    // The last try_take() catches a notification that landed just as the deadline passed.
    if (core_->park(waiter) && !waiter->wait_until(deadline)) return core_->try_take();
  }
}

}  // namespace kavro::platform::runtime
