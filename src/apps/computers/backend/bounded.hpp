#pragma once
// Work on a list with a fixed number of items in progress: item i is started with
// make(i) in list order, and each result is handed to on_done(i, result) in the order
// the items finish; the next item starts only after a finished one has been handled.
// on_done answers whether to go on: false abandons the items still running (they are
// aborted) and those not started.
//
// Items run as tasks of their own on the caller's runtime and may outlive the caller's
// frame for a moment when abandoned, so make(i) must give a task that owns what it uses
// (a copy of the client, not a reference).
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/async.hpp"

namespace kavro::apps::computers::backend {

template <class T, class Make, class Done>
platform::runtime::Task<void> run_bounded(std::size_t count, std::size_t limit, Make make, Done on_done) {
  namespace rt = platform::runtime;
  using Finished = std::pair<std::size_t, T>;
  auto [tx, rx] = rt::unbounded_channel<Finished>();
  std::vector<std::optional<rt::JoinHandle<void>>> running(count);
  // Items still running when this ends early (abandoned, or this task dropped) stop too.
  struct AbortRunning {
    std::vector<std::optional<rt::JoinHandle<void>>>& handles;
    ~AbortRunning() {
      for (auto& handle : handles) {
        if (handle) handle->abort();
      }
    }
  } abort_running{running};
  std::size_t next = 0;
  std::size_t in_progress = 0;
  auto start = [&](std::size_t index) {
    auto relay = [](platform::runtime::Task<T> item, std::size_t i,
                    rt::UnboundedSender<Finished> out) -> platform::runtime::Task<void> {
      T value = co_await std::move(item);
      out.send(Finished{i, std::move(value)});
    };
    auto item = make(index);
    running[index] = rt::spawn(relay(std::move(item), index, tx));
    ++in_progress;
  };
  while (next < count && in_progress < limit) start(next++);
  while (in_progress > 0) {
    auto finished = co_await rt::receive(rx);
    if (!finished) break;
    --in_progress;
    running[finished->first].reset();
    const bool go_on = on_done(finished->first, std::move(finished->second));
    if (!go_on) co_return;
    if (next < count) start(next++);
  }
}

}  // namespace kavro::apps::computers::backend
