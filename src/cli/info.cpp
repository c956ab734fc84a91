/*
 * Builds the diagnostics report in stages and writes each one as soon as its facts are known, so
 * an error return leaves the earlier stages already printed. print_diagnostics drives it: the
 * platform and proxy part comes first, then the profile is resolved, and the API host, its
 * address, the TLS trust and the configuration paths follow from that profile. The text helpers
 * print nothing themselves; the output stream is chosen once from the arguments and holds for the
 * whole report.
 */
#include "cli/info.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/debug_text.hpp"
#include "cli/argv/os_text.hpp"
#include "services/client.hpp"
#include "cli/auth/credentials.hpp"
#include "services/client/url.hpp"
#include "common/env_snapshot.hpp"
#include "platform/os.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::info {
namespace {

// The switch has no default: Platform and a value outside the enumeration both reach the final
// return.
std::string_view source_text(services::config::CaBundleSource source) {
  switch (source) {
    case services::config::CaBundleSource::CommandLine: return "--ca-bundle";
    case services::config::CaBundleSource::ConfigKey: return "the config file's `ca_bundle`";
    case services::config::CaBundleSource::Environment: return "KAVRO_CA_BUNDLE";
    case services::config::CaBundleSource::Platform: break;
  }
  return "the platform trust store";
}

struct PathFacts {
  bool readable = false;  // the metadata can be read
  // Judged on the target of a symbolic link, because stat follows links.
  bool regular = false;
  bool writeable = false;  // readable and not marked read-only
};

// All facts stay false when stat fails, as for a missing path. Writeable looks at the mode bits
// alone, not at whether this user may write: 0644 & 0222 leaves 0200, so true; 0444 & 0222 leaves
// 0, so false.
PathFacts facts_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // Read-only means no write permission bit at all, as file managers show it.
  return PathFacts{true, S_ISREG(info.st_mode), (info.st_mode & 0222) != 0};
}

// The event stream keeps standard output for its events alone (their JSON lines are read
// by programs): there the report goes to standard error.
void print(std::string_view text, bool to_stderr) {
  if (to_stderr) {
    // Text still buffered for standard output goes out first, so the direct write to standard
    // error does not overtake it.
    std::fflush(stdout);
    (void)platform::os::write_all(STDERR_FILENO, text);
    return;
  }
  // A failure is kept by the platform layer; the command's end reports it.
  (void)platform::os::write_stdout_after_stdio(text);
}

}  // namespace

std::string escape_debug(std::string_view text) { return common::escape_debug(text); }

std::string proxy_setting(std::string_view name, std::string_view value) {
  // A no_proxy value is a list of hosts rather than a URL, so it is not parsed.
  if (platform::text::equals_ignoring_ascii_case(name, "no_proxy")) return std::string(kConfigured);
  auto url = services::client::parse_url(value);
  // A value that does not parse is hidden whole, since a password inside it could not be located
  // and cut out.
  if (!url || !url->username.empty() || !url->password.empty()) return std::string(kConfigured);
  url->path = "/";
  url->query.reset();
  url->fragment.reset();
  return services::client::to_string(*url);
}

std::vector<std::pair<std::string, std::string>> proxy_settings(const EnvReader& read_env) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::string_view name : kProxyVariables) {
    auto value = read_env(name);
    if (!value || !argv::is_utf8(*value)) continue;
    entries.emplace_back(std::string(name), proxy_setting(name, *value));
  }
  // The order is by byte value, so upper-case names come first and the underscore sorts between
  // the two cases: HTTPS_PROXY precedes HTTP_PROXY, but http_proxy precedes https_proxy.
  std::ranges::sort(entries, {}, &std::pair<std::string, std::string>::first);
  return entries;
}

std::string proxy_map_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\": \"{}\"", escape_debug(entries[i].first), escape_debug(entries[i].second));
  }
  out += "}";
  return out;
}

std::string tls_trust_text(const services::config::CaBundleSetting& ca) {
  if (!ca.path) return "platform trust store";
  return fmt::format("platform trust store plus {} (from {})", ca.path->string(), source_text(ca.source));
}

std::string ipv4_address_text(const std::string& host) {
  addrinfo hints{};
  // Both address families are asked for and IPv4 is picked out below, so a host with IPv6
  // addresses alone gets the "no IPv4 address" text instead of a resolver error.
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "0", &hints, &found);
  if (rc != 0) return fmt::format("unavailable (gaierror: {})", ::gai_strerror(rc));
  std::string address;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      address = text;
      // Leaves the loop instead of returning, because the list still has to be freed.
      break;
    }
  }
  ::freeaddrinfo(found);
  if (address.empty()) return fmt::format("unavailable (gaierror: no IPv4 address found for {})", host);
  return address;
}

std::string config_path_lines(const std::filesystem::path& config_path) {
  std::filesystem::path folder = config_path.parent_path();
  // A bare file name has an empty parent path, which stat would reject; the current folder is
  // meant.
  if (folder.empty()) folder = ".";
  const PathFacts dir = facts_of(folder);
  const PathFacts file = facts_of(config_path);
  return fmt::format(
      "Current config folder: {}\nFolder exists: {}\nFolder is writeable: {}\n\n"
      "Current config path:  {}\nFile exists: {}\nFile is writeable: {}\n\n",
      folder.string(), dir.readable, dir.writeable, config_path.string(), file.readable && file.regular,
      file.writeable);
}

std::expected<services::config::Profile, std::string> print_diagnostics(const argv::RawCliArgs& args) {
  const bool to_stderr = !args.events.empty();
  // The qualified name is needed: inside this initializer a plain `print` would mean the lambda
  // itself.
  const auto print = [to_stderr](std::string_view text) { ::kavro::cli::info::print(text, to_stderr); };
  const auto entries = proxy_settings([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  print(fmt::format("System information\n\nPlatform: {} {}\nC++ CLI: {}\n\nProxy settings: {}\nHostname: {}\n",
                    platform::os::kOsName, platform::os::kArchName, services::client::kVersion, proxy_map_text(entries), platform::os::hostname()));

  services::config::ProfileRequest request = auth::profile_request_from_options(args);
  // A bare --token would be refused by the resolution; the command decides about it later.
  if (std::holds_alternative<services::config::BareToken>(request.token)) request.token = std::monostate{};
  auto profile = services::config::resolve_profile(request, common::EnvSnapshot::capture());
  if (!profile) return std::unexpected(std::move(profile.error()));

  auto url = services::client::parse_url(profile->api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root for diagnostics: {}", url.error()));
  if (!url->host || url->host->empty()) {
    return std::unexpected(std::string("Invalid API root for diagnostics: URL has no hostname"));
  }
  // Printed apart from the next lines, so the host is already visible while the name lookup
  // blocks.
  print(fmt::format("API host: {}\n", *url->host));
  print(fmt::format("API IP  : {}\nTLS trust: {}\n\n{}", ipv4_address_text(services::client::bare_host(*url)),
                    tls_trust_text(profile->ca_bundle), config_path_lines(profile->config_path)));
  return profile;
}

}  // namespace kavro::cli::info
