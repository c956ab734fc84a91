#pragma once
// The HTTP client every part of the program talks to the service with: default headers
// (a sensitive value never reaches a log or an error text), connect, request and read
// time-outs, the trusted roots of the profile's CA bundle and the proxies named by the
// environment. Copies share one connection pool. Only HTTP/1.1 is offered. The trusted
// roots are loaded by the first request to an https URL, never before.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "services/client/proxy.hpp"
#include "services/client/tls.hpp"
#include "services/config/profile.hpp"

namespace kavro::services::client {

// Whether `value` may stand in a header: no byte 0-8, 10-31 or 127 (a tab is allowed).
bool valid_header_value(std::string_view value);

// What a client is built from ("the client settings"): the library's options (time-outs,
// proxies, default headers) and the CA bundle whose roots its TLS connections trust.
struct ClientSettings {
  platform::http::ClientOptions options;
  config::CaBundleSetting ca;
};

// Largest body read into memory; a larger answer is a transport failure.
inline constexpr std::size_t kMaxBodyBytes = 256u * 1024 * 1024;

// A shareable handle; copies share the connection pool.
class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);

  const platform::http::Client& library_client() const { return client_; }
  const config::CaBundleSetting& ca() const { return ca_; }
  const platform::http::ClientOptions& options() const { return client_.options(); }

 private:
  platform::http::Client client_;
  config::CaBundleSetting ca_;
};

// The settings of a backend client: connect time-out 10 s, request and read time-outs
// of `timeout_seconds`, the trusted roots of `ca` and the environment's proxies; no
// headers yet. Fails with the texts of the CA bundle, then with the proxy texts.
std::expected<ClientSettings, std::string> configure_builder(std::uint64_t timeout_seconds,
                                                             const config::CaBundleSetting& ca);

// Builds the trusted roots of `ca` now when it names a bundle, so that a missing,
// unreadable or empty bundle fails the client's build (with the texts of
// load_trusted_roots) whatever the API root's scheme. Without a bundle the roots wait
// for the first TLS connection: the platform's store has nothing to fail on, and a
// run over plain HTTP never loads the TLS library.
std::expected<void, std::string> prepare_trusted_roots(const config::CaBundleSetting& ca);

// Removes any proxy from the settings and adds those the environment names.
std::expected<ClientSettings, std::string> configure_env_proxies(ClientSettings settings);

// The cause of a failed transfer, with the TLS failure when the handshake failed.
TransportCause transport_cause(const platform::http::Error& error);

}  // namespace kavro::services::client
