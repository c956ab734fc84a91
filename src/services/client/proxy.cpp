/*
 * Builds the HTTP library's proxy settings from environment variables. env_proxies reads each pair
 * of names, passes a value it finds through parse_proxy_url and stores the resulting URL in the
 * matching slot, or gives up at the first value that cannot be used. A pair that is unset or blank
 * leaves its slot empty, which is not an error.
 */
#include "services/client/proxy.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace kavro::services::client {
namespace {

std::optional<std::string> read_unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !platform::text::is_valid_utf8(value)) return std::nullopt;
  // Copied at once, because getenv points into the environment and a later change to it may
  // invalidate the pointer.
  return std::string(value);
}

bool is_proxy_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

}  // namespace

std::optional<std::string> read_proxy_variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto value = read_unicode_variable(name);
    if (value && !platform::text::trim(*value).empty()) return value;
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
    auto second = parse_url(fmt::format("http://{}", platform::text::trim(value)));
    if (usable(second)) return to_string(*second);
  }
  return std::unexpected("builder error");
}

std::expected<platform::http::Proxies, std::string> env_proxies() {
  platform::http::Proxies proxies;
  // No blank check is made here, unlike for the proxy variables: a NO_PROXY that is set but empty
  // still counts and hides no_proxy.
  proxies.no_proxy = read_unicode_variable("NO_PROXY");
  if (!proxies.no_proxy) proxies.no_proxy = read_unicode_variable("no_proxy");

  auto all = read_proxy_variable("ALL_PROXY", "all_proxy");
  auto https = read_proxy_variable("HTTPS_PROXY", "https_proxy");
  auto http = read_proxy_variable("HTTP_PROXY", "http_proxy");

  // Holds references to the locals above and to the slots of proxies, so writing to target fills
  // the returned struct directly.
  struct Entry {
    const char* label;
    const std::optional<std::string>& value;
    std::optional<std::string>& target;
  };
  const Entry entries[] = {{"HTTP_PROXY", http, proxies.http},
                           {"HTTPS_PROXY", https, proxies.https},
                           {"ALL_PROXY", all, proxies.all}};
  for (const auto& entry : entries) {
    if (!entry.value) continue;
    auto url = parse_proxy_url(*entry.value);
    if (!url) return std::unexpected(fmt::format("Invalid {}: {}", entry.label, url.error()));
    entry.target = *url;
  }
  return proxies;
}

}  // namespace kavro::services::client
