#pragma once
// Counting semaphore; a permit gives its count back when it is destroyed.
// Copies of a Semaphore share the same permits.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/wait_queue.hpp"

namespace kavro::platform::runtime {

namespace detail {

class SemaphoreCore {
 public:
  explicit SemaphoreCore(std::size_t permits) : permits_(permits) {}
  bool try_take(std::size_t n);
  void give(std::size_t n);
  bool park(WaiterPtr waiter, std::size_t n);
  std::size_t available();

 private:
  std::mutex mutex_;
  std::size_t permits_;
  WaitQueue waiters_;
};

}  // namespace detail

class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreCore> core, std::size_t count)
      : core_(std::move(core)), count_(count) {}
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  std::size_t count() const { return count_; }
  // Keeps the permits taken for good.
  void forget();

 private:
  std::shared_ptr<detail::SemaphoreCore> core_;
  std::size_t count_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  std::optional<SemaphorePermit> try_acquire(std::size_t n = 1) const;
  // For threads outside the runtime.
  SemaphorePermit blocking_acquire(std::size_t n = 1) const;
  void add_permits(std::size_t n) const;
  std::size_t available() const;
  const std::shared_ptr<detail::SemaphoreCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::SemaphoreCore> core_;
};

}  // namespace kavro::platform::runtime
