#pragma once
// Proxies come from the environment alone (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and
// NO_PROXY, upper case before lower case), read each time a client is built; the HTTP
// library's own environment lookup is switched off so that these rules are the only ones.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/client/url.hpp"

namespace kavro::cli::client {

enum class ProxyKind { Http, Https, All };

struct EnvProxy {
  ProxyKind kind = ProxyKind::All;
  std::string url;                      // normalised proxy URL ("http://proxy:3128/")
  std::optional<std::string> no_proxy;  // the exclusion text, unchanged
};

// The upper-case variable when set, valid UTF-8 and not blank; else the lower-case one
// under the same rule; the value is returned untrimmed.
std::optional<std::string> read_proxy_variable(const char* upper, const char* lower);

// The proxies named by the environment, in the order HTTP, HTTPS, ALL; the first
// invalid value fails with "Invalid HTTP_PROXY: builder error" (or HTTPS_PROXY,
// ALL_PROXY; the label names the upper-case variable whichever spelling was used).
std::expected<std::vector<EnvProxy>, std::string> env_proxies();

// A proxy value as the HTTP library takes it: a URL with a proxy scheme; a value
// without one ("proxy:3128", "10.0.0.1:3128") is read as an http:// proxy.
std::expected<std::string, std::string> parse_proxy_url(std::string_view value);

// Whether the exclusion list names `host` (a host name, an IPv4 address or an IPv6
// address with or without brackets): comma-separated entries of domains (matching
// the domain and its subdomains, with or without a leading "."), IP addresses, IP
// networks in CIDR form, or "*" for everything. An empty list excludes nothing.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// The proxy URL for a request to `target`, or nothing for a direct connection: the
// first proxy whose kind applies to the target's scheme and whose exclusion list does
// not name the target's host.
std::optional<std::string> proxy_for(const std::vector<EnvProxy>& proxies, const Url& target);

}  // namespace kavro::cli::client
