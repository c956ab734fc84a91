#pragma once
// A single reply from one task to another. A sender dropped without sending
// wakes the receiver with `dropped`, so nobody waits for an answer that will
// never come.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait_queue.hpp"

namespace kavro::platform::runtime {

enum class OneshotFailure { empty, dropped };

namespace detail {

template <class T>
class OneshotCore {
 public:
  bool send(T&& value) {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    if (!receiver_alive_) return false;
    value_.emplace(std::move(value));
    waiters_.wake_all();
    return true;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (!sender_alive_) return;
    sender_alive_ = false;
    waiters_.wake_all();
  }
  void drop_receiver() {
    std::optional<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(value_);
  }
  std::expected<T, OneshotFailure> try_receive() {
    std::lock_guard lock(mutex_);
    if (value_) {
      T value = std::move(*value_);
      value_.reset();
      return value;
    }
    return std::unexpected(sender_alive_ ? OneshotFailure::empty : OneshotFailure::dropped);
  }
  bool park(WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    if (value_ || !sender_alive_) return false;
    waiters_.push(std::move(waiter));
    return true;
  }
  bool ready() const {
    std::lock_guard lock(mutex_);
    return value_.has_value() || !sender_alive_;
  }
  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
  WaitQueue waiters_;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Spends the sender. False when the receiver is gone (the value is dropped)
  // or the sender was already spent.
  bool send(T value) {
    if (!core_) return false;
    auto core = std::move(core_);
    return core->send(std::move(value));
  }
  // True when nobody will read a reply any more.
  bool is_closed() const { return !core_ || !core_->receiver_alive(); }
  bool valid() const { return core_ != nullptr; }

 private:
  void release() {
    if (core_) core_->drop_sender();
    core_.reset();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // `empty` while the sender may still answer; `dropped` once it cannot (it
  // was dropped unsent, or the value was already taken).
  std::expected<T, OneshotFailure> try_receive() {
    if (!core_) return std::unexpected(OneshotFailure::dropped);
    return core_->try_receive();
  }
  std::expected<T, OneshotFailure> blocking_receive() {
    if (!core_) return std::unexpected(OneshotFailure::dropped);
    for (;;) {
      auto got = core_->try_receive();
      if (got || got.error() == OneshotFailure::dropped) return got;
      auto waiter = std::make_shared<detail::BlockingWaiter>();
      if (core_->park(waiter)) waiter->wait();
    }
  }
  // A value is waiting or the sender is gone: try_receive will not say `empty`.
  bool is_ready() const { return !core_ || core_->ready(); }
  bool valid() const { return core_ != nullptr; }
  detail::OneshotCore<T>& core() const { return *core_; }

 private:
  void release() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace kavro::platform::runtime
