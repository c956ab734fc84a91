#pragma once
// Sending one request on an HttpClient from a task: the transfer runs on the blocking
// pool; a request to an https URL first makes sure the trusted roots are built, so a
// broken CA bundle reads as what it is rather than as a handshake failure.
#include <expected>

#include "platform/runtime/async.hpp"
#include "services/client/http_client.hpp"

namespace kavro::services::client {

platform::runtime::Task<std::expected<platform::http::Response, TransportCause>> execute(
    const HttpClient& client, platform::http::Request request);

}  // namespace kavro::services::client
