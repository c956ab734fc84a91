#pragma once
// The system report printed before a --debug run: platform, proxies (never their
// credentials), host, API host and address, TLS trust and the configuration file.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/argv.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::info {

inline constexpr std::string_view kProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                                       "http_proxy", "https_proxy", "all_proxy", "no_proxy"};

inline constexpr std::string_view kConfigured = "<configured>";

// What the report shows for a proxy variable's value: "<configured>" for no_proxy in any
// case, for a value that is no URL and for a URL that carries a user name or password;
// otherwise the URL with the path "/" and no query or fragment.
std::string proxy_setting(std::string_view name, std::string_view value);

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// (name, shown text) of every proxy variable that is set and valid UTF-8, sorted by name.
std::vector<std::pair<std::string, std::string>> proxy_settings(const EnvReader& read_env);

// {"NAME": "shown", ...} with quotes, backslashes and control characters escaped; "{}".
std::string proxy_map_text(const std::vector<std::pair<std::string, std::string>>& entries);

// "platform trust store", or "... plus {path} (from {source})".
std::string tls_trust_text(const services::config::CaBundleSetting& ca);

// The first IPv4 address of the host in dotted-decimal form, or "unavailable (gaierror: ...)".
std::string ipv4_address_text(const std::string& host);

// The folder and file lines (with their empty lines) for a configuration file path.
std::string config_path_lines(const std::filesystem::path& config_path);

// The text a value gets inside the proxy map's quotes.
std::string escape_debug(std::string_view text);

// Prints the report on standard output, resolving the profile on the way (a bare --token
// is left out of the resolution); the resolved profile, or the error that ended the report.
std::expected<services::config::Profile, std::string> print_diagnostics(const argv::RawCliArgs& args);

}  // namespace kavro::cli::info
