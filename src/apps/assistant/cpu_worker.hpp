#pragma once
// The process-wide pool that renders the assistant windows' heavier text off the UI
// thread: two threads ("kavro-render-0" and "-1") take boxed jobs from one queue, and
// four permits bound how many jobs exist at once across every window. The UI thread
// only posts and picks replies up, never waiting. The full-screen program stops the
// pool before it exits: a job still running then would read the syntax set and the
// themes while the process destroys them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/wake.hpp"

namespace kavro::apps::assistant::cpu_worker {

inline constexpr std::ptrdiff_t kPermits = 4;
inline constexpr int kWorkers = 2;

using Semaphore = std::counting_semaphore<kPermits>;

// One permit; given back when released or dropped.
class Permit {
 public:
  explicit Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}
  Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  ~Permit() { release(); }
  void release() {
    if (semaphore_) semaphore_->release();
    semaphore_.reset();
  }

 private:
  std::shared_ptr<Semaphore> semaphore_;
};

// A boxed one-shot job. Dropping one that never ran must give back what it holds.
struct CpuJob {
  virtual ~CpuJob() = default;
  virtual void run() = 0;
};

// The job queue: one mutex around the receiving side, held only while waiting.
struct JobQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<CpuJob>> jobs;
  bool stopped = false;
};

class CpuWorkerPool {
 public:
  // `workers` threads named "kavro-render-N"; stops the process when one can't start.
  explicit CpuWorkerPool(int workers = kWorkers);
  CpuWorkerPool(const CpuWorkerPool&) = delete;
  CpuWorkerPool& operator=(const CpuWorkerPool&) = delete;
  ~CpuWorkerPool();

  // Never waits: none when all permits are held.
  std::optional<Permit> try_permit();
  // Once the pool has stopped, the job is dropped at once: its reply closes
  // empty and its permit goes back.
  void submit(std::unique_ptr<CpuJob> job);
  // Drops the queued jobs, lets the running ones finish and joins the threads.
  // Waits only for those jobs; a second call returns at once.
  void stop();
  // For tests and benchmarks: permits not held.
  std::ptrdiff_t free_permits_hint() const;

 private:
  std::shared_ptr<JobQueue> queue_;
  std::shared_ptr<Semaphore> permits_;
  std::vector<std::thread> threads_;
  std::mutex stop_mutex_;
};

// Started on first use (both threads).
CpuWorkerPool& pool();
// Stops the process-wide pool if it was started; for the program's way out.
void stop_pool();

// The requesting side of one job's reply: at most one value, then closed.
template <class T>
struct ReplyCell {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;
  bool receiver_gone = false;
};

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyCell<T>> cell) : cell_(std::move(cell)) {}
  ReplySender(ReplySender&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
  ReplySender(const ReplySender&) = delete;
  ~ReplySender() { close(); }
  // False when the requester has gone: the value is dropped.
  bool send(T value) {
    if (!cell_) return false;
    std::lock_guard lock(cell_->mutex);
    if (cell_->receiver_gone || cell_->value) return false;
    cell_->value = std::move(value);
    return true;
  }
  void close() {
    if (!cell_) return;
    {
      std::lock_guard lock(cell_->mutex);
      cell_->closed = true;
    }
    cell_.reset();
  }

 private:
  std::shared_ptr<ReplyCell<T>> cell_;
};

enum class ReplyPoll { Empty, Closed };

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplyCell<T>> cell) : cell_(std::move(cell)) {}
  ReplyReceiver(ReplyReceiver&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  ReplyReceiver(const ReplyReceiver&) = delete;
  ~ReplyReceiver() { drop(); }

  // The value, or whether the channel is still open (Empty) or closed without one.
  std::variant<T, ReplyPoll> try_receive() {
    std::lock_guard lock(cell_->mutex);
    if (cell_->value) {
      T v = std::move(*cell_->value);
      cell_->value.reset();
      return v;
    }
    return cell_->closed ? ReplyPoll::Closed : ReplyPoll::Empty;
  }

 private:
  void drop() {
    if (!cell_) return;
    std::lock_guard lock(cell_->mutex);
    cell_->receiver_gone = true;
    cell_->value.reset();
  }
  std::shared_ptr<ReplyCell<T>> cell_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto cell = std::make_shared<ReplyCell<T>>();
  return {ReplySender<T>(cell), ReplyReceiver<T>(cell)};
}

// A job that turns its input into a result, replies, gives its permit back and only
// then wakes the requester, so that the turn the wake-up causes can post again.
template <class Input, class Result, class Fn>
class FnJob final : public CpuJob {
 public:
  FnJob(Input input, Fn fn, ReplySender<Result> reply, Permit permit, platform::runtime::WakeHandle wake)
      : input_(std::move(input)), fn_(std::move(fn)), reply_(std::move(reply)), permit_(std::move(permit)),
        wake_(std::move(wake)) {}
  void run() override {
    {
      Result result = fn_(std::move(input_));
      reply_.send(std::move(result));
    }
    reply_.close();
    permit_.release();
    wake_.notify();
  }

 private:
  Input input_;
  Fn fn_;
  ReplySender<Result> reply_;
  Permit permit_;
  platform::runtime::WakeHandle wake_;
};

// Posts `fn(input)` with a permit already taken; returns the reply's receiving end.
template <class Result, class Input, class Fn>
ReplyReceiver<Result> post(CpuWorkerPool& workers, Permit permit, Input input, Fn fn,
                           platform::runtime::WakeHandle wake) {
  auto [tx, rx] = reply_channel<Result>();
  workers.submit(std::make_unique<FnJob<Input, Result, Fn>>(std::move(input), std::move(fn), std::move(tx),
                                                            std::move(permit), std::move(wake)));
  return std::move(rx);
}

}  // namespace kavro::apps::assistant::cpu_worker
