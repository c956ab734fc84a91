#pragma once
// Handles of spawned tasks (runtime::spawn in runtime/async.hpp). Dropping a
// JoinHandle detaches the task; abort() stops it at its next suspension point.
#include <expected>
#include <memory>
#include <string>

#include "platform/runtime/oneshot.hpp"

namespace kavro::platform::runtime {

struct TaskFailure {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::cancelled;
  std::string message;  // what the task threw, for `failed`
};

std::string to_string(const TaskFailure& failure);

namespace detail {

class TaskControl {
 public:
  virtual ~TaskControl() = default;
  virtual void abort() = 0;  // any thread
};

}  // namespace detail

class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}
  void abort() const {
    if (control_) control_->abort();
  }

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(std::shared_ptr<detail::TaskControl> control, OneshotReceiver<TaskResult<T>> result)
      : control_(std::move(control)), result_(std::move(result)) {}

  void abort() const {
    if (control_) control_->abort();
  }
  AbortHandle abort_handle() const { return AbortHandle(control_); }
  bool is_finished() const { return result_.is_ready(); }
  // Without waiting: the result when the task has ended.
  std::optional<TaskResult<T>> try_join() {
    auto got = result_.try_receive();
    if (got) return std::move(*got);
    if (got.error() == OneshotFailure::empty) return std::nullopt;
    return TaskResult<T>(std::unexpected(TaskFailure{TaskFailure::Kind::cancelled, {}}));
  }
  OneshotReceiver<TaskResult<T>>& result() { return result_; }

 private:
  std::shared_ptr<detail::TaskControl> control_;
  OneshotReceiver<TaskResult<T>> result_;
};

}  // namespace kavro::platform::runtime
