#pragma once
// How a worker of the blocking pool runs one job.
#include <functional>

namespace kavro::platform::runtime::detail {

// The job, then its captured state, then what the thread holds of libcrypto, so
// that a worker between jobs holds none.
void run_blocking_job(std::move_only_function<void()>& job);

}  // namespace kavro::platform::runtime::detail
