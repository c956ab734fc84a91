#include "platform/runtime.hpp"

#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>

#include "platform/runtime/async.hpp"
#include "platform/runtime/wake_batch.hpp"

namespace asio = boost::asio;

namespace kavro::platform::runtime {

namespace detail {

class RuntimeImpl : public std::enable_shared_from_this<RuntimeImpl> {
 public:
  explicit RuntimeImpl(std::size_t workers) : main_guard_(asio::make_work_guard(main_)) {
    if (workers > 0) {
      workers_ = std::make_unique<asio::io_context>(static_cast<int>(workers));
      worker_guard_.emplace(asio::make_work_guard(*workers_));
    }
  }

  void start_workers(std::size_t count) {
    std::weak_ptr<RuntimeImpl> self = weak_from_this();
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, self] {
        set_current(self);
        workers_->run();
      });
    }
  }

  void shutdown() {
    main_guard_.reset();
    worker_guard_.reset();
    if (workers_) workers_->stop();
    main_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  ~RuntimeImpl() {
    shutdown();
    // The contexts die here, workers first: their services drop parked tasks.
    workers_.reset();
  }

  asio::io_context& main() { return main_; }
  asio::io_context& workers() { return workers_ ? *workers_ : main_; }
  std::size_t worker_count() const { return threads_.size(); }

  static void set_current(std::weak_ptr<RuntimeImpl> impl) { current_ = std::move(impl); }
  static std::weak_ptr<RuntimeImpl> get_current() { return current_; }

 private:
  asio::io_context main_{1};
  std::unique_ptr<asio::io_context> workers_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> main_guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> worker_guard_;
  std::vector<std::thread> threads_;
  static thread_local std::weak_ptr<RuntimeImpl> current_;
};

thread_local std::weak_ptr<RuntimeImpl> RuntimeImpl::current_;

asio::io_context& main_context(RuntimeImpl& impl) { return impl.main(); }
asio::io_context& worker_context(RuntimeImpl& impl) { return impl.workers(); }

void run_main_until(RuntimeImpl& impl, const bool& done) {
  auto previous = RuntimeImpl::get_current();
  RuntimeImpl::set_current(impl.weak_from_this());
  auto& ctx = impl.main();
  while (!done) {
    if (ctx.run_one() == 0) break;  // stopped: the runtime is being torn down
  }
  RuntimeImpl::set_current(std::move(previous));
}

// ---- Park registry ------------------------------------------------------------

bool ParkRegistry::add(const std::shared_ptr<ParkOp>& op) {
  std::lock_guard lock(mutex_);
  if (shut_) return false;
  ops_.emplace(op.get(), op);
  if (op->pinned()) ++pinned_;
  return true;
}

std::shared_ptr<ParkOp> ParkRegistry::remove(ParkOp* op) {
  auto it = ops_.find(op);
  if (it == ops_.end()) return nullptr;
  auto owned = std::move(it->second);
  ops_.erase(it);
  return owned;
}

void ParkRegistry::pinned_done() {
  --pinned_;
  pinned_cv_.notify_all();
}

void ParkRegistry::posting_done() {
  --posting_;
  pinned_cv_.notify_all();
}

namespace {
thread_local bool t_batch_open = false;
thread_local GatheredWakes t_gathered;

// One post per registry (that is, per runtime context), in the order of the wakes; the
// first op's strand runs the group, and each op posts its own resumption from there.
//
// Each op's post_done lets a shutdown of its runtime go on, and that runtime's thread may
// then destroy the context at once. So by then this thread must hold nothing of it: the
// executor (a strand, whose release touches its context's service) and the ops (whose
// handlers hold the parked coroutines) go before the first post_done; only the registry,
// which outlives its context, is left to count the posts off.
void post_gathered(GatheredWakes wakes) {
  while (!wakes.empty()) {
    std::shared_ptr<ParkRegistry> registry;
    std::size_t posted = 0;
    {
      const ParkRegistry* key = wakes.front().first->registry();
      GatheredWakes group;
      GatheredWakes rest;
      for (auto& wake : wakes) (wake.first->registry() == key ? group : rest).push_back(std::move(wake));
      wakes.swap(rest);
      posted = group.size();
      auto executor = group.front().first->executor();
      // The ops' own registry, held past them (its context is alive until the posts are counted off).
      registry = asio::use_service<ParkService>(asio::query(executor, asio::execution::context)).registry();
      asio::post(executor, [group = std::move(group)]() mutable {
        for (auto& [op, ec] : group) op->resume(ec);
      });
    }
    // Gathered ops are never pinned, so the count of posts is all there is to end.
    std::lock_guard lock(registry->mutex());
    for (std::size_t i = 0; i < posted; ++i) registry->posting_done();
  }
}
}  // namespace

GatheredWakes* gathered_wakes() { return t_batch_open ? &t_gathered : nullptr; }

void ParkRegistry::shutdown() {
  std::vector<std::shared_ptr<ParkOp>> dropped;
  std::vector<std::shared_ptr<ParkOp>> stopping;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    for (auto it = ops_.begin(); it != ops_.end();) {
      if (it->second->pinned()) {
        stopping.push_back(it->second);
        ++it;
      } else {
        it->second->mark_abandoned();
        dropped.push_back(std::move(it->second));
        it = ops_.erase(it);
      }
    }
  }
  for (auto& op : stopping) op->request_stop();
  // Dropping a handler destroys its coroutine frame, which may wake others:
  // never under the lock.
  for (auto& op : dropped) op->drop_handler();
  dropped.clear();
  std::unique_lock lock(mutex_);
  pinned_cv_.wait(lock, [&] { return pinned_ == 0 && posting_ == 0; });
}

TaskFailure failure_from(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return {TaskFailure::Kind::cancelled, {}};
    return {TaskFailure::Kind::failed, e.what()};
  } catch (const std::exception& e) {
    return {TaskFailure::Kind::failed, e.what()};
  } catch (...) {
    return {TaskFailure::Kind::failed, "unknown exception"};
  }
}

// ---- Ctrl-C -----------------------------------------------------------------------

class CtrlCState {
 public:
  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  bool park_unless_changed(std::uint64_t seen, WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    if (generation_ != seen) return false;
    waiters_.push(std::move(waiter));
    return true;
  }
  void fire() {
    std::lock_guard lock(mutex_);
    ++generation_;
    waiters_.wake_all();
  }

 private:
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  WaitQueue waiters_;
};

class CtrlCService : public asio::execution_context::service {
 public:
  using key_type = CtrlCService;
  inline static asio::execution_context::id id;

  explicit CtrlCService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), state_(std::make_shared<CtrlCState>()) {}

  std::shared_ptr<CtrlCState> arm(const asio::any_io_executor& ex) {
    std::lock_guard lock(mutex_);
    if (!signals_ && !shut_) {
      signals_ = std::make_unique<asio::signal_set>(ex, SIGINT);
      wait_next();
    }
    return state_;
  }

 private:
  void wait_next() {
    signals_->async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      state_->fire();
      std::lock_guard lock(mutex_);
      if (signals_) wait_next();
    });
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    shut_ = true;
    signals_.reset();
  }

  std::mutex mutex_;
  std::shared_ptr<CtrlCState> state_;
  std::unique_ptr<asio::signal_set> signals_;
  bool shut_ = false;
};

}  // namespace detail

WakeBatch::WakeBatch() : outermost_(!detail::t_batch_open) { detail::t_batch_open = true; }

WakeBatch::~WakeBatch() {
  if (!outermost_) return;
  detail::t_batch_open = false;
  detail::GatheredWakes wakes;
  wakes.swap(detail::t_gathered);
  detail::post_gathered(std::move(wakes));
}

// ---- Runtime ------------------------------------------------------------------------

std::string to_string(const TaskFailure& failure) {
  if (failure.kind == TaskFailure::Kind::cancelled) return "task was cancelled";
  return "task failed: " + failure.message;
}

Runtime::Runtime(std::shared_ptr<detail::RuntimeImpl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Runtime::~Runtime() {
  if (impl_) impl_->shutdown();
}

Runtime Runtime::current_thread() { return Runtime(std::make_shared<detail::RuntimeImpl>(0)); }

Runtime Runtime::multi_thread(std::size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  auto impl = std::make_shared<detail::RuntimeImpl>(workers);
  impl->start_workers(workers);
  return Runtime(std::move(impl));
}

Handle Runtime::handle() const { return Handle(impl_); }

std::size_t Runtime::worker_threads() const { return impl_ ? impl_->worker_count() : 0; }

Handle current() { return Handle(detail::RuntimeImpl::get_current()); }

// ---- Awaitables that need no template ------------------------------------------------

Task<void> notified(const WakeHandle& wake) {
  auto* core = &wake.core();
  while (!core->try_take()) {
    co_await detail::park_until_woken([core](detail::WaiterPtr w) { return core->park(std::move(w)); });
  }
}

namespace {

// One waiter parked in every handle: the first notification ends the wait. The
// handles that were not notified keep the waiter until their next park prunes it.
std::optional<std::size_t> take_first(std::span<const WakeHandle> handles) {
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i].try_take()) return i;
  }
  return std::nullopt;
}

}  // namespace

Task<std::optional<std::size_t>> wait_any(std::span<const WakeHandle> handles,
                                          std::chrono::steady_clock::time_point deadline) {
  // The deadline wakes the same waiter the handles do. A race of two waits (`timeout`)
  // would cancel its loser, and a cancelled wait ends in an exception: on every turn of
  // a loop that waits here, which the shell's main loop does once a frame.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto taken = take_first(handles)) co_return taken;
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    timer.expires_at(deadline);
    auto park = [handles, &timer](detail::WaiterPtr w) {
      bool parked = true;
      for (const WakeHandle& h : handles) parked = h.core().park(w) && parked;
      // A waiter woken twice ignores the second: the timer's wake after a handle's is harmless.
      if (parked) timer.async_wait([w](const boost::system::error_code&) { w->wake(); });
      return parked;
    };
    co_await detail::park_until_woken(std::move(park));
    timer.cancel();
  }
}

Task<SemaphorePermit> acquire(const Semaphore& semaphore, std::size_t n) {
  auto core = semaphore.core();
  while (!core->try_take(n)) {
    co_await detail::park_until_woken([&core, n](detail::WaiterPtr w) { return core->park(std::move(w), n); });
  }
  co_return SemaphorePermit(core, n);
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> ctrl_c() {
  auto ex = co_await asio::this_coro::executor;
  auto& ctx = asio::query(ex, asio::execution::context);
  auto state = asio::use_service<detail::CtrlCService>(ctx).arm(ex);
  const std::uint64_t seen = state->generation();
  while (state->generation() == seen) {
    co_await detail::park_until_woken(
        [&state, seen](detail::WaiterPtr w) { return state->park_unless_changed(seen, std::move(w)); });
  }
}

}  // namespace kavro::platform::runtime

#if KAVRO_SHARED_INSTANCES
namespace kavro::platform::runtime {
KAVRO_RUNTIME_INSTANCES()
}  // namespace kavro::platform::runtime
#endif
