#pragma once
// The process's pool for blocking work (transfers, file I/O, child processes).
// Threads start when work arrives and no thread is idle, up to 512, and leave
// after 10 seconds without work, so a short command line run starts none or few.
#include <cstddef>
#include <functional>

namespace kavro::platform::runtime::detail {

inline constexpr std::size_t kMaxBlockingThreads = 512;

void submit_blocking(std::move_only_function<void()> job);

// Threads alive in the pool now (busy or idle).
std::size_t blocking_threads();

}  // namespace kavro::platform::runtime::detail
