#pragma once
// Multi-producer, single-consumer queues between tasks and threads. Sending on
// an unbounded channel never waits; a bounded channel holds at most its
// capacity and makes senders wait (runtime::send in runtime/async.hpp) or fail
// (try_send) while it is full. The receiver sees "closed" once every sender is
// gone, or it called close(), and everything queued before has been taken.
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait_queue.hpp"

namespace kavro::platform::runtime {

enum class TryReceiveFailure { empty, closed };
enum class TrySendFailure { full, closed };

template <class T>
struct TrySendError {
  TrySendFailure kind;
  T value;  // handed back so that nothing is lost
};

namespace detail {

template <class T>
class ChannelCore {
 public:
  explicit ChannelCore(std::size_t capacity) : capacity_(capacity) {}

  std::expected<void, TrySendError<T>> try_send(T&& value) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(TrySendError<T>{TrySendFailure::closed, std::move(value)});
    if (items_.size() >= capacity_) return std::unexpected(TrySendError<T>{TrySendFailure::full, std::move(value)});
    items_.push_back(std::move(value));
    receivers_.wake_one();
    return {};
  }

  // Queues like try_send but leaves the receiver parked: the caller owes it a
  // wake_receiver() once its burst is queued, so a burst costs one wake-up.
  std::expected<void, TrySendError<T>> try_send_deferred(T&& value) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(TrySendError<T>{TrySendFailure::closed, std::move(value)});
    if (items_.size() >= capacity_) return std::unexpected(TrySendError<T>{TrySendFailure::full, std::move(value)});
    items_.push_back(std::move(value));
    return {};
  }
  // A receiver that already took everything parks again on its own and needs no wake.
  void wake_receiver() {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) receivers_.wake_one();
  }

  std::expected<T, TryReceiveFailure> try_receive() {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      T value = std::move(items_.front());
      items_.pop_front();
      senders_waiting_.wake_one();
      return value;
    }
    if (closed_ || senders_ == 0) return std::unexpected(TryReceiveFailure::closed);
    return std::unexpected(TryReceiveFailure::empty);
  }

  // Both return false, parking nothing, when the wait is already over.
  bool park_receiver(WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    if (!items_.empty() || closed_ || senders_ == 0) return false;
    receivers_.push(std::move(waiter));
    return true;
  }
  bool park_sender(WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() < capacity_) return false;
    senders_waiting_.push(std::move(waiter));
    return true;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) receivers_.wake_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    senders_waiting_.wake_all();
    receivers_.wake_all();
  }
  void drop_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      senders_waiting_.wake_all();
    }
    // Queued values die outside the lock: their destructors may send elsewhere.
  }
  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  const std::size_t capacity_;
  std::size_t senders_ = 1;
  bool closed_ = false;  // receiver closed or dropped: no more sends
  WaitQueue receivers_;
  WaitQueue senders_waiting_;
};

template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  SenderBase(SenderBase&&) noexcept = default;
  SenderBase& operator=(const SenderBase& other) {
    if (this != &other) {
      release();
      core_ = other.core_;
      if (core_) core_->add_sender();
    }
    return *this;
  }
  SenderBase& operator=(SenderBase&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~SenderBase() { release(); }

  // True once the receiver is gone or closed: sends fail from then on.
  bool is_closed() const { return !core_ || core_->is_closed(); }
  bool valid() const { return core_ != nullptr; }
  ChannelCore<T>& core() const { return *core_; }

 protected:
  SenderBase() = default;
  explicit SenderBase(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
  void release() {
    if (core_) core_->drop_sender();
    core_.reset();
  }
  std::shared_ptr<ChannelCore<T>> core_;
};

}  // namespace detail

template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::ChannelCore<T>> core)
      : detail::SenderBase<T>(std::move(core)) {}

  // False when the receiver is gone or closed; the value is then dropped.
  bool send(T value) const {
    return this->core_ && this->core_->try_send(std::move(value)).has_value();
  }
};

template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : detail::SenderBase<T>(std::move(core)) {}

  std::expected<void, TrySendError<T>> try_send(T value) const {
    if (!this->core_) return std::unexpected(TrySendError<T>{TrySendFailure::closed, std::move(value)});
    return this->core_->try_send(std::move(value));
  }

  // For senders that queue a burst: the value is queued (or handed back) at once,
  // but the receiver is woken only by the wake_receiver() that ends the burst.
  std::expected<void, TrySendError<T>> try_send_deferred(T value) const {
    if (!this->core_) return std::unexpected(TrySendError<T>{TrySendFailure::closed, std::move(value)});
    return this->core_->try_send_deferred(std::move(value));
  }
  void wake_receiver() const {
    if (this->core_) this->core_->wake_receiver();
  }

  // For threads outside the runtime: waits while the channel is full.
  // False when the receiver is gone or closed.
  bool blocking_send(T value) const {
    if (!this->core_) return false;
    for (;;) {
      auto sent = this->core_->try_send(std::move(value));
      if (sent) return true;
      if (sent.error().kind == TrySendFailure::closed) return false;
      value = std::move(sent.error().value);
      auto waiter = std::make_shared<detail::BlockingWaiter>();
      if (this->core_->park_sender(waiter)) waiter->wait();
    }
  }
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Never waits: what views call on every tick.
  std::expected<T, TryReceiveFailure> try_receive() {
    if (!core_) return std::unexpected(TryReceiveFailure::closed);
    return core_->try_receive();
  }

  // For threads outside the runtime; nothing means closed and drained.
  std::optional<T> blocking_receive() {
    if (!core_) return std::nullopt;
    for (;;) {
      auto got = core_->try_receive();
      if (got) return std::move(*got);
      if (got.error() == TryReceiveFailure::closed) return std::nullopt;
      auto waiter = std::make_shared<detail::BlockingWaiter>();
      if (core_->park_receiver(waiter)) waiter->wait();
    }
  }

  // Refuses further sends; what is already queued can still be received.
  void close() {
    if (core_) core_->close();
  }
  std::size_t queued() const { return core_ ? core_->size() : 0; }
  bool valid() const { return core_ != nullptr; }
  detail::ChannelCore<T>& core() const { return *core_; }

 private:
  void release() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
using UnboundedReceiver = Receiver<T>;

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(core), Receiver<T>(core)};
}

// A capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kavro::platform::runtime
