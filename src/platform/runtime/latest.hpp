#pragma once
// A latest-value cell: one value and a version, shared by one writer and any
// number of readers across tasks and threads. A write equal to the current
// value changes nothing and wakes nobody, so readers see only real changes.
// Waiting for a change is runtime::changed (platform/runtime/latest_wait.hpp).
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/runtime/wait_queue.hpp"

namespace kavro::platform::runtime {

namespace detail {

template <class T>
class LatestCore {
 public:
  explicit LatestCore(T value) : value_(std::move(value)) {}

  // True when the value changed (and the version moved).
  bool write(T value) {
    std::lock_guard lock(mutex_);
    if (value_ == value) return false;
    value_ = std::move(value);
    ++version_;
    waiters_.wake_all();
    return true;
  }
  std::pair<T, std::uint64_t> read() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }
  void add_writer() {
    std::lock_guard lock(mutex_);
    ++writers_;
  }
  void drop_writer() {
    std::lock_guard lock(mutex_);
    if (--writers_ == 0) waiters_.wake_all();
  }
  bool writer_gone() const {
    std::lock_guard lock(mutex_);
    return writers_ == 0;
  }
  // False, parking nothing, when the version already moved past `seen` or no writer is left.
  bool park(std::uint64_t seen, WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    if (version_ != seen || writers_ == 0) return false;
    waiters_.push(std::move(waiter));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::size_t writers_ = 1;
  WaitQueue waiters_;
};

}  // namespace detail

template <class T>
class LatestReader {
 public:
  LatestReader() = default;
  explicit LatestReader(std::shared_ptr<detail::LatestCore<T>> core)
      : core_(std::move(core)), seen_(core_->version()) {}

  bool valid() const { return core_ != nullptr; }
  // The current value; marks it seen.
  T borrow_and_update() {
    auto [value, version] = core_->read();
    seen_ = version;
    return value;
  }
  // The current value, leaving the seen version alone.
  T current() const { return core_->read().first; }
  bool has_changed() const { return core_->version() != seen_; }
  bool writer_gone() const { return core_->writer_gone(); }
  std::uint64_t seen() const { return seen_; }
  detail::LatestCore<T>& core() const { return *core_; }

 private:
  std::shared_ptr<detail::LatestCore<T>> core_;
  std::uint64_t seen_ = 0;
};

template <class T>
class LatestWriter {
 public:
  LatestWriter() = default;
  explicit LatestWriter(std::shared_ptr<detail::LatestCore<T>> core) : core_(std::move(core)) {}
  LatestWriter(const LatestWriter& other) : core_(other.core_) {
    if (core_) core_->add_writer();
  }
  LatestWriter(LatestWriter&& other) noexcept : core_(std::move(other.core_)) {}
  LatestWriter& operator=(LatestWriter other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~LatestWriter() {
    if (core_) core_->drop_writer();
  }

  bool valid() const { return core_ != nullptr; }
  // True when the value changed.
  bool send(T value) const { return core_->write(std::move(value)); }
  T current() const { return core_->read().first; }
  LatestReader<T> subscribe() const { return LatestReader<T>(core_); }

 private:
  std::shared_ptr<detail::LatestCore<T>> core_;
};

// A cell holding `initial`, with its one writer and a first reader.
template <class T>
std::pair<LatestWriter<T>, LatestReader<T>> latest_cell(T initial) {
  auto core = std::make_shared<detail::LatestCore<T>>(std::move(initial));
  return {LatestWriter<T>(core), LatestReader<T>(core)};
}

}  // namespace kavro::platform::runtime
