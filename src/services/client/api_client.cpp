/*
 * Turns a resolved profile into a ready client and builds the requests sent through it. Creation
 * checks the header values, the CA bundle, the proxies and the GraphQL endpoint in that order and
 * returns the first failure, so a client exists only when all of them passed. Requests carry a URL
 * that does not parse along as an error instead of failing at once. Copies of a client share the
 * user name and the endpoint_printed flag through shared pointers.
 */
#include "services/client/api_client.hpp"

#include <cstdio>

#include "services/service.hpp"
#include "services/client.hpp"
#include "services/client/json_text.hpp"
#include "services/client/url.hpp"
#include "platform/os.hpp"

namespace kavro::services::client {
namespace {

constexpr std::string_view kHeaderReason = "failed to parse header value";

// Rounds up, so a limit is never shortened: 1,500,000 ns becomes 2 ms and 1 ns becomes 1 ms, where
// a plain cast would give 0. Zero and negative durations also become 1 ms.
std::chrono::milliseconds whole_milliseconds(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return ms.count() < 1 ? std::chrono::milliseconds(1) : ms;
}

ApiRequest make_request(std::string_view method, std::string url_text) {
  ApiRequest request;
  request.http.method = std::string(method);
  auto url = parse_url(url_text);
  // A parsed URL is stored in its rewritten form. One that fails keeps its original text, and
  // url_error marks the request as unsendable.
  if (url) {
    request.http.url = to_string(*url);
  } else {
    request.http.url = std::move(url_text);
    request.url_error = fmt::format("builder error: {}", url.error());
  }
  return request;
}

}  // namespace

std::string cli_user_agent() { return fmt::format("KavroCli/{} Rust ({}/{})", kVersion, platform::os::kOsName, platform::os::kArchName); }

std::optional<std::string> UsernameCell::get() const {
  std::lock_guard guard(lock_);
  return value_;
}

// The test and the store happen under one lock, so threads that race all get the same name back.
// After set("ann"), set("bob") returns "ann". The result is a copy, made before the lock is
// released.
std::string UsernameCell::set(std::string name) {
  std::lock_guard guard(lock_);
  if (!value_) value_ = std::move(name);
  return *value_;
}

ApiRequest& ApiRequest::header(std::string name, std::string value) {
  http.headers.set(std::move(name), std::move(value));
  return *this;
}

ApiRequest& ApiRequest::body(std::string bytes, std::string content_type) {
  http.body = std::move(bytes);
  http.content_type = std::move(content_type);
  return *this;
}

ApiRequest& ApiRequest::json(const nlohmann::ordered_json& value) { return body(compact_json(value), "application/json"); }

ApiRequest& ApiRequest::timeout(std::chrono::milliseconds limit) {
  http.timeout = limit;
  return *this;
}

std::expected<ApiClient, ApiFailure> ApiClient::create(const config::Profile& profile, bool debug,
                                                       std::uint64_t connect_timeout_seconds,
                                                       std::chrono::nanoseconds request_timeout) {
  auto failure = [](std::string message) { return std::unexpected(ApiFailure{std::move(message), std::nullopt, 0}); };

  ClientSettings settings;
  settings.options.user_agent = cli_user_agent();
  if (!valid_header_value(settings.options.user_agent)) return failure(fmt::format("Invalid user agent: {}", kHeaderReason));

  // An empty token counts as none: no Authorization header is set and has_token stays false.
  const bool has_token = profile.token && !profile.token->empty();
  if (has_token) {
    std::string value = fmt::format("Bearer {}", *profile.token);
    if (!valid_header_value(value)) return failure(fmt::format("Invalid API token: {}", kHeaderReason));
    settings.options.default_headers.set("Authorization", std::move(value), /*sensitive=*/true);
  }

  if (auto roots = prepare_trusted_roots(profile.ca_bundle); !roots) {
    return failure(fmt::format("Could not configure TLS: {}", roots.error()));
  }
  settings.ca = profile.ca_bundle;
  // The largest number of seconds that still fits once counted in milliseconds, 9223372036854775
  // with a 64-bit count. A larger request is lowered to it, as multiplying by 1000 would overflow.
  constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  settings.options.connect_timeout =
      std::chrono::seconds(static_cast<std::int64_t>(std::min(connect_timeout_seconds, kMaxSeconds)));
  settings.options.timeout = whole_milliseconds(request_timeout);
  // settings is moved from here, so every option must be set above this line.
  auto with_proxies = configure_env_proxies(std::move(settings));
  if (!with_proxies) return failure(with_proxies.error());

  std::string base_url = profile.api_root;
  if (!base_url.ends_with('/')) base_url += '/';
  auto graphql_url = services::graphql_base(base_url);
  if (!graphql_url) return failure(graphql_url.error());

  auto username = std::make_shared<UsernameCell>();
  // A name stored here is final, because later calls of set do not replace it. Without one the
  // cell starts empty.
  if (profile.token_from_config && profile.username && !profile.username->empty()) username->set(*profile.username);

  // The values follow the member order of ApiClient. debug and has_token are both bool, so
  // swapping them would compile unnoticed. The cache path is derived from api_root as the profile
  // gives it, without the slash added above.
  return ApiClient{
      HttpClient(std::move(*with_proxies)),
      std::move(base_url),
      std::move(*graphql_url),
      profile.ca_bundle,
      feature_cache::record_path(profile.api_root, profile.token.value_or(""), profile.ca_bundle),
      std::move(username),
      std::make_shared<std::atomic<bool>>(false),
      debug,
      has_token,
  };
}

ApiRequest ApiClient::request(std::string_view method, std::string_view path) const {
  return make_request(method, base_url + std::string(path));
}

ApiRequest ApiClient::request_url(std::string_view method, std::string_view url) const {
  return make_request(method, std::string(url));
}

void ApiClient::log_request(std::string_view method, std::string_view path) const {
  if (!debug) return;
  // Goes through request so that the printed URL has the same form as the one sent.
  print_stdout(fmt::format("{}: {}\n", method, request(method, path).http.url));
}

// With status 0, to_string and failure_text show this message unchanged, without an HTTP status.
ApiFailure transport_error_text(const ApiClient& client, std::string_view context, const TransportCause& cause) {
  const std::string host = find_tls_error(client.base_url);
  if (auto advice = explain_tls_error(client.ca_bundle, host, cause)) {
    return ApiFailure{fmt::format("{}: {}", context, *advice), std::nullopt, 0};
  }
  return ApiFailure{fmt::format("{}: {}", context, cause.text), std::nullopt, 0};
}

void print_stdout(std::string_view text) {
  // A failure is kept by the platform layer; the command's end reports it.
  (void)platform::os::write_stdout_after_stdio(text);
}

}  // namespace kavro::services::client
