#pragma once
// The explorer's two tasks on the main runtime: the worker, which handles the
// view's requests one at a time, and the forwarder, which passes the worker's
// events on to the view and wakes it once per event.
//
// The window (the explorer view) holds the request sender and the view event
// receiver: it sends ExplorerRequest {its shared state, one ExplorerOp} and
// drains ExplorerEvents on its tick (StateChanged replaces its shared state;
// RequestLog, Reveal, TreeLoaded, SignInError/SignInCleared, Profiles,
// ConfirmationRequired, Timestamps and SessionReady update the rest; EditText
// and EditFile ask the shell to run the editor and answer on the reply).
#include "apps/explorer/worker/backend.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::explorer {

using worker::ExplorerEvent;
using worker::ExplorerRequest;

// Loads the configuration, initialises, then serves requests until the
// request channel closes; a start-up failure logs "Explorer worker stopped: {}".
platform::runtime::Task<void> run_worker(worker::backend::ExplorerBackend backend,
                                         platform::runtime::UnboundedReceiver<ExplorerRequest> requests);

platform::runtime::Task<void> forward_events(platform::runtime::UnboundedReceiver<ExplorerEvent> from_worker,
                                             platform::runtime::UnboundedSender<ExplorerEvent> to_view,
                                             platform::runtime::WakeHandle wake);

// The three channels and the two tasks of one explorer window, spawned on the
// calling thread's runtime.
struct ExplorerChannels {
  platform::runtime::UnboundedSender<ExplorerRequest> requests;
  platform::runtime::UnboundedReceiver<ExplorerEvent> events;
};
ExplorerChannels start_explorer(const worker::backend::LaunchSettings& settings, platform::runtime::WakeHandle wake);

}  // namespace kavro::apps::explorer
