#pragma once
// perform() for tasks: the transfer runs on the blocking pool and the caller
// resumes on its own executor. Cancelling the task stops the transfer.
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::platform::http {

runtime::Task<std::expected<Response, Error>> perform_async(Client client, Request request);

}  // namespace kavro::platform::http
