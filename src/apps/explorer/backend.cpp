#include "apps/explorer/backend.hpp"

#include "common/log.hpp"
#include "apps/explorer/worker/tree.hpp"
#include "platform/runtime/select.hpp"

namespace kavro::apps::explorer {

namespace rt = platform::runtime;
namespace backend_ns = worker::backend;

rt::Task<void> run_worker(backend_ns::ExplorerBackend backend, rt::UnboundedReceiver<ExplorerRequest> requests) {
  if (auto loaded = backend_ns::load_initial_config(backend); !loaded) {
    common::log::error(backend_ns::kExplorerTarget, "Explorer worker stopped: {}", loaded.error());
    co_return;
  }
  auto started = co_await backend_ns::initialize(backend, backend.session_profile);
  if (!started) {
    common::log::error(backend_ns::kExplorerTarget, "Explorer worker stopped: {}", started.error());
    co_return;
  }
  rt::Select<ExplorerRequest> loop(requests);
  while (true) {
    auto ready = co_await loop.next();
    std::optional<ExplorerRequest>& request = ready.request;
    if (!request) co_return;
    if (backend.debug && common::log::enabled(common::log::Level::Debug, backend_ns::kBackendTarget)) {
      common::log::debug(backend_ns::kBackendTarget, "tree={}", worker::tree::write_json(*request->snapshot.tree));
    }
    co_await backend_ns::handle_request(std::move(*request), backend);
  }
}

rt::Task<void> forward_events(rt::UnboundedReceiver<ExplorerEvent> from_worker, rt::UnboundedSender<ExplorerEvent> to_view,
                              rt::WakeHandle wake) {
  while (true) {
    std::optional<ExplorerEvent> event = co_await rt::receive(from_worker);
    if (!event) co_return;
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
