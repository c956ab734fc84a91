#include "services/client/http_client.hpp"

#include "platform/tls_roots.hpp"

namespace kavro::services::client {
namespace {

namespace http = platform::http;

// Puts the profile's trusted roots into each new TLS connection. The roots are built
// (once per process and key) by the first connection that needs them.
std::shared_ptr<const http::SslContextHook> trust_hook(const config::CaBundleSetting& ca) {
  return std::make_shared<const http::SslContextHook>([ca](void* ssl_ctx) -> std::expected<void, std::string> {
    auto roots = load_trusted_roots(ca);
    if (!roots) return std::unexpected(fmt::format("Could not configure TLS: {}", roots.error()));
    if (!platform::tls_roots::install(ssl_ctx, roots->http.roots)) {
      return std::unexpected("Could not configure TLS: libssl is not available");
    }
    return {};
  });
}

bool mentions_host_name(std::string_view message) {
  return message.find("subject name") != std::string_view::npos ||
         message.find("host name") != std::string_view::npos || message.find("hostname") != std::string_view::npos;
}

}  // namespace

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

HttpClient::HttpClient(ClientSettings settings) : client_([&] {
    settings.options.ssl_context_hook = trust_hook(settings.ca);
    settings.options.ca_file.reset();
    settings.options.ca_path.reset();
    // The library's defaults, which every client of the program keeps: follow up to
    // ten redirects, credentials only on the first request's origin.
    settings.options.follow_redirects = true;
    settings.options.max_redirects = 10;
    if (!settings.options.max_body_bytes) settings.options.max_body_bytes = kMaxBodyBytes;
    return http::Client(std::move(settings.options));
  }()),
  ca_(settings.ca) {}

std::expected<void, std::string> prepare_trusted_roots(const config::CaBundleSetting& ca) {
  if (!ca.path) return {};
  auto roots = tls_client_config(ca);
  if (!roots) return std::unexpected(std::move(roots.error()));
  return {};
}

std::expected<ClientSettings, std::string> configure_env_proxies(ClientSettings settings) {
  settings.options.proxies = {};
  auto proxies = env_proxies();
  if (!proxies) return std::unexpected(proxies.error());
  settings.options.proxies = std::move(*proxies);
  return settings;
}

std::expected<ClientSettings, std::string> configure_builder(std::uint64_t timeout_seconds,
                                                             const config::CaBundleSetting& ca) {
  ClientSettings settings;
  settings.options.connect_timeout = std::chrono::seconds(10);
  // A number of seconds beyond what milliseconds hold means "practically never".
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
  const auto limited = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_seconds, kLimit)));
  settings.options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limited);
  settings.options.read_timeout = settings.options.timeout;
  if (auto roots = prepare_trusted_roots(ca); !roots) return std::unexpected(std::move(roots.error()));
  settings.ca = ca;
  return configure_env_proxies(std::move(settings));
}

TransportCause transport_cause(const http::Error& error) {
  TransportCause cause{error.message, std::nullopt};
  if (error.kind != http::ErrorKind::tls && !error.in_tls_handshake) return cause;
  if (error.message.starts_with("Could not configure TLS")) return cause;
  TlsFailure tls{error.tls_error.empty() ? error.message : error.tls_error, std::nullopt};
  // Only a refused server certificate is about the certificate; a handshake that was
  // reset, alerted, answered in plain HTTP or left waiting never got that far.
  if (error.curl_code == 60 /* CURLE_PEER_FAILED_VERIFICATION */) {
    if (mentions_host_name(error.message)) {
      // libcurl checks the host name itself, after OpenSSL accepted the chain; its own
      // text says more than the verification result it leaves behind.
      tls = TlsFailure{error.message, CertificateProblem::NameMismatch};
    } else {
      tls.certificate = error.tls_verify_result != 0 ? certificate_problem(error.tls_verify_result)
                                                     : CertificateProblem::Other;
    }
  }
  cause.tls = std::move(tls);
  return cause;
}

}  // namespace kavro::services::client
