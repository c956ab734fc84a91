#pragma once
// The full-screen application's HTTP clients, and its connection.
// A backend client always sends "Authorization: Bearer {token}" (also with an empty
// token) and "User-Agent: kavro/1.0.1", connects within 10 s and times requests and
// reads out after the caller's number of seconds.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/live/manager.hpp"
#include "services/features.hpp"

namespace kavro::services::client {

inline constexpr std::string_view kBackendUserAgent = "kavro/1.0.1";

// Fails with "Invalid API token: failed to parse header value" for a token holding a
// control character other than tab, or with the proxy texts.
std::expected<HttpClient, std::string> build_api_client(std::string_view token, std::uint64_t timeout_seconds,
                                                        const config::CaBundleSetting& ca);

// The connection of the full-screen application; never fails (a client that cannot be
// built leaves its failure text in the live-events manager).
Connection client_for_profile(std::string_view api_root, std::string_view token, const config::CaBundleSetting& ca);

}  // namespace kavro::services::client
