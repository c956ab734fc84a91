#pragma once
// What the two live WebSocket connections (the event stream and the live-events
// manager) share when they open: the credential check and the failure they report.
#include <expected>
#include <string>
#include <string_view>

#include "services/client/tls.hpp"

namespace kavro::platform::ws {
struct Error;
}

namespace kavro::services::client {

// A header value the service would take: no control byte but tab.
bool valid_credential(std::string_view value);

// The roots a WebSocket to `url` verifies its server against: the profile's trusted roots
// (built once per process, as for HTTP) for wss://, and none for ws://, which makes no TLS
// connection and so never loads the trust store.
std::expected<platform::tls_roots::RootStore, std::string> websocket_roots(std::string_view url,
                                                                          const CaBundleSetting& ca);

// A WebSocket connect failure in the terms the connect-error texts are written in.
ConnectFailure connect_failure(const platform::ws::Error& error);

}  // namespace kavro::services::client
