#pragma once
// Coroutine side of the runtime (Boost.Asio awaitables). Only modules that do
// I/O or run tasks include this; views stick to platform/runtime.hpp.
//
// Cancellation: a task stopped through its JoinHandle, or the losing side of
// `||` in runtime::timeout, sees the operation it awaits end with
// boost::system::system_error(operation_aborted). Waits on channels,
// one-shots, wake handles and semaphores lose nothing when cancelled: a value
// stays queued for the next receive.
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::platform::runtime {

namespace detail {

boost::asio::io_context& main_context(RuntimeImpl& impl);
boost::asio::io_context& worker_context(RuntimeImpl& impl);
// Runs the main context on the calling thread until `done` is set.
void run_main_until(RuntimeImpl& impl, const bool& done);

// ---- Parked coroutines ------------------------------------------------------
//
// A coroutine parked on a primitive is owned by the registry of its executor's
// context, so that a runtime shutting down can drop it while the context is
// still alive, whoever holds the primitive.

class ParkOp;

// The wakes gathered by the runtime::WakeBatch open on this thread; null when none is.
using GatheredWakes = std::vector<std::pair<std::shared_ptr<ParkOp>, boost::system::error_code>>;
GatheredWakes* gathered_wakes();

class ParkRegistry {
 public:
  // False once the registry shut down; the op is then dropped.
  bool add(const std::shared_ptr<ParkOp>& op);
  // Ends the registry: parked coroutines are dropped; pinned waits (blocking
  // calls in flight) are asked to stop and waited for.
  void shutdown();
  std::mutex& mutex() { return mutex_; }
  // With mutex() held. Hands back the registry's reference to the op.
  std::shared_ptr<ParkOp> remove(ParkOp* op);
  void pinned_done();
  // With mutex() held: a resumption is being posted outside the lock; shutdown
  // waits for it, since the post uses the executor.
  void posting_started() { ++posting_; }
  void posting_done();

 private:
  std::mutex mutex_;
  std::condition_variable pinned_cv_;
  std::unordered_map<ParkOp*, std::shared_ptr<ParkOp>> ops_;
  std::size_t pinned_ = 0;
  std::size_t posting_ = 0;
  bool shut_ = false;
};

class ParkOp : public Waiter {
 public:
  ParkOp(std::shared_ptr<ParkRegistry> registry, bool pinned, std::function<void()> on_stop)
      : registry_(std::move(registry)), pinned_(pinned), on_stop_(std::move(on_stop)) {}

  bool wake() override { return complete({}); }
  bool pending() const override { return !done_.load(); }

  // Posts the coroutine's resumption to its own executor; false when the wait
  // had already ended.
  //
  // The post happens outside the registry's lock: an executor that has shut
  // down destroys the resumption at once, and with it the coroutine, whose
  // frame may drop a channel end and so wake another op of this registry.
  bool complete(boost::system::error_code ec) {
    auto registry = registry_;
    std::shared_ptr<ParkOp> self;  // the registry's reference, kept until the post is done
    {
      std::lock_guard lock(registry->mutex());
      if (done_.load()) return false;
      done_.store(true);
      self = registry->remove(this);
      registry->posting_started();
    }
    // Inside a wake batch the resumption leaves with the batch, which ends the post.
    if (!pinned_ && self) {
      if (GatheredWakes* gathered = gathered_wakes()) {
        gathered->emplace_back(std::move(self), ec);
        return true;
      }
    }
    post_resumption(ec);
    post_done();
    return true;
  }

  // After the resumption was posted: only now may a shutdown go on and tear the
  // executor down.
  void post_done() {
    std::lock_guard lock(registry_->mutex());
    if (pinned_) registry_->pinned_done();
    registry_->posting_done();
  }
  // A gathered wake, from its own runtime's thread.
  void resume(boost::system::error_code ec) { post_resumption(ec); }
  // Where the parked coroutine resumes; valid until its resumption is posted.
  virtual boost::asio::any_io_executor executor() const = 0;
  const ParkRegistry* registry() const { return registry_.get(); }

  // From the coroutine's cancellation slot. A pinned wait (a blocking call that
  // may use its caller's data) cannot end early: it asks the call to stop.
  void cancel() {
    if (pinned_) {
      if (on_stop_) on_stop_();
    } else {
      complete(boost::asio::error::operation_aborted);
    }
  }

  bool pinned() const { return pinned_; }
  void request_stop() {
    if (on_stop_) on_stop_();
  }
  // Under the registry's lock, at shutdown.
  void mark_abandoned() { done_.store(true); }
  virtual void drop_handler() = 0;

 protected:
  virtual void post_resumption(boost::system::error_code ec) = 0;

 private:
  std::shared_ptr<ParkRegistry> registry_;
  std::atomic<bool> done_{false};
  const bool pinned_;
  std::function<void()> on_stop_;
};

class ParkService : public boost::asio::execution_context::service {
 public:
  using key_type = ParkService;
  inline static boost::asio::execution_context::id id;

  explicit ParkService(boost::asio::execution_context& ctx)
      : boost::asio::execution_context::service(ctx), registry_(std::make_shared<ParkRegistry>()) {}
  const std::shared_ptr<ParkRegistry>& registry() const { return registry_; }

 private:
  void shutdown() override { registry_->shutdown(); }
  std::shared_ptr<ParkRegistry> registry_;
};

template <class Handler>
class HandlerParkOp final : public ParkOp {
 public:
  HandlerParkOp(Handler handler, std::shared_ptr<ParkRegistry> registry, bool pinned, std::function<void()> on_stop)
      : ParkOp(std::move(registry), pinned, std::move(on_stop)), handler_(std::move(handler)) {}

  void drop_handler() override { handler_.reset(); }
  boost::asio::any_io_executor executor() const override {
    return boost::asio::get_associated_executor(*handler_);
  }

 private:
  void post_resumption(boost::system::error_code ec) override {
    Handler handler = std::move(*handler_);
    handler_.reset();
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::post(ex, [handler = std::move(handler), ec]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(ec);
    });
  }

  std::optional<Handler> handler_;
};

template <class Handler>
std::shared_ptr<ParkOp> register_park(Handler handler, bool pinned, std::function<void()> on_stop) {
  auto ex = boost::asio::get_associated_executor(handler);
  auto& ctx = boost::asio::query(ex, boost::asio::execution::context);
  auto registry = boost::asio::use_service<ParkService>(ctx).registry();
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto op = std::make_shared<HandlerParkOp<Handler>>(std::move(handler), registry, pinned, std::move(on_stop));
  if (!registry->add(op)) {
    op->drop_handler();
    return nullptr;
  }
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<ParkOp>(op)](boost::asio::cancellation_type) {
      if (auto op = weak.lock()) op->cancel();
    });
  }
  return op;
}

// Suspends the calling coroutine until a primitive wakes it. `park` registers
// the waiter and returns false, registering nothing, when there is no need to
// wait; the caller then re-checks its condition. A pinned wait is not ended by
// cancellation: `on_stop` is called instead and the wait goes on.
//
// g++ 12 destroys an aggregate-initialised temporary (a lambda with captures,
// `Request{...}`, `Options{.x = y}`) twice when it is created inside a co_await
// expression: name such values in a local first, then co_await.
struct ParkInitiation {
  template <class Handler, class Park>
  void operator()(Handler handler, Park park, bool pinned, std::function<void()> on_stop) const {
    auto op = register_park(std::move(handler), pinned, std::move(on_stop));
    if (op && !park(std::static_pointer_cast<Waiter>(op))) op->complete({});
  }
};

template <class Park>
Task<void> park_until_woken(Park park) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      ParkInitiation{}, boost::asio::use_awaitable, std::move(park), false, std::function<void()>());
}

template <class Park>
Task<void> park_pinned(Park park, std::function<void()> on_stop) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      ParkInitiation{}, boost::asio::use_awaitable, std::move(park), true, std::move(on_stop));
}

TaskFailure failure_from(std::exception_ptr error);

template <class T>
Task<void> run_task(Task<T> task, OneshotSender<TaskResult<T>> done) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done.send(TaskResult<T>());
    } else {
      T value = co_await std::move(task);
      done.send(TaskResult<T>(std::move(value)));
    }
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  done.send(TaskResult<T>(std::unexpected(failure_from(error))));
}

template <class Executor>
class SpawnedTask final : public TaskControl, public std::enable_shared_from_this<SpawnedTask<Executor>> {
 public:
  explicit SpawnedTask(Executor ex) : executor_(std::move(ex)) {}
  void abort() override {
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      self->signal_.emit(boost::asio::cancellation_type::terminal);
    });
  }
  boost::asio::cancellation_slot slot() { return signal_.slot(); }

 private:
  Executor executor_;
  boost::asio::cancellation_signal signal_;
};

template <class F>
auto call_owned(F f) -> std::invoke_result_t<F&> {
  auto task = f();
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>) {
    co_await std::move(task);
  } else {
    co_return co_await std::move(task);
  }
}

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

template <class F, bool = std::is_invocable_v<F&, std::stop_token>>
struct blocking_result {
  using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
struct blocking_result<F, false> {
  using type = std::invoke_result_t<F&>;
};
template <class F>
using blocking_result_t = typename blocking_result<F>::type;

}  // namespace detail

// ---- Running --------------------------------------------------------------

// Runs `entry` on the calling thread to its end and returns its value. Tasks it
// spawns run on this thread too (current-thread runtime) or on the workers.
template <class T>
T block_on(Runtime& runtime, Task<T> entry) {
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  auto wrapper = [](Task<T> entry, auto& value, std::exception_ptr& error, bool& done) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(entry);
      } else {
        value.emplace(co_await std::move(entry));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  boost::asio::co_spawn(detail::main_context(runtime.impl()), wrapper(std::move(entry), value, error, done),
                        boost::asio::detached);
  detail::run_main_until(runtime.impl(), done);
  if (error) std::rethrow_exception(error);
  if (!done) throw std::logic_error("block_on: the runtime was stopped before the entry ended");
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Starts `task` on the runtime's workers (the only thread of a current-thread
// runtime), on a strand of its own: the task's awaits resume on that strand.
template <class T>
JoinHandle<T> spawn(const Handle& handle, Task<T> task) {
  auto [done, result] = oneshot<TaskResult<T>>();
  auto impl = handle.lock();
  if (!impl) return JoinHandle<T>(nullptr, std::move(result));
  auto strand = boost::asio::make_strand(detail::worker_context(*impl));
  auto control = std::make_shared<detail::SpawnedTask<decltype(strand)>>(strand);
  // The signal holds the task's cancellation state: the completion handler
  // keeps it alive until the coroutine is over, whoever drops the JoinHandle.
  auto keep_signal = [control](std::exception_ptr) {};
  boost::asio::co_spawn(strand, detail::run_task<T>(std::move(task), std::move(done)),
                        boost::asio::bind_cancellation_slot(control->slot(), std::move(keep_signal)));
  return JoinHandle<T>(std::move(control), std::move(result));
}

// The same for a callable returning a task; the callable (and what it
// captures) lives as long as the task.
template <class F>
  requires detail::is_task<std::invoke_result_t<F&>>::value
auto spawn(const Handle& handle, F f) {
  using T = typename std::invoke_result_t<F&>::value_type;
  return spawn<T>(handle, detail::call_owned(std::move(f)));
}

// Spawns on the runtime of the calling thread.
template <class TaskOrCallable>
auto spawn(TaskOrCallable&& task) {
  return spawn(current(), std::forward<TaskOrCallable>(task));
}

// The task's result, or its failure (cancelled when aborted or when its
// runtime shut down first).
template <class T>
Task<TaskResult<T>> join(JoinHandle<T>& handle);

// ---- Waiting on the primitives ---------------------------------------------

// Nothing once the channel is closed and drained.
template <class T>
Task<std::optional<T>> receive(Receiver<T>& rx) {
  for (;;) {
    auto got = rx.try_receive();
    if (got) co_return std::move(*got);
    if (got.error() == TryReceiveFailure::closed) co_return std::nullopt;
    auto* core = &rx.core();
    co_await detail::park_until_woken([core](detail::WaiterPtr w) { return core->park_receiver(std::move(w)); });
  }
}

// Waits for room; false when the receiver is gone or closed.
template <class T>
Task<bool> send(const Sender<T>& tx, T value) {
  if (!tx.valid()) co_return false;
  for (;;) {
    auto sent = tx.try_send(std::move(value));
    if (sent) co_return true;
    if (sent.error().kind == TrySendFailure::closed) co_return false;
    value = std::move(sent.error().value);
    auto* core = &tx.core();
    co_await detail::park_until_woken([core](detail::WaiterPtr w) { return core->park_sender(std::move(w)); });
  }
}

// The value, or `dropped` when the sender went away without one.
template <class T>
Task<std::expected<T, OneshotFailure>> receive(OneshotReceiver<T>& rx) {
  if (!rx.valid()) co_return std::unexpected(OneshotFailure::dropped);
  for (;;) {
    auto got = rx.try_receive();
    if (got || got.error() == OneshotFailure::dropped) co_return got;
    auto* core = &rx.core();
    co_await detail::park_until_woken([core](detail::WaiterPtr w) { return core->park(std::move(w)); });
  }
}

template <class T>
Task<TaskResult<T>> join(JoinHandle<T>& handle) {
  auto got = co_await receive(handle.result());
  if (got) co_return std::move(*got);
  co_return std::unexpected(TaskFailure{TaskFailure::Kind::cancelled, {}});
}

// Takes the pending notification, waiting for one when there is none.
Task<void> notified(const WakeHandle& wake);

Task<SemaphorePermit> acquire(const Semaphore& semaphore, std::size_t n = 1);

// Waits for the first of several wake handles, until `deadline` at the latest.
// Takes the notification of one handle (the lowest position among those that
// have one) and answers its position; nothing when the deadline came first.
// The other handles keep theirs for the next look.
Task<std::optional<std::size_t>> wait_any(std::span<const WakeHandle> handles,
                                          std::chrono::steady_clock::time_point deadline);

// ---- The first of several sources --------------------------------------------------
//
// A task that serves several sources (its requests, a live loop's triggers, a wake-up)
// waits for them with one waiter parked on all: the first that fills ends the wait. The
// waits take nothing; the task takes what is ready afterwards, so no value is lost to a
// wait that ended some other way. A race of receives (`||`) would cancel its losers,
// each cancellation ending in an exception, on every turn of the task's loop.
//
// A source is ready when a receive would not wait (a value queued, or the channel
// ended), when a wake handle holds a notification, when a latest reader has a value
// it has not seen (or its writer is gone), or when a connection that reads on its own
// (a WebSocket) holds a frame or its end for the next read.

namespace detail {

template <class T>
bool park_source(Receiver<T>& rx, const WaiterPtr& waiter) {
  return rx.core().park_receiver(waiter);
}
inline bool park_source(const WakeHandle& wake, const WaiterPtr& waiter) { return wake.core().park(waiter); }
template <class T>
bool park_source(const LatestReader<T>& reader, const WaiterPtr& waiter) {
  return reader.core().park(reader.seen(), waiter);
}
template <class Socket>
  requires requires(Socket& socket, const WaiterPtr& waiter) {
    { socket.park_reader(waiter) } -> std::same_as<bool>;
  }
bool park_source(Socket& socket, const WaiterPtr& waiter) {
  return socket.park_reader(waiter);
}

}  // namespace detail

// Waits until one of the sources is ready.
template <class... Sources>
Task<void> ready_any(Sources&... sources) {
  auto park = [&sources...](detail::WaiterPtr waiter) {
    bool parked = true;
    ((parked = detail::park_source(sources, waiter) && parked), ...);
    return parked;
  };
  auto parked = detail::park_until_woken(std::move(park));
  co_await std::move(parked);
}

// The same until `deadline` at the latest, the deadline waking the same waiter; false
// when the wait ended at the deadline (a source may have filled meanwhile: look anyway).
template <class... Sources>
Task<bool> ready_any_until(std::chrono::steady_clock::time_point deadline, Sources&... sources) {
  if (std::chrono::steady_clock::now() >= deadline) co_return false;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(deadline);
  auto park = [&sources..., &timer](detail::WaiterPtr waiter) {
    bool parked = true;
    ((parked = detail::park_source(sources, waiter) && parked), ...);
    // A waiter woken twice ignores the second: the timer's wake after a source's is harmless.
    if (parked) timer.async_wait([waiter](const boost::system::error_code&) { waiter->wake(); });
    return parked;
  };
  auto parked = detail::park_until_woken(std::move(park));
  co_await std::move(parked);
  timer.cancel();
  co_return std::chrono::steady_clock::now() < deadline;
}

// ---- Time --------------------------------------------------------------------

Task<void> sleep(std::chrono::steady_clock::duration duration);
Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);

namespace detail {

// A task's value in a box of its own: `||` flattens a std::variant value into the
// variant it returns, so the first alternative would no longer mean "the task".
template <class T>
struct Boxed {
  T value;
};

template <class T>
Task<Boxed<T>> boxed(Task<T> task) {
  T value = co_await std::move(task);
  co_return Boxed<T>{std::move(value)};
}

}  // namespace detail

// The task's value, or nothing when `limit` passed first (the task is then
// cancelled). A void task gives true when it finished in time.
template <class T>
auto timeout(std::chrono::steady_clock::duration limit, Task<T> task)
    -> Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> {
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = sleep(limit);
  if constexpr (std::is_void_v<T>) {
    auto race = std::move(task) || std::move(timer);
    auto outcome = co_await std::move(race);
    co_return outcome.index() == 0;
  } else {
    auto race = detail::boxed(std::move(task)) || std::move(timer);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome).value));
    co_return std::optional<T>();
  }
}

// ---- Blocking work -------------------------------------------------------------

// Runs `f` on the blocking pool and resumes the caller on its own executor with
// f's value (an exception from f is rethrown here). A callable that takes a
// std::stop_token is asked to stop when the caller is cancelled; the caller
// still waits for it to return, since f may use the caller's data.
template <class F>
Task<detail::blocking_result_t<F>> run_blocking(F f) {
  using R = detail::blocking_result_t<F>;
  struct State {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
    std::stop_source stop;
  };
  auto state = std::make_shared<State>();
  auto park = [state, f = std::move(f)](detail::WaiterPtr waiter) mutable {
    detail::submit_blocking([state, waiter = std::move(waiter), f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          if constexpr (std::is_invocable_v<F&, std::stop_token>)
            f(state->stop.get_token());
          else
            f();
        } else {
          if constexpr (std::is_invocable_v<F&, std::stop_token>)
            state->value.emplace(f(state->stop.get_token()));
          else
            state->value.emplace(f());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      detail::after_release([waiter = std::move(waiter)] { waiter->wake(); });
    });
    return true;
  };
  std::function<void()> on_stop = [state] { state->stop.request_stop(); };
  auto parked = detail::park_pinned(std::move(park), std::move(on_stop));
  co_await std::move(parked);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->value);
}

// ---- Signals ---------------------------------------------------------------------

// Waits for the next Ctrl-C (SIGINT). From the first call on, SIGINT no longer
// ends the process while the runtime lives; it is delivered here instead.
Task<void> ctrl_c();

// ---- Compiled once ------------------------------------------------------------------
//
// Spawning a void task and parking a coroutine are the same code wherever they are
// used: where KAVRO_SHARED_INSTANCES is set (the sanitizer tree), platform/runtime.cpp
// holds the one copy instead of each of some thirty units generating its own.

#define KAVRO_RUNTIME_INSTANCES(KEYWORD)                                                              \
  KEYWORD template JoinHandle<void> spawn<void>(const Handle&, Task<void>);                           \
  KEYWORD template Task<void> detail::run_task<void>(Task<void>, OneshotSender<TaskResult<void>>);    \
  KEYWORD template class detail::HandlerParkOp<detail::ParkHandler>;                                  \
  KEYWORD template std::shared_ptr<detail::ParkOp> detail::register_park<detail::ParkHandler>(        \
      detail::ParkHandler, bool, std::function<void()>);

namespace detail {
// What a parked coroutine's resumption is: the handler use_awaitable makes for an
// operation that completes with an error code.
using ParkHandler = boost::asio::detail::awaitable_handler<boost::asio::any_io_executor, boost::system::error_code>;
}  // namespace detail

#if KAVRO_SHARED_INSTANCES
KAVRO_RUNTIME_INSTANCES(extern)
#endif

}  // namespace kavro::platform::runtime
