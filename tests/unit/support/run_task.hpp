#pragma once
// Runs a coroutine of the code under test to its end from a plain test body.
#include <utility>

#include "platform/runtime/async.hpp"

// A failed check ends the test's coroutine (gtest's ASSERT returns, which a coroutine cannot).
#define CO_ASSERT(cond)                  \
  do {                                   \
    if (!(cond)) {                       \
      ADD_FAILURE() << "failed: " #cond; \
      co_return;                         \
    }                                    \
  } while (0)

namespace kavro::testing {

// On a current-thread runtime of its own, as the command line runs its commands.
template <class T>
T run_task(platform::runtime::Task<T> task) {
  auto runtime = platform::runtime::Runtime::current_thread();
  return platform::runtime::block_on(runtime, std::move(task));
}

}  // namespace kavro::testing
