#pragma once
// How a worker of the blocking pool runs one job.
#include <functional>

namespace kavro::platform::runtime::detail {

// The job, then its captured state, then what the thread holds of libcrypto, so
// that a worker between jobs holds none; then what the job left for after that
// (`after_release`).
void run_blocking_job(std::move_only_function<void()>& job);

// Inside a job: runs `then` once the worker has let go of the job (its captures and
// its libcrypto state). A job that wakes its caller does it from here: a woken caller
// may end the process, and libcrypto's exit handler must not run while this thread
// still frees its own state (a double free otherwise). Outside a job: runs at once.
void after_release(std::move_only_function<void()> then);

}  // namespace kavro::platform::runtime::detail
