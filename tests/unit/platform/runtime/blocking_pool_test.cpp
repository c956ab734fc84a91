#include "platform/runtime/blocking_job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/dynlib.hpp"
#include "platform/libcrypto_thread.hpp"

namespace dynlib = kavro::platform::dynlib;
namespace detail = kavro::platform::runtime::detail;

namespace {

struct ErrorQueue {
  decltype(&::ERR_new) new_error = nullptr;
  decltype(&::ERR_set_error) set_error = nullptr;
  decltype(&::ERR_peek_error) peek = nullptr;

  // What a failed TLS call leaves on its thread when nobody reads it; it lives in
  // the thread's libcrypto state, as the error queue's storage does.
  void leave_an_error() const {
    new_error();
    set_error(ERR_LIB_SYS, 2, nullptr);
  }
};

ErrorQueue error_queue() {
  ErrorQueue q;
  auto new_error = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_new);
  auto set_error = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_set_error);
  auto peek = KAVRO_DYNLIB_FUNCTION(dynlib::Library::crypto, ERR_peek_error);
  if (new_error && set_error && peek) q = {*new_error, *set_error, *peek};
  return q;
}

// A worker that outlives its job (idle, then leaving, perhaps while the process
// exits) must hold nothing of libcrypto: not what the job left, nor what its
// captured state left when it died.
TEST(BlockingPool, AJobLeavesNoOpenSslStateOnItsWorker) {
  const ErrorQueue errors = error_queue();
  ASSERT_NE(errors.peek, nullptr);
  struct LeavesAnErrorWhenDropped {
    const ErrorQueue* errors;
    ~LeavesAnErrorWhenDropped() { errors->leave_an_error(); }
  };
  unsigned long during = 0, after = 0;
  std::thread([&] {
    auto dropped = std::make_shared<LeavesAnErrorWhenDropped>(&errors);
    std::move_only_function<void()> job = [&, dropped = std::move(dropped)] {
      errors.leave_an_error();
      during = errors.peek();
    };
    detail::run_blocking_job(job);
    EXPECT_FALSE(job) << "the job's captured state is dropped";
    after = errors.peek();
  }).join();
  EXPECT_NE(during, 0u);
  EXPECT_EQ(after, 0u) << "the worker kept libcrypto state after its job";
}

// A caller woken by its job may end the process at once, and libcrypto's exit handler
// must not run beside a worker still freeing its own state (a double free seen at the
// exit of a short command): the wake-up comes after the worker has let go of the job.
TEST(BlockingPool, WhatAJobLeavesForAfterItsReleaseRunsLast) {
  const ErrorQueue errors = error_queue();
  ASSERT_NE(errors.peek, nullptr);
  bool dropped = false, dropped_then = false;
  unsigned long error_then = 1;
  std::thread([&] {
    std::shared_ptr<bool> flag(&dropped, [](bool* d) { *d = true; });
    std::move_only_function<void()> job = [&, flag = std::move(flag)] {
      errors.leave_an_error();
      detail::after_release([&] {
        dropped_then = dropped;
        error_then = errors.peek();
      });
    };
    detail::run_blocking_job(job);
  }).join();
  EXPECT_TRUE(dropped_then) << "the job's captured state was still alive";
  EXPECT_EQ(error_then, 0u) << "the worker still held libcrypto state";
  bool ran = false;
  detail::after_release([&] { ran = true; });
  EXPECT_TRUE(ran) << "outside a job it runs at once";
}

}  // namespace
