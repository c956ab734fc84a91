/*
 * Works out which proxy, if any, a request goes through. env_proxies reads the variables,
 * normalises each value with parse_proxy_url and attaches the same exclusion text to each result;
 * proxy_for then walks that list for a target and asks no_proxy_matches about its host. One
 * invalid proxy value fails the whole list, while an exclusion entry that cannot be read as an
 * address or network merely fails to match an address.
 */
#include "cli/client/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/unicode.hpp"

namespace kavro::cli::client {
namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto start = s.find_first_not_of(ws);
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(ws);
  return s.substr(start, end - start + 1);
}

// Unset and invalid UTF-8 both give nothing, but a variable set to the empty text gives an empty
// string; the NO_PROXY lookup depends on that difference.
std::optional<std::string> read_unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !platform::unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// The bytes are in network order, highest first, as prefix_equal needs; an IPv4 address uses the
// first four.
struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool prefix_equal(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// One entry as an address or network; nothing when it is a domain.
std::optional<bool> ip_entry_matches(std::string_view entry, const IpAddress& host) {
  auto slash = entry.find('/');
  auto address = parse_ip(entry.substr(0, slash));
  if (!address) return std::nullopt;
  unsigned bits = address->family == AF_INET ? 32 : 128;
  if (slash != std::string_view::npos) {
    auto prefix = entry.substr(slash + 1);
    // At most three digits keeps the number small enough for atoi; the range test follows, so
    // "/33" on an IPv4 address is turned down.
    if (prefix.empty() || prefix.size() > 3 ||
        !std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    unsigned n = static_cast<unsigned>(std::atoi(std::string(prefix).c_str()));
    if (n > bits) return std::nullopt;
    bits = n;
  }
  // The family is compared first, so IPv4 bytes are not measured against the start of an IPv6
  // address.
  return address->family == host.family && prefix_equal(*address, host, bits);
}

// Compares exactly, so both sides must already be in lower case, as no_proxy_matches makes them.
bool domain_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (entry == host) return true;
  if (entry.starts_with('.') && entry.substr(1) == host) return true;
  if (host.size() > entry.size() && host.ends_with(entry)) {
    if (entry.starts_with('.')) return true;
    // The character before the suffix must be a dot: "example.com" covers "api.example.com" but
    // not "badexample.com". The host being longer than the entry keeps this index in range.
    return host[host.size() - entry.size() - 1] == '.';
  }
  return false;
}

}  // namespace

std::optional<std::string> read_proxy_variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = read_unicode_variable(name);
    if (value && !trim(*value).empty()) return value;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> parse_proxy_url(std::string_view value) {
  auto usable = [](const std::expected<Url, std::string>& url) {
    return url && is_proxy_scheme(url->scheme) && url->host && !url->host->empty();
  };
  auto first = parse_url(value);
  if (usable(first)) return to_string(*first);
  const bool no_scheme = !first && first.error() == "relative URL without a base";
  // "proxy:3128" reads as the scheme "proxy" with no host; a URL with a host and
  // another scheme ("ftp://proxy") is refused as it stands.
  const bool host_read_as_scheme = first && (!first->host || first->host->empty());
  if (no_scheme || host_read_as_scheme) {
    auto second = parse_url(fmt::format("http://{}", trim(value)));
    if (usable(second)) return to_string(*second);
  }
  return std::unexpected("builder error");
}

std::expected<std::vector<EnvProxy>, std::string> env_proxies() {
  // Unlike the proxy variables, a blank NO_PROXY still counts as set: it hides no_proxy and
  // excludes nothing.
  std::optional<std::string> no_proxy = read_unicode_variable("NO_PROXY");
  if (!no_proxy) no_proxy = read_unicode_variable("no_proxy");

  auto all = read_proxy_variable("ALL_PROXY", "all_proxy");
  auto https = read_proxy_variable("HTTPS_PROXY", "https_proxy");
  auto http = read_proxy_variable("HTTP_PROXY", "http_proxy");

  struct Entry {
    ProxyKind kind;
    const char* label;
    const std::optional<std::string>& value;
  };
  // The order matters because proxy_for takes the first one that applies: the proxies for a single
  // scheme must come before the general one.
  const Entry entries[] = {{ProxyKind::Http, "HTTP_PROXY", http},
                           {ProxyKind::Https, "HTTPS_PROXY", https},
                           {ProxyKind::All, "ALL_PROXY", all}};
  std::vector<EnvProxy> proxies;
  for (const auto& entry : entries) {
    if (!entry.value) continue;
    auto url = parse_proxy_url(*entry.value);
    if (!url) return std::unexpected(fmt::format("Invalid {}: {}", entry.label, url.error()));
    proxies.push_back(EnvProxy{entry.kind, *url, no_proxy});
  }
  return proxies;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  std::string lowered_host;
  for (char c : host) lowered_host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view name = lowered_host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  const auto host_ip = parse_ip(name);

  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    auto comma = no_proxy.find(',', start);
    auto raw = trim(no_proxy.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Going past the end stops the loop after the last entry. For "a,b" start runs 0, 2, 4, and 4
    // exceeds the size of 3.
    start = comma == std::string_view::npos ? no_proxy.size() + 1 : comma + 1;
    if (raw.empty()) continue;
    std::string entry;
    for (char c : raw) entry += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry == "*") return true;
    if (host_ip) {
      if (auto hit = ip_entry_matches(entry, *host_ip); hit && *hit) return true;
    } else if (!parse_ip(entry.substr(0, entry.find('/')))) {
      if (domain_matches(entry, name)) return true;
    }
  }
  return false;
}

std::optional<std::string> proxy_for(const std::vector<EnvProxy>& proxies, const Url& target) {
  for (const auto& proxy : proxies) {
    const bool applies = proxy.kind == ProxyKind::All || (proxy.kind == ProxyKind::Http && target.scheme == "http") ||
                         (proxy.kind == ProxyKind::Https && target.scheme == "https");
    if (!applies) continue;
    // An excluded proxy is passed over and the search goes on. Entries from env_proxies share one
    // exclusion text, so there an excluded host ends up with a direct connection.
    if (proxy.no_proxy && no_proxy_matches(*proxy.no_proxy, bare_host(target))) continue;
    return proxy.url;
  }
  return std::nullopt;
}

}  // namespace kavro::cli::client
