#pragma once
// A wake-up notification that coalesces: any number of notify() calls before
// the waiter looks count as one. Copies share one notification.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/runtime/wait_queue.hpp"

namespace kavro::platform::runtime {

namespace detail {

class WakeCore {
 public:
  void notify();
  bool try_take();
  bool park(WaiterPtr waiter);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  WaitQueue waiters_;
};

}  // namespace detail

class WakeHandle {
 public:
  WakeHandle();

  void notify() const;
  // Takes the pending notification, if any, without waiting.
  bool try_take() const;
  // For threads outside the runtime; false when the time ran out first.
  bool blocking_wait_for(std::chrono::milliseconds timeout) const;
  detail::WakeCore& core() const { return *core_; }

 private:
  std::shared_ptr<detail::WakeCore> core_;
};

}  // namespace kavro::platform::runtime
