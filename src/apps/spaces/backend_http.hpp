#pragma once
// What the spaces backend's modules share for talking to the service: one request shape
// and the status rule; the text of a system error number for the local side. Internal to
// apps/spaces.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "apps/spaces/backend.hpp"
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/tls.hpp"

namespace kavro::apps::spaces::backend::detail {

inline bool ok_status(int status) { return status >= 200 && status <= 299; }

inline std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

platform::http::Request request(std::string method, std::string url, std::string_view accept);

using Sent = std::expected<platform::http::Response, services::client::TransportCause>;
platform::runtime::Task<Sent> send(const HttpClient& client, platform::http::Request request);

// Sends and applies the usual rule: a transport failure is "{send_prefix}: {cause}", a
// status outside 2xx the shared check's text for `subject`; the body is not read.
Fetch<void> send_checked(const HttpClient& client, platform::http::Request request, std::string_view send_prefix,
                         std::string_view subject);

}  // namespace kavro::apps::spaces::backend::detail
