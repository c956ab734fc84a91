/*
 * Rewrites the API root into the compute WebSocket address, keeping host and port and replacing
 * scheme, path, query and fragment.
 */
#include "services/client/compute_endpoint.hpp"

#include "services/client/url.hpp"

namespace kavro::services::client {

std::expected<ComputeEndpoint, std::string> websocket_base_url(std::string_view api_root, std::string_view token,
                                                               const config::CaBundleSetting& ca, bool flag) {
  // Comes first, so a missing token is reported even when the root is malformed too.
  if (token.empty()) return std::unexpected("No authentication token found. Run kavro --init first.");
  auto url = parse_url(api_root);
  if (!url || !url->host || url->host->empty() ||
      !(url->scheme == "http" || url->scheme == "https" || url->scheme == "ws" || url->scheme == "wss")) {
    return std::unexpected("api_root must include an http:// or https:// scheme and host");
  }
  // https and wss give wss, http and ws give ws. A port 8443 survives, while a path /api and a
  // query x=1 give way to /ws-cu alone.
  const bool secure = url->scheme == "https" || url->scheme == "wss";
  // The explicit port stays; a default port of the old scheme is the new one's default too.
  url->scheme = secure ? "wss" : "ws";
  url->path = "/ws-cu";
  url->query.reset();
  url->fragment.reset();
  return ComputeEndpoint{to_string(*url), std::string(token), ca, flag};
}

}  // namespace kavro::services::client
