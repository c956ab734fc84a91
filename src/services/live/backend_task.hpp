#pragma once
// The task of every view backend, written once. It runs in five steps, the same in
// every view:
//
//   1. it builds its client from the connection (a client that cannot be built is the
//      backend's one failure event, and the end);
//   2. it starts its live loop beside itself, handing it the stop latch and the sender of
//      its triggers (without a loop the trigger channel is closed from the start, and the
//      task reloads on its period alone, if it has one);
//   3. it loads once;
//   4. it serves one source per pass through runtime::Select: a request, a trigger, the
//      debounce it sets itself, or the period, whose grid counts from the end of the first
//      load; until a request ends it or every request sender has gone;
//   5. it stops what the backend runs beside the loop, then sets the stop latch and joins
//      the live loop.
//
// What differs is the backend: how it loads, serves a request, and turns a trigger into a
// debounced reload. It is a type built from the client, the connection (which outlives
// it) and whatever else the view hands it, living in this task's frame from the first
// load to the stop, with these members:
//
//   Task<void> load();                       the first load (Task<bool>: false skips step 4)
//   void begin(Loop&);                       the loop is built: grids start here
//   Task<bool> on_request(Loop&, Request);   false ends the task (Shutdown)
//   void on_trigger(Loop&, Trigger);         usually sets or keeps the loop's debounce
//   Task<void> on_debounce(Loop&);           the debounced reload
//   Task<void> on_period(Loop&);             the periodic reload
//   Task<void> stop();                       stops its fetches beside the loop
//
// A backend that follows no feed takes the rest from FeedlessBackend. One that connects
// by itself (the explorer, which signs in with profiles of its own configuration) is
// built from its arguments alone: step 1 is skipped, and so is the client failure.
//
// The backend is never moved: it may hold references to its own members.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/runtime/async.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/select.hpp"
#include "services/client/backend.hpp"
#include "services/client/connection.hpp"

namespace kavro::services::live {

// Starts a backend's live loop beside its task: the loop ends once `stop` reads true (or
// its writer is gone), and its sender's end tells the task that no trigger will come.
template <class Trigger>
using LiveLoopStart = std::function<platform::runtime::JoinHandle<void>(
    platform::runtime::LatestReader<bool> stop, platform::runtime::UnboundedSender<Trigger> triggers)>;

// What the task needs besides its backend.
template <class Trigger = std::monostate>
struct BackendPlan {
  // The connection, whole: the client is built from it and the backend is handed it.
  client::Connection connection;
  std::uint64_t timeout_seconds = 30;
  // Sends the backend's failure event when the client cannot be built.
  std::function<void(std::string)> client_failed;
  // Empty: no live loop.
  LiveLoopStart<Trigger> start_live;
  // The reload period (zero: none), and the clock the loop reads (a test's own, or the
  // steady clock).
  platform::runtime::SteadyClock::duration period{};
  platform::runtime::TaskClock clock;
};

// The members of a backend that follows no live feed and keeps nothing running beside
// its loop; it writes its load and its requests, and a reload if it sets a period.
struct FeedlessBackend {
  void begin(auto&) {}
  void on_trigger(auto&, std::monostate) {}
  platform::runtime::Task<void> on_debounce(auto&) { co_return; }
  platform::runtime::Task<void> on_period(auto&) { co_return; }
  platform::runtime::Task<void> stop() { co_return; }
};

template <class Backend, class Request, class Trigger>
concept ViewBackend = requires(Backend& backend, platform::runtime::Select<Request, Trigger>& loop, Request request,
                               Trigger trigger) {
  requires std::same_as<decltype(backend.load()), platform::runtime::Task<void>> ||
               std::same_as<decltype(backend.load()), platform::runtime::Task<bool>>;
  backend.begin(loop);
  { backend.on_request(loop, std::move(request)) } -> std::same_as<platform::runtime::Task<bool>>;
  backend.on_trigger(loop, std::move(trigger));
  { backend.on_debounce(loop) } -> std::same_as<platform::runtime::Task<void>>;
  { backend.on_period(loop) } -> std::same_as<platform::runtime::Task<void>>;
  { backend.stop() } -> std::same_as<platform::runtime::Task<void>>;
};

// Whether `Backend` connects by itself rather than from the client built here.
template <class Backend, class... Args>
concept ConnectsItself = !std::constructible_from<Backend, client::HttpClient, const client::Connection&, Args...> &&
                         std::constructible_from<Backend, Args...>;

// The task: builds `Backend` from the client, the connection and `args`, and runs the
// five steps above.
template <class Backend, class Request, class Trigger, class... Args>
  requires std::constructible_from<Backend, client::HttpClient, const client::Connection&, Args...> ||
           ConnectsItself<Backend, Args...>
platform::runtime::Task<void> run_backend(BackendPlan<Trigger> plan, platform::runtime::Receiver<Request>& requests,
                                          Args... args) {
  namespace rt = platform::runtime;
  static_assert(ViewBackend<Backend, Request, Trigger>);
  std::optional<client::HttpClient> client;
  if constexpr (!ConnectsItself<Backend, Args...>) {
    auto built = client::build_api_client(plan.connection.token, plan.timeout_seconds, plan.connection.ca_bundle);
    if (!built) {
      plan.client_failed(std::move(built.error()));
      co_return;
    }
    client = std::move(*built);
  }
  auto backend = [&]() -> Backend {
    if constexpr (ConnectsItself<Backend, Args...>) {
      return Backend(std::move(args)...);
    } else {
      return Backend(std::move(*client), plan.connection, std::move(args)...);
    }
  }();

  auto [stop_writer, stop_reader] = rt::latest_cell(false);
  auto [trigger_tx, triggers] = rt::unbounded_channel<Trigger>();
  std::optional<rt::JoinHandle<void>> live_loop;
  if (plan.start_live) {
    live_loop = plan.start_live(std::move(stop_reader), std::move(trigger_tx));
  } else {
    trigger_tx = rt::UnboundedSender<Trigger>();  // no live loop: the channel is closed from the start
  }

  bool serving = true;
  if constexpr (std::same_as<decltype(backend.load()), rt::Task<bool>>) {
    auto loaded = backend.load();
    serving = co_await std::move(loaded);
  } else {
    auto loaded = backend.load();
    co_await std::move(loaded);
  }
  if (serving) {
    // The period's grid counts from here; ticks missed while something was served are
    // taken once, late.
    rt::Select<Request, Trigger> loop(requests, triggers, std::move(plan.clock));
    if (plan.period > platform::runtime::SteadyClock::duration::zero()) loop.every(plan.period);
    backend.begin(loop);
    while (serving) {
      auto ready = co_await loop.next();
      switch (ready.source) {
        case rt::LoopSource::request:
          if (!ready.request) {
            serving = false;  // every sender has gone
          } else {
            // Tasks are built before they are awaited: g++ 12 destroys a temporary of a
            // co_await operand twice.
            auto served = backend.on_request(loop, std::move(*ready.request));
            serving = co_await std::move(served);
          }
          break;
        case rt::LoopSource::trigger: backend.on_trigger(loop, std::move(*ready.trigger)); break;
        case rt::LoopSource::debounce: {
          auto reloaded = backend.on_debounce(loop);
          co_await std::move(reloaded);
          break;
        }
        case rt::LoopSource::period: {
          auto reloaded = backend.on_period(loop);
          co_await std::move(reloaded);
          break;
        }
        case rt::LoopSource::latest: break;  // this loop watches no cell
      }
    }
  }

  {
    auto stopped = backend.stop();
    co_await std::move(stopped);
  }
  (void)stop_writer.send(true);
  if (live_loop) (void)co_await rt::join(*live_loop);
}

}  // namespace kavro::services::live
