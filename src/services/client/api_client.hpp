#pragma once
// The command line's connection to the service, built once per run (or per completion
// lookup, or per session check) from the resolved profile: the HTTP client with its
// user agent and bearer token, the base URL every REST path is appended to, and the
// GraphQL endpoint. The send operations are in services/client/send.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/client/api_failure.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"
#include "services/feature_cache.hpp"

namespace kavro::services::client {

// "KavroCli/1.0.1 Rust (linux/x86_64)": the operating system and processor of this build.
std::string cli_user_agent();

// The signed-in user's name: empty until set, set at most once; copies of a client share it.
class UsernameCell {
 public:
  std::optional<std::string> get() const;
  // Stores the name unless one is stored already; the stored name either way.
  std::string set(std::string name);

 private:
  mutable std::mutex lock_;
  std::optional<std::string> value_;
};

// A request built on a client's base URL, to which the caller adds headers and a body.
struct ApiRequest {
  platform::http::Request http;
  std::optional<std::string> url_error;  // a URL that does not parse, reported by the send
  // An answer from another origin than the one asked (a redirect left it, so the
  // credentials stayed behind) is refused whatever its status (see foreign_origin_refusal).
  bool first_origin_only = false;

  ApiRequest& header(std::string name, std::string value);
  // The body with its content type ("text/plain", "application/json", ...).
  ApiRequest& body(std::string bytes, std::string content_type);
  ApiRequest& json(const nlohmann::ordered_json& value);  // application/json
  // Replaces the client's request time-out for this request.
  ApiRequest& timeout(std::chrono::milliseconds limit);
};

struct ApiClient {
  HttpClient http;
  std::string base_url;     // the profile's api_root, ending in "/"
  std::string graphql_url;  // kavro::services::graphql_base of base_url
  config::CaBundleSetting ca_bundle;  // for the TLS advice of transport failures
  feature_cache::FeatureCacheHandle feature_cache;
  std::shared_ptr<UsernameCell> username;
  std::shared_ptr<std::atomic<bool>> endpoint_printed;
  bool debug = false;
  bool has_token = false;  // a bearer token is sent

  // The client for a profile; fails with "Invalid API token: …" for a token holding a
  // control character other than tab, with the proxy texts for an invalid proxy
  // variable, with "Could not configure TLS: …" for a CA bundle that cannot be read or
  // holds no usable certificate (checked here whatever the scheme), and with "Invalid
  // API root: …" when no GraphQL endpoint can be derived.
  static std::expected<ApiClient, ApiFailure> create(const config::Profile& profile, bool debug,
                                                     std::uint64_t connect_timeout_seconds,
                                                     std::chrono::nanoseconds request_timeout);

  // A request for base_url followed directly by `path` ("whoami"; "/x" gives "//x").
  ApiRequest request(std::string_view method, std::string_view path) const;
  // A request for a full URL (the GraphQL endpoint, the OAuth endpoints).
  ApiRequest request_url(std::string_view method, std::string_view url) const;
  // With debug set, "{method}: {url}\n" on standard output.
  void log_request(std::string_view method, std::string_view path) const;
};

// The failure of a transfer: "{context}: {TLS advice}" when a TLS failure caused it,
// else "{context}: {cause}"; status 0, no body.
ApiFailure transport_error_text(const ApiClient& client, std::string_view context, const TransportCause& cause);

// Standard output for diagnostics, flushed at once so that they precede what follows.
void print_stdout(std::string_view text);

}  // namespace kavro::services::client
