#pragma once
// perform() for tasks; the caller resumes on its own executor. Cancelling the
// task stops the transfer.
//
// On a current-thread runtime the transfer runs on the runtime's own event loop
// (one curl multi handle per client, platform/http/multi.hpp): a request costs
// no thread hop, and several tasks' requests move at once on the one thread.
// Elsewhere (a multi-threaded runtime's workers and main loop) it runs on the
// process's transfer thread the same way (platform/http/transfer_thread.hpp).
// Requests whose bodies are produced or consumed by callbacks that may block (on
// a file or a pipe, and so must not hold up a loop) run on the runtime's blocking
// pool, as do all when no transfer thread can be had. Every way gives the same
// answers and the same errors.
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::http {

runtime::Task<std::expected<Response, Error>> perform_async(Client client, Request request);

}  // namespace kavro::platform::http
