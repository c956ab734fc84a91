// One fetch of a kind, run beside a request loop so that a slow answer holds up nothing
// else: starting the next stops the one before (its transfer too, at its next suspension
// point), and a stopped fetch reads so in its flag and sends nothing.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/async.hpp"

namespace kavro::platform::runtime {

class FetchSlot {
 public:
  using Stopped = std::shared_ptr<const std::atomic<bool>>;

  // `make(stopped)` gives the fetch; it owns whatever it uses, since it may outlive the
  // request that started it.
  template <class Make>
  void start(Make&& make) {
    stop();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    stopped_ = flag;
    fetch_ = spawn(std::forward<Make>(make)(Stopped(std::move(flag))));
  }

  void stop() {
    std::erase_if(stopping_, [](const JoinHandle<void>& f) { return f.is_finished(); });
    if (!fetch_) return;
    stopped_->store(true);
    fetch_->abort();
    stopping_.push_back(std::move(*fetch_));
    fetch_.reset();
  }

  // Stops the fetch under way and waits until every stopped one has ended.
  Task<void> stop_and_wait() {
    stop();
    for (JoinHandle<void>& f : stopping_) (void)co_await join(f);
    stopping_.clear();
  }

  // Waits for the fetch under way to answer, stopping nothing.
  Task<void> finish() {
    if (fetch_) (void)co_await join(*fetch_);
    fetch_.reset();
    co_await stop_and_wait();
  }

 private:
  std::optional<JoinHandle<void>> fetch_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::vector<JoinHandle<void>> stopping_;
};

}  // namespace kavro::platform::runtime
