#pragma once
// Where a compute session connects: the service's compute WebSocket beside the API.
#include <expected>
#include <string>
#include <string_view>

#include "services/config/profile.hpp"

namespace kavro::services::client {

struct ComputeEndpoint {
  std::string url;  // ws(s)://host[:port]/ws-cu
  std::string token;
  config::CaBundleSetting ca_bundle;
  bool flag = false;  // passed through from the caller (the full-screen callers pass false)

  bool operator==(const ComputeEndpoint&) const = default;
};

// Fails with "No authentication token found. Run kavro --init first." for an empty
// token, and "api_root must include an http:// or https:// scheme and host" for a
// root that is not an http(s) or ws(s) URL with a host.
std::expected<ComputeEndpoint, std::string> websocket_base_url(std::string_view api_root, std::string_view token,
                                                               const config::CaBundleSetting& ca, bool flag);

}  // namespace kavro::services::client
