/*
 * Performs one HTTP request as a coroutine and turns both ways it can fail, building the roots for
 * an https URL and the transfer itself, into a TransportCause.
 */
#include "services/client/transport.hpp"

#include "platform/http/async.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::services::client {
namespace {

bool is_https(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  if (url.size() < 6) return false;
  return platform::text::equals_ignoring_ascii_case(url.substr(0, 6), "https:");
}

}  // namespace

platform::runtime::Task<std::expected<platform::http::Response, TransportCause>> execute(
    const HttpClient& client, platform::http::Request request) {
  if (is_https(request.url)) {
    // A named callable: g++ 12 destroys a lambda temporary of a co_await operand twice.
    auto load = [ca = client.ca()] { return load_trusted_roots(ca); };
    auto roots = co_await platform::runtime::run_blocking(std::move(load));
    if (!roots) co_return std::unexpected(TransportCause{fmt::format("Could not configure TLS: {}", roots.error()), std::nullopt});
  }
  // client is used again after the first suspension, so the caller must keep it alive until the
  // task has finished.
  auto response = co_await platform::http::perform_async(client.library_client(), std::move(request));
  if (!response) co_return std::unexpected(transport_cause(response.error()));
  co_return std::move(*response);
}

}  // namespace kavro::services::client
