/*
 * Builds an HTTP client that carries the bearer token, and the connection record that holds one.
 * client_for_profile runs build_api_client with 20 seconds and stores either the client or the
 * failure text in the same metric_client member, so a bad token comes to light only when that
 * member is used.
 */
#include "services/client/backend.hpp"

namespace kavro::services::client {

std::expected<HttpClient, std::string> build_api_client(std::string_view token, std::uint64_t timeout_seconds,
                                                        const config::CaBundleSetting& ca) {
  std::string authorization = fmt::format("Bearer {}", token);
  // Checked before the bundle and the proxies are read, so for a token with a newline this text
  // wins over theirs.
  if (!valid_header_value(authorization)) return std::unexpected("Invalid API token: failed to parse header value");
  auto settings = configure_builder(timeout_seconds, ca);
  if (!settings) return std::unexpected(settings.error());
  settings->options.default_headers.set("Authorization", std::move(authorization), /*sensitive=*/true);
  settings->options.user_agent = std::string(kBackendUserAgent);
  return HttpClient(std::move(*settings));
}

Connection client_for_profile(std::string_view api_root, std::string_view token, const config::CaBundleSetting& ca) {
  auto live = std::make_shared<live::LiveManager>();
  live->api_root = std::string(api_root);
  live->token = std::string(token);
  live->tls_settings = ca;
  if (auto client = build_api_client(token, 20, ca)) {
    live->metric_client = std::move(*client);
  } else {
    live->metric_client = std::move(client.error());
  }
  return Connection{std::string(api_root), std::string(token), ca, features::FeatureFlags{}, std::move(live)};
}

}  // namespace kavro::services::client
