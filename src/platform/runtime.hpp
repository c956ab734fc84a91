#pragma once
// Runtimes and the synchronisation primitives shared by tasks and threads.
// This header names no Asio type: views include it to hold channel ends and
// wake handles. Coroutine code (spawning, awaiting a receive, sleeping,
// blocking calls) includes platform/runtime/async.hpp instead.
#include <cstddef>
#include <memory>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::platform::runtime {

namespace detail {
class RuntimeImpl;
}

// A runtime's address that does not keep it alive: spawning through the handle
// of a runtime that has shut down fails the task as cancelled.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::weak_ptr<detail::RuntimeImpl> impl) : impl_(std::move(impl)) {}
  bool alive() const { return !impl_.expired(); }
  std::shared_ptr<detail::RuntimeImpl> lock() const { return impl_.lock(); }

 private:
  std::weak_ptr<detail::RuntimeImpl> impl_;
};

class Runtime {
 public:
  // Everything, the entry and spawned tasks, runs on the thread inside block_on.
  static Runtime current_thread();
  // The entry runs on the thread inside block_on; spawned tasks run on
  // `workers` threads (0: one per processor core).
  static Runtime multi_thread(std::size_t workers = 0);

  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  // Stops the workers and drops unfinished tasks; blocking calls still running
  // are asked to stop and waited for, since they may use their callers' data.
  ~Runtime();

  Handle handle() const;
  std::size_t worker_threads() const;  // 0 for a current-thread runtime
  detail::RuntimeImpl& impl() const { return *impl_; }

 private:
  explicit Runtime(std::shared_ptr<detail::RuntimeImpl> impl);
  std::shared_ptr<detail::RuntimeImpl> impl_;
};

// The runtime of the calling thread (inside block_on, or one of its workers);
// an empty handle elsewhere.
Handle current();

}  // namespace kavro::platform::runtime
