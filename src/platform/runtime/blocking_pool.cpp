#include "platform/runtime/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/libcrypto_thread.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace kavro::platform::runtime::detail {

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(10);

struct Pool {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

// Never destroyed: detached workers may still be running when statics die.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

}  // namespace

namespace {

struct JobEpilogue {
  bool in_job = false;
  std::vector<std::move_only_function<void()>> then;
};

thread_local JobEpilogue epilogue;

}  // namespace

void after_release(std::move_only_function<void()> then) {
  if (!epilogue.in_job) {
    then();
    return;
  }
  epilogue.then.push_back(std::move(then));
}

void run_blocking_job(std::move_only_function<void()>& job) {
  epilogue.in_job = true;
  job();
  job = nullptr;  // captured state dies before the worker's lock is taken again
  // An idle worker may leave, or the process exit, at any moment; libcrypto frees a
  // thread's state only from a thread-exit handler that stops working once the
  // process is exiting, so none is kept between jobs.
  dynlib::release_thread_state();
  epilogue.in_job = false;
  auto then = std::move(epilogue.then);
  epilogue.then.clear();
  for (auto& f : then) f();
}

namespace {

void worker_loop() {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (!p.jobs.empty()) {
      auto job = std::move(p.jobs.front());
      p.jobs.pop_front();
      lock.unlock();
      run_blocking_job(job);
      lock.lock();
      continue;
    }
    ++p.idle;
    bool got_work = p.work_ready.wait_for(lock, kKeepAlive, [&] { return !p.jobs.empty(); });
    --p.idle;
    if (!got_work) {
      --p.threads;
      return;
    }
  }
}

}  // namespace

void submit_blocking(std::move_only_function<void()> job) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  p.jobs.push_back(std::move(job));
  // Each queued job needs an idle thread of its own; a blocking job may run
  // for minutes, so never queue one behind another while the pool may grow.
  if (p.jobs.size() > p.idle && p.threads < kMaxBlockingThreads) {
    try {
      std::thread(worker_loop).detach();
      ++p.threads;
    } catch (const std::system_error&) {
      if (p.threads == 0) {
        // No thread at all can be had: run it here rather than never.
        auto inline_job = std::move(p.jobs.back());
        p.jobs.pop_back();
        lock.unlock();
        run_blocking_job(inline_job);
        return;
      }
    }
  }
  p.work_ready.notify_one();
}

std::size_t blocking_threads() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.threads;
}

}  // namespace kavro::platform::runtime::detail
