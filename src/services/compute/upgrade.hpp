#pragma once
// The upgrade request of every compute connection attempt, and the errors of a refused or
// failed upgrade, including the two refusals after which the attempt may be repeated.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/client/compute_endpoint.hpp"
#include "services/client/tls.hpp"
#include "services/compute/error.hpp"

namespace kavro::services::compute {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The endpoint taken apart for the WebSocket client, and the three headers added to the
// standard handshake (Authorization, Sec-WebSocket-Protocol, User-Agent, in this order).
struct UpgradeRequest {
  std::string url;
  bool tls = false;  // wss
  std::string host;  // as a resolver sees it (IPv6 without brackets)
  std::uint16_t port = 0;
  std::string target;  // path, never a query
  HeaderList headers;
};

std::expected<UpgradeRequest, ComputeError> upgrade_request(std::string_view url, std::string_view token);

// A failed connect: the WebSocket layer's failure, and the headers of the response when
// the server refused the upgrade with an HTTP status.
struct UpgradeRefusal {
  client::ConnectFailure failure;
  HeaderList headers;
};

ComputeError upgrade_failure(const client::ComputeEndpoint& endpoint, const UpgradeRefusal& refusal);

// The delay of the first "retry-after" header (case-insensitive name): whole seconds, or
// the time until an HTTP-date (zero for one not ahead of `now`).
std::optional<std::chrono::nanoseconds> parse_retry_after(
    const HeaderList& headers, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kavro::services::compute
