#pragma once
// Proxies come from the environment alone (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY, upper case before lower case), read each time a client is built; the HTTP
// library's own environment lookup is switched off so that these rules are the only ones.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include "platform/http.hpp"
#include "services/client/url.hpp"

namespace kavro::services::client {

// The upper-case variable when set, valid UTF-8 and not blank; else the lower-case one
// under the same rule; the value is returned untrimmed.
std::optional<std::string> read_proxy_variable(const char* upper, const char* lower);

// The proxies named by the environment (HTTP, HTTPS, ALL) with the exclusion text of
// NO_PROXY (else no_proxy), handed unchanged to the HTTP library. The first invalid
// value in the order HTTP, HTTPS, ALL fails with "Invalid HTTP_PROXY: builder error"
// (or HTTPS_PROXY, ALL_PROXY; the label names the upper-case variable whichever
// spelling was used).
std::expected<platform::http::Proxies, std::string> env_proxies();

// A proxy value as the HTTP library takes it: a URL with a proxy scheme; a value
// without one ("proxy:3128", "10.0.0.1:3128") is read as an http:// proxy.
std::expected<std::string, std::string> parse_proxy_url(std::string_view value);

}  // namespace kavro::services::client
