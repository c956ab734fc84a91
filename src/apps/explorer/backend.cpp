/*
 * Connects the explorer view with its worker through three unbounded channels. Requests go
 * straight from the view to the worker; events go from the worker to forward_events, which puts
 * each into the view's channel and then wakes the view. start_explorer spawns both tasks and
 * returns only the view's two ends, while run_worker runs ExplorerTask, which loads the
 * configuration and initialises before it takes requests.
 */
#include "apps/explorer/backend.hpp"

#include "common/log.hpp"
#include "apps/explorer/worker/tree.hpp"
#include "platform/runtime/select.hpp"
#include "services/live/backend_task.hpp"

namespace kavro::apps::explorer {

namespace rt = platform::runtime;
namespace backend_ns = worker::backend;

namespace {

using Loop = rt::Select<ExplorerRequest>;

// The worker as the backend task runs it. It signs in with the profiles of its own
// configuration, switching them as it is asked, so it connects by itself.
struct ExplorerTask : services::live::FeedlessBackend {
  backend_ns::ExplorerBackend backend;

  explicit ExplorerTask(backend_ns::ExplorerBackend worker) : backend(std::move(worker)) {}
  ExplorerTask(const ExplorerTask&) = delete;
  ExplorerTask& operator=(const ExplorerTask&) = delete;

  rt::Task<bool> load() {
    if (auto loaded = backend_ns::load_initial_config(backend); !loaded) {
      common::log::error(backend_ns::kExplorerTarget, "Explorer worker stopped: {}", loaded.error());
      co_return false;
    }
    // Runs after the configuration has loaded, because session_profile is read from the backend at
    // this point.
    auto started = co_await backend_ns::initialize(backend, backend.session_profile);
    if (!started) {
      common::log::error(backend_ns::kExplorerTarget, "Explorer worker stopped: {}", started.error());
      co_return false;
    }
    co_return true;
  }
  rt::Task<bool> on_request(Loop&, ExplorerRequest request) {
    // The level is checked first because the arguments of a log call are evaluated anyway, and
    // writing the whole tree as JSON for each request would be wasted work.
    if (backend.debug && common::log::enabled(common::log::Level::Debug, backend_ns::kBackendTarget)) {
      common::log::debug(backend_ns::kBackendTarget, "tree={}", worker::tree::write_json(*request.snapshot.tree));
    }
    co_await backend_ns::handle_request(std::move(request), backend);
    co_return true;
  }
};

}  // namespace

rt::Task<void> run_worker(backend_ns::ExplorerBackend backend, rt::UnboundedReceiver<ExplorerRequest> requests) {
  // The plan's connection is left empty: the worker builds its clients from its profiles.
  services::live::BackendPlan<> plan;
  // The receiver is not moved: it stays in this coroutine's frame, which lives until the await
  // below has finished.
  auto task = services::live::run_backend<ExplorerTask>(std::move(plan), requests, std::move(backend));
  co_await std::move(task);
}

rt::Task<void> forward_events(rt::UnboundedReceiver<ExplorerEvent> from_worker, rt::UnboundedSender<ExplorerEvent> to_view,
                              rt::WakeHandle wake) {
  while (true) {
    std::optional<ExplorerEvent> event = co_await rt::receive(from_worker);
    if (!event) co_return;
    // The wake comes after the send, so a woken view finds the event in its channel. A send that
    // fails ends the task.
    if (!to_view.send(std::move(*event))) co_return;
    wake.notify();
  }
}

ExplorerChannels start_explorer(const backend_ns::LaunchSettings& settings, rt::WakeHandle wake) {
  auto [request_tx, request_rx] = rt::unbounded_channel<ExplorerRequest>();
  auto [worker_tx, worker_rx] = rt::unbounded_channel<ExplorerEvent>();
  auto [view_tx, view_rx] = rt::unbounded_channel<ExplorerEvent>();
  rt::spawn(forward_events(std::move(worker_rx), std::move(view_tx), std::move(wake)));
  rt::spawn(run_worker(backend_ns::make_backend(settings, std::move(worker_tx)), std::move(request_rx)));
  return ExplorerChannels{std::move(request_tx), std::move(view_rx)};
}

}  // namespace kavro::apps::explorer
