#pragma once
// Every TLS connection verifies the server against one set of trusted roots: the
// platform's (or SSL_CERT_FILE / SSL_CERT_DIR), plus the user's CA bundle, which adds
// to them and never replaces them. Verification is never switched off. A failed
// handshake is turned into advice the user can act on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls_roots.hpp"
#include "services/config/profile.hpp"

namespace kavro::services::client {

using config::CaBundleSetting;
using config::CaBundleSource;

// "the platform trust store", "--ca-bundle", "the config file's `ca_bundle`", "KAVRO_CA_BUNDLE".
std::string_view ca_source_label(CaBundleSource source);

// One TLS client configuration: the shared root store and the ALPN protocols offered.
struct TlsClientConfig {
  platform::tls_roots::RootStore roots;
  std::vector<std::string> alpn;  // {"http/1.1"} for HTTP clients, empty for WebSockets
};

struct TrustedRoots {
  TlsClientConfig http;   // ALPN "http/1.1"
  TlsClientConfig plain;  // no ALPN
};

// The roots for this setting, built once per (bundle path, SSL_CERT_FILE,
// SSL_CERT_DIR) and kept for the life of the process; a failure is not kept, so a
// corrected bundle is picked up by the next connection. Concurrent first callers wait
// for one build.
std::expected<TrustedRoots, std::string> load_trusted_roots(const CaBundleSetting& ca);

// The HTTP configuration of load_trusted_roots.
std::expected<TlsClientConfig, std::string> tls_client_config(const CaBundleSetting& ca);

// What went wrong in a TLS handshake, as the transport reports it.
enum class CertificateProblem {
  Validity,      // expired or not yet valid
  Revoked,
  NameMismatch,  // not valid for the host name or address
  Other,         // unknown issuer, self-signed, bad signature, wrong purpose, …
};

struct TlsFailure {
  std::string text;  // the TLS library's own text ("certificate has expired")
  std::optional<CertificateProblem> certificate;  // absent: not about the server's certificate
};

// A transport failure: its own text, and the TLS failure when one lies in its causes.
struct TransportCause {
  std::string text;
  std::optional<TlsFailure> tls;
};

// The kind of an OpenSSL certificate verification result (X509_V_ERR_*).
CertificateProblem certificate_problem(long verify_result);

// The host of a URL as written in it, or "the Kavro API".
std::string find_tls_error(std::string_view url);

// Advice for a TLS failure among the causes, or nothing.
std::optional<std::string> explain_tls_error(const CaBundleSetting& ca, std::string_view host_label,
                                             const TransportCause& cause);

// A failed WebSocket connect, as the WebSocket layer reports it.
struct ConnectFailure {
  enum class Kind {
    ConnectionClosed,
    AlreadyClosed,
    Io,
    Tls,
    Protocol,
    Capacity,
    Url,
    Utf8,
    HttpStatus,  // the server refused the upgrade with `http_status`
    HttpFormat,
    AttackAttempt,
    WriteBufferFull,
  };
  Kind kind = Kind::Io;
  std::string text;
  std::uint16_t http_status = 0;
  std::optional<TlsFailure> tls;
};

struct ConnectErrorDescription {
  bool permanent = true;
  std::string text;
};

// "{label} connection failed: {advice or failure}"; TLS advice is permanent, and so is
// everything but a closed connection, an I/O error, 429 and 5xx.
ConnectErrorDescription describe_connect_error(std::string_view label, const CaBundleSetting& ca,
                                               std::string_view url, const ConnectFailure& failure);

}  // namespace kavro::services::client
