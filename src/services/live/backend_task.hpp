#pragma once
// The task of a backend that keeps a catalogue fresh from the live feed, written once.
// Such a task runs in five steps, the same in every view that has one:
//
//   1. it builds its client (a client that cannot be built is the backend's one failure
//      event, and the end);
//   2. it starts its live loop beside itself, handing it the stop latch and the sender of
//      its triggers (without a loop the trigger channel is closed from the start, and the
//      task reloads on its period alone);
//   3. it loads once;
//   4. it serves one source per pass through runtime::Select: a request, a trigger, the
//      debounce it sets itself, or the period, whose grid counts from the end of the first
//      load; until a request ends it or every request sender has gone;
//   5. it stops what the backend runs beside the loop, then sets the stop latch and joins
//      the live loop.
//
// What differs is the backend: how it loads, serves a request, and turns a trigger into a
// debounced reload. It is a type built from the client (and whatever else the view hands
// it), living in this task's frame from the first load to the stop, with these members:
//
//   Task<void> load();                       the first load
//   void begin(Loop&);                       the loop is built: grids start here
//   Task<bool> on_request(Loop&, Request);   false ends the task (Shutdown)
//   void on_trigger(Loop&, Trigger);         usually sets or keeps the loop's debounce
//   Task<void> on_debounce(Loop&);           the debounced reload
//   Task<void> on_period(Loop&);             the periodic reload
//   Task<void> stop();                       stops its fetches beside the loop
//
// The backend is never moved: it may hold references to its own members.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/async.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/select.hpp"
#include "services/client/backend.hpp"

namespace kavro::services::live {

// Starts a backend's live loop beside its task: the loop ends once `stop` reads true (or
// its writer is gone), and its sender's end tells the task that no trigger will come.
template <class Trigger>
using LiveLoopStart = std::function<platform::runtime::JoinHandle<void>(
    platform::runtime::LatestReader<bool> stop, platform::runtime::UnboundedSender<Trigger> triggers)>;

// What the task needs besides its backend.
template <class Trigger>
struct LiveTaskPlan {
  // The client's settings.
  std::string token;
  std::uint64_t timeout_seconds = 30;
  config::CaBundleSetting ca_bundle;
  // Sends the backend's failure event when the client cannot be built.
  std::function<void(std::string)> client_failed;
  // Empty: no live loop.
  LiveLoopStart<Trigger> start_live;
  // The reload period (zero: none), and the clock the loop reads (a test's own, or the
  // steady clock).
  platform::runtime::SteadyClock::duration period{};
  platform::runtime::TaskClock clock;
};

template <class Backend, class Request, class Trigger>
concept LiveBackend = requires(Backend& backend, platform::runtime::Select<Request, Trigger>& loop, Request request,
                               Trigger trigger) {
  { backend.load() } -> std::same_as<platform::runtime::Task<void>>;
  backend.begin(loop);
  { backend.on_request(loop, std::move(request)) } -> std::same_as<platform::runtime::Task<bool>>;
  backend.on_trigger(loop, std::move(trigger));
  { backend.on_debounce(loop) } -> std::same_as<platform::runtime::Task<void>>;
  { backend.on_period(loop) } -> std::same_as<platform::runtime::Task<void>>;
  { backend.stop() } -> std::same_as<platform::runtime::Task<void>>;
};

// The task: builds `Backend` from the client and `args`, and runs the five steps above.
template <class Backend, class Request, class Trigger, class... Args>
  requires std::constructible_from<Backend, client::HttpClient, Args...>
platform::runtime::Task<void> run_live_backend(LiveTaskPlan<Trigger> plan, platform::runtime::Receiver<Request>& requests,
                                               Args... args) {
  namespace rt = platform::runtime;
  static_assert(LiveBackend<Backend, Request, Trigger>);
  auto built = client::build_api_client(plan.token, plan.timeout_seconds, plan.ca_bundle);
  if (!built) {
    plan.client_failed(std::move(built.error()));
    co_return;
  }
  Backend backend(std::move(*built), std::move(args)...);

  auto [stop_writer, stop_reader] = rt::latest_cell(false);
  auto [trigger_tx, triggers] = rt::unbounded_channel<Trigger>();
  std::optional<rt::JoinHandle<void>> live_loop;
  if (plan.start_live) {
    live_loop = plan.start_live(std::move(stop_reader), std::move(trigger_tx));
  } else {
    trigger_tx = rt::UnboundedSender<Trigger>();  // no live loop: the channel is closed from the start
  }

  {
    auto loaded = backend.load();
    co_await std::move(loaded);
  }
  // The period's grid counts from here; ticks missed while something was served are
  // taken once, late.
  rt::Select<Request, Trigger> loop(requests, triggers, std::move(plan.clock));
  if (plan.period > platform::runtime::SteadyClock::duration::zero()) loop.every(plan.period);
  backend.begin(loop);
  for (bool serving = true; serving;) {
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

  {
    auto stopped = backend.stop();
    co_await std::move(stopped);
  }
  (void)stop_writer.send(true);
  if (live_loop) (void)co_await rt::join(*live_loop);
}

}  // namespace kavro::services::live
