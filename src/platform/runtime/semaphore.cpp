/*
 * Counts permits under one mutex and lets threads block until enough are free. A permit object
 * holds the shared core and its count, and hands that count back through give() on destruction or
 * when another permit is moved into it. Waking reserves nothing: a woken waiter competes for
 * permits again.
 */
#include "platform/runtime/semaphore.hpp"

#include <utility>

namespace kavro::platform::runtime {

namespace detail {

// All or nothing: with 2 permits left, asking for 3 takes none.
bool SemaphoreCore::try_take(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (permits_ < n) return false;
  permits_ -= n;
  return true;
}

void SemaphoreCore::give(std::size_t n) {
  std::lock_guard lock(mutex_);
  permits_ += n;
  // Waiters may want different counts; each one re-checks and parks again.
  waiters_.wake_all();
}

// Checks the count again under the lock that give() holds, so permits returned after a failed
// try_take() are not missed; false means retry now.
bool SemaphoreCore::park(WaiterPtr waiter, std::size_t n) {
  std::lock_guard lock(mutex_);
  if (permits_ >= n) return false;
  waiters_.push(std::move(waiter));
  return true;
}

std::size_t SemaphoreCore::available() {
  std::lock_guard lock(mutex_);
  return permits_;
}

}  // namespace detail

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept
    : core_(std::move(other.core_)), count_(std::exchange(other.count_, 0)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  // Without this check, self-assignment would give back permits the object still holds.
  if (this != &other) {
    if (core_ && count_ > 0) core_->give(count_);
    core_ = std::move(other.core_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (core_ && count_ > 0) core_->give(count_);
}

void SemaphorePermit::forget() {
  // With no core left, the destructor returns nothing, so the semaphore's total stays lower.
  core_.reset();
  count_ = 0;
}

Semaphore::Semaphore(std::size_t permits) : core_(std::make_shared<detail::SemaphoreCore>(permits)) {}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t n) const {
  if (!core_->try_take(n)) return std::nullopt;
  return SemaphorePermit(core_, n);
}

SemaphorePermit Semaphore::blocking_acquire(std::size_t n) const {
  for (;;) {
    if (core_->try_take(n)) return SemaphorePermit(core_, n);
    auto waiter = std::make_shared<detail::BlockingWaiter>();
    if (core_->park(waiter, n)) waiter->wait();
  }
}

void Semaphore::add_permits(std::size_t n) const { core_->give(n); }

std::size_t Semaphore::available() const { return core_->available(); }

}  // namespace kavro::platform::runtime
