#pragma once
// Runs a counted set of tasks with a bound on how many run at once: the first `limit`
// start together and each one that ends starts the next, so a slow task never holds
// back more than its own slot. Results come in the order the tasks finished.
#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"

namespace kavro::platform::runtime {

// A task's value, or the text of the exception it ended with.
template <class T>
using FanOutResult = std::pair<std::size_t, std::expected<T, std::string>>;

namespace detail {

template <class T>
Task<void> fan_out_relay(Task<T> task, std::size_t index, UnboundedSender<FanOutResult<T>> results) {
  std::expected<T, std::string> value = std::unexpected(std::string());
  try {
    value = co_await std::move(task);
  } catch (const std::exception& e) {
    value = std::unexpected(std::string(e.what()));
  } catch (...) {
    value = std::unexpected(std::string("unknown failure"));
  }
  results.send(FanOutResult<T>{index, std::move(value)});
}

}  // namespace detail

// `make(i)` gives the task of index i (0 <= i < count); it must own what it uses.
// Once a finished task's result satisfies `stop`, no further task starts; those already
// running are waited for, so none outlives the call. The results are those of the tasks
// that ran.
template <class T, class Make, class Stop>
Task<std::vector<FanOutResult<T>>> fan_out_until(std::size_t count, std::size_t limit, Make make, Stop stop) {
  auto [tx, rx] = unbounded_channel<FanOutResult<T>>();
  std::vector<FanOutResult<T>> finished;
  finished.reserve(count);
  std::size_t next = 0;
  std::size_t running = 0;
  bool stopped = false;
  if (limit == 0) limit = 1;
  auto start_next = [&] {
    Task<T> task = make(next);
    spawn(detail::fan_out_relay<T>(std::move(task), next, tx));
    ++next;
    ++running;
  };
  while (next < count && running < limit) start_next();
  while (running > 0) {
    auto got = co_await receive(rx);
    if (!got) break;
    --running;
    stopped = stopped || stop(std::as_const(got->second));
    finished.push_back(std::move(*got));
    if (next < count && !stopped) start_next();
  }
  co_return finished;
}

// Every task runs.
template <class T, class Make>
Task<std::vector<FanOutResult<T>>> fan_out(std::size_t count, std::size_t limit, Make make) {
  auto never = [](const std::expected<T, std::string>&) { return false; };
  return fan_out_until<T>(count, limit, std::move(make), never);
}

}  // namespace kavro::platform::runtime
