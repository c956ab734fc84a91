/*
 * Serves both ends of opening a WebSocket: beforehand it screens header values and picks the root
 * store that fits the URL, and after a failure it turns the socket layer's error into a
 * ConnectFailure. The functions share no state.
 */
#include "services/client/ws_connect.hpp"

#include <algorithm>
#include <utility>

#include "platform/ws.hpp"

namespace kavro::services::client {

namespace ws = platform::ws;

bool valid_credential(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the 0x20 test
    // without this cast. An empty value passes.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::expected<platform::tls_roots::RootStore, std::string> websocket_roots(std::string_view url,
                                                                          const CaBundleSetting& ca) {
  // A URL that does not parse keeps the roots' own failure first: the connection refuses
  // the URL afterwards.
  if (auto target = ws::parse_url(url); target && !target->tls) return platform::tls_roots::RootStore{};
  // Runs on the calling thread, whereas execute hands the same load to the blocking pool.
  auto roots = load_trusted_roots(ca);
  if (!roots) return std::unexpected(std::move(roots.error()));
  return std::move(roots->plain.roots);
}

ConnectFailure connect_failure(const ws::Error& error) {
  using Kind = ConnectFailure::Kind;
  ConnectFailure failure;
  failure.text = error.text;
  failure.http_status = error.http_status;
  // Timeouts and proxy failures are folded into Io; only the copied text still tells them apart.
  switch (error.kind) {
    case ws::ErrorKind::connection_closed: failure.kind = Kind::ConnectionClosed; break;
    case ws::ErrorKind::already_closed: failure.kind = Kind::AlreadyClosed; break;
    case ws::ErrorKind::io:
    case ws::ErrorKind::timeout:
    case ws::ErrorKind::proxy: failure.kind = Kind::Io; break;
    case ws::ErrorKind::tls: failure.kind = Kind::Tls; break;
    case ws::ErrorKind::protocol: failure.kind = Kind::Protocol; break;
    case ws::ErrorKind::url: failure.kind = Kind::Url; break;
    case ws::ErrorKind::http_status: failure.kind = Kind::HttpStatus; break;
    case ws::ErrorKind::http_format: failure.kind = Kind::HttpFormat; break;
    case ws::ErrorKind::capacity: failure.kind = Kind::Capacity; break;
  }
  if (error.kind == ws::ErrorKind::tls) {
    TlsFailure tls;
    tls.text = error.text;
    // Without a verify result the failure carries its text but no certificate problem.
    if (error.verify_result) tls.certificate = certificate_problem(*error.verify_result);
    failure.tls = std::move(tls);
  }
  return failure;
}

}  // namespace kavro::services::client
