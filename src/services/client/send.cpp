/*
 * Sends API requests and sorts what comes back into answers and failures. The send operations all
 * go through exchange, which reports a bad URL or a transport failure and refuses certain answers
 * from another origin; each then adds its own rule about the status. The text functions build on
 * send, while fetch_bytes calls exchange itself to keep the headers and the raw body.
 * signed_in_username builds on fetch_text and shares the client's username cell.
 */
#include "services/client/send.hpp"

#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/error_text.hpp"
#include "services/client/transport.hpp"
#include "platform/http/redirect.hpp"
#include "platform/text.hpp"

namespace kavro::services::client {
namespace {

std::uint16_t status_of(const platform::http::Response& response) {
  // An out-of-range status becomes 0 instead of wrapping in the cast, where 65937 would turn into
  // 401.
  return response.status < 0 || response.status > 65535 ? 0 : static_cast<std::uint16_t>(response.status);
}

// The request and the context are held by value, so they live in the coroutine frame across the
// wait. client is only a reference and has to outlive the task.
platform::runtime::Task<std::expected<platform::http::Response, ApiFailure>> exchange(const ApiClient& client,
                                                                                     ApiRequest request,
                                                                                     std::string context) {
  // A URL that could not be built is worded like a transport failure and ends the call before
  // anything is sent.
  if (request.url_error) {
    co_return std::unexpected(transport_error_text(client, context, TransportCause{*request.url_error, std::nullopt}));
  }
  // Copied before request.http is moved away, because the origin check compares it with the
  // address that answered.
  const std::string asked = request.http.url;
  const bool first_origin_only = request.first_origin_only;
  auto response = co_await execute(client.http, std::move(request.http));
  if (!response) co_return std::unexpected(transport_error_text(client, context, response.error()));
  if (auto refused = foreign_origin_refusal(asked, *response, first_origin_only)) {
    co_return std::unexpected(std::move(*refused));
  }
  co_return std::move(*response);
}

}  // namespace

// Compares the origin that was asked with the one that answered. Without any_status only a 401 is
// examined, since another origin's 401 would otherwise read as a verdict on the user's own token.
// When the effective URL is empty or either address does not parse, there is nothing to compare
// and no refusal.
std::optional<ApiFailure> foreign_origin_refusal(std::string_view request_url, const platform::http::Response& response,
                                                 bool any_status) {
  if ((response.status != 401 && !any_status) || response.effective_url.empty()) return std::nullopt;
  namespace redirect = platform::http::redirect;
  auto asked = redirect::parse_target(request_url);
  auto reached = redirect::parse_target(response.effective_url);
  if (!asked || !reached || redirect::same_origin(*asked, *reached)) return std::nullopt;
  std::string origin = fmt::format("{}://{}", reached->scheme, reached->host);
  const long default_port = reached->scheme == "https" ? 443 : 80;
  if (reached->port != default_port) origin += fmt::format(":{}", reached->port);
  return ApiFailure{fmt::format("The service redirected the request to another origin ({}), so the credentials "
                                "were not sent, and that origin answered HTTP {}",
                                redirect::printable(origin), services::status_text(status_of(response))),
                    std::string(), status_of(response)};
}

ApiTask<TextResponse> send(const ApiClient& client, ApiRequest request, std::string_view context) {
  auto response = co_await exchange(client, std::move(request), std::string(context));
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return TextResponse{status_of(*response), platform::text::utf8_lossy(std::move(response->body))};
}

ApiTask<TextResponse> send_checked(const ApiClient& client, ApiRequest request, std::string_view context) {
  auto answer = co_await send(client, std::move(request), context);
  // The failure already carries its final text, so it is passed on as it is.
  if (!answer) co_return answer;
  if (auto refused = check_status(answer->status, answer->body); !refused) co_return std::unexpected(refused.error());
  co_return answer;
}

ApiTask<TextResponse> send_authenticated(const ApiClient& client, ApiRequest request, std::string_view context) {
  auto answer = co_await send(client, std::move(request), context);
  if (!answer) co_return answer;
  if (auto hint = unauthorized_hint(answer->status, answer->body)) co_return std::unexpected(std::move(*hint));
  co_return answer;
}

ApiTask<BytesResponse> fetch_bytes(const ApiClient& client, ApiRequest request, std::string_view context) {
  auto response = co_await exchange(client, std::move(request), std::string(context));
  if (!response) co_return std::unexpected(std::move(response.error()));
  const std::uint16_t status = status_of(*response);
  // Only a refused token is read as text: a large body is never copied for nothing.
  if (status == 401) {
    // The body is not moved into the decoder, because it is still needed below when no hint comes
    // back.
    if (auto hint = unauthorized_hint(status, platform::text::utf8_lossy(response->body))) co_return std::unexpected(std::move(*hint));
  }
  // Reaching this point does not mean success: a 404 or 500 is returned with its bytes too, so the
  // caller has to look at the status.
  co_return BytesResponse{status, std::move(response->headers), std::move(response->body),
                         std::move(response->effective_url), response->utf8_valid};
}

ApiTask<TextResponse> fetch_text(const ApiClient& client, ApiRequest request, std::string_view context) {
  auto answer = co_await send(client, std::move(request), context);
  if (!answer) co_return answer;
  if (answer->status >= 400) co_return std::unexpected(api_error_text(answer->status, answer->body));
  co_return answer;
}

ApiTask<std::string> signed_in_username(const ApiClient& client, std::string_view context) {
  // A known name saves the request. Calls that overlap while the cell is empty each ask the
  // service, and each returns what set hands back rather than its own text.
  if (auto known = client.username->get()) co_return *known;
  auto answer = co_await fetch_text(client, client.request("GET", "whoami"), context);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return client.username->set(std::string(platform::text::trim(answer->body)));
}

}  // namespace kavro::services::client
