#pragma once
// A small URL parser for the few URL rules of the client: API roots, endpoints derived
// from them, proxy values and host labels. It follows the WHATWG rules for the special
// schemes (http, https, ws, wss, ftp, file) closely enough that roots users type
// (upper-case hosts, default ports, backslashes, dot segments) come out the way browsers
// and the service see them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::services::client {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;   // serialised form: lower case, IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when not given or equal to the default
  std::string path;  // "/…" for hierarchical URLs, the opaque rest for cannot-be-a-base
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool cannot_be_a_base = false;        // "mailto:x", "localhost:3128"
};

// Errors are the parser's reasons: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid international domain name", "invalid domain character".
std::expected<Url, std::string> parse_url(std::string_view text);

std::string to_string(const Url& url);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);
// The port in use: the explicit one, else the scheme's default.
std::optional<std::uint16_t> effective_port(const Url& url);
// The host without IPv6 brackets, as a resolver or a NO_PROXY list sees it.
std::string bare_host(const Url& url);

}  // namespace kavro::services::client
