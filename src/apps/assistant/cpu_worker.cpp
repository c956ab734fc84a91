/*
 * Runs render jobs on a fixed set of threads that share one queue, with permits handed out
 * separately to limit the work in flight. Stopping drops the jobs still queued, lets running ones
 * finish and joins the threads.
 */
#include "apps/assistant/cpu_worker.hpp"

#include <pthread.h>

#include <atomic>
#include <string>
#include <system_error>

#include "platform/fatal.hpp"

namespace kavro::apps::assistant::cpu_worker {
namespace {

void worker_loop(const std::shared_ptr<JobQueue>& queue) {
  for (;;) {
    std::unique_ptr<CpuJob> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopped || !queue->jobs.empty(); });
      // Checked before the queue, so a stopped pool starts no further job.
      if (queue->stopped) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    // Runs outside the lock, so other workers and submit() aren't held up.
    job->run();
  }
}

// The process-wide pool once it has started; constant-initialised, so it is
// there for stop_pool() however late in the process that comes.
std::atomic<CpuWorkerPool*> g_started{nullptr};

}  // namespace

CpuWorkerPool::CpuWorkerPool(int workers)
    : queue_(std::make_shared<JobQueue>()), permits_(std::make_shared<Semaphore>(kPermits)) {
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([queue = queue_, i] {
        // Linux allows 15 characters: the prefix has 13, leaving two digits.
        const std::string name = "kavro-render-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        worker_loop(queue);
      });
    } catch (const std::system_error& e) {
      platform::fatal::stop(std::string("failed to start CPU worker: ") + e.what());
    }
  }
}

CpuWorkerPool::~CpuWorkerPool() {
  // A failed exchange overwrites its first argument, hence the local copy.
  CpuWorkerPool* self = this;
  g_started.compare_exchange_strong(self, nullptr);
  stop();
}

std::optional<Permit> CpuWorkerPool::try_permit() {
  if (!permits_->try_acquire()) return std::nullopt;
  return Permit(permits_);
}

void CpuWorkerPool::submit(std::unique_ptr<CpuJob> job) {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->stopped) {
      queue_->jobs.push_back(std::move(job));
      job = nullptr;
    }
  }
  // A stopped pool's job dies here, outside the lock: its reply and permit go back.
  if (job) return;
  queue_->ready.notify_one();
}

void CpuWorkerPool::stop() {
  // Makes a second caller wait until the first has joined; it then finds no threads left.
  std::lock_guard stopping(stop_mutex_);
  std::deque<std::unique_ptr<CpuJob>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopped = true;
    dropped.swap(queue_->jobs);
  }
  queue_->ready.notify_all();
  // Jobs are destroyed after the queue lock is released, since their destructors give back replies
  // and permits.
  dropped.clear();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::ptrdiff_t CpuWorkerPool::free_permits_hint() const {
  // Counts by taking every free permit and returning them, so the number may be outdated at once.
  std::ptrdiff_t n = 0;
  while (permits_->try_acquire()) ++n;
  permits_->release(n);
  return n;
}

CpuWorkerPool& pool() {
  static CpuWorkerPool the_pool;
  g_started.store(&the_pool, std::memory_order_release);
  return the_pool;
}

void stop_pool() {
  // Does nothing if pool() was never called, rather than starting threads just to stop them.
  if (CpuWorkerPool* started = g_started.load(std::memory_order_acquire)) started->stop();
}

}  // namespace kavro::apps::assistant::cpu_worker
