#pragma once
// perform() for tasks; the caller resumes on its own executor. Cancelling the
// task stops the transfer.
//
// On a current-thread runtime the transfer runs on the runtime's own event loop
// (one curl multi handle per client, platform/http/multi.hpp): a request costs
// no thread hop, and several tasks' requests move at once on the one thread.
// Elsewhere, and for requests whose bodies are produced or consumed by callbacks
// (which may block on a file or a pipe, and so must not hold up the loop), it
// runs on the runtime's blocking pool. Both ways give the same answers and the
// same errors.
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::http {

runtime::Task<std::expected<Response, Error>> perform_async(Client client, Request request);

}  // namespace kavro::platform::http
