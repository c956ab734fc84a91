#include "apps/assistant/cpu_worker.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "platform/fatal.hpp"

namespace kavro::apps::assistant::cpu_worker {
namespace {

void worker_loop(std::shared_ptr<JobQueue> queue) {
  for (;;) {
    std::unique_ptr<CpuJob> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return !queue->jobs.empty(); });
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job->run();
  }
}

CpuWorkerPool start_pool() {
  auto queue = std::make_shared<JobQueue>();
  for (int i = 0; i < kWorkers; ++i) {
    try {
      std::thread thread([queue, i] {
        const std::string name = "kavro-render-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        worker_loop(queue);
      });
      thread.detach();
    } catch (const std::system_error& e) {
      platform::fatal::stop(std::string("failed to start CPU worker: ") + e.what());
    }
  }
  return CpuWorkerPool(std::move(queue), std::make_shared<Semaphore>(kPermits));
}

}  // namespace

std::optional<Permit> CpuWorkerPool::try_permit() {
  if (!permits_->try_acquire()) return std::nullopt;
  return Permit(permits_);
}

void CpuWorkerPool::submit(std::unique_ptr<CpuJob> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->ready.notify_one();
}

std::ptrdiff_t CpuWorkerPool::free_permits_hint() const {
  std::ptrdiff_t n = 0;
  while (permits_->try_acquire()) ++n;
  permits_->release(n);
  return n;
}

CpuWorkerPool& pool() {
  static CpuWorkerPool the_pool = start_pool();
  return the_pool;
}

}  // namespace kavro::apps::assistant::cpu_worker
