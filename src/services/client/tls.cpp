/*
 * Gathers the root certificates that TLS connections trust, and turns TLS failures into text a
 * user can act on. load_trusted_roots looks in a process-wide cache and on a miss calls
 * build_roots, which collects the platform's certificates, falls back to built-in ones and then
 * adds the user's bundle. On the failure side, certificate_problem sorts OpenSSL's codes into the
 * kinds for which explain_tls_error words its advice. describe_connect_error wraps that advice for
 * a WebSocket connect and decides whether the failure is permanent.
 */
#include "services/client/tls.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/crypto.hpp"
#include "services/client/url.hpp"

namespace kavro::services::client {
namespace {

namespace fs = std::filesystem;
namespace roots = platform::tls_roots;

// No real bundle comes near this; a device or a runaway file must not be read forever.
constexpr std::uintmax_t kBundleLimit = 64ull * 1024 * 1024;

// Holds the inputs that select which files build_roots reads, so another bundle path or
// SSL_CERT_FILE gets its own entry. File contents are not part of it: a bundle edited in place
// after a successful load keeps giving the cached roots.
struct CacheKey {
  std::optional<fs::path> bundle;
  std::optional<std::string> cert_file;
  std::optional<std::string> cert_dir;
  bool operator==(const CacheKey&) const = default;
};

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The whole file, or the system's reason.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno != 0 ? errno : ENOENT));
  std::string content;
  char buffer[8192];
  // The last read usually falls short and fails, yet gcount still tells how much arrived, so the
  // second condition keeps that tail. A file of 10000 bytes comes in as 8192 and then 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so a source that never ends is dropped at most one buffer past the
    // limit.
    if (content.size() > kBundleLimit) return std::unexpected("file is larger than 64 MiB");
  }
  if (in.bad()) return std::unexpected(os_error_text(errno != 0 ? errno : EIO));
  return content;
}

// Certificates of a PEM file that the platform supplies; what cannot be read is skipped.
void collect_file(const fs::path& path, std::vector<std::string>& out) {
  errno = 0;
  std::error_code ec;
  // The test follows symbolic links, so linked certificates in a directory count, while devices,
  // pipes and subdirectories are passed over.
  if (!fs::is_regular_file(path, ec)) return;
  auto text = read_file(path);
  if (!text) return;
  // A broken section only loses that file's later certificates.
  std::size_t start = 0;
  const std::string& t = *text;
  // Each round takes the text through the line of the next END marker, or to the end of the text
  // when there is none. Certificates are thus parsed one slice at a time, and a slice that fails
  // to parse is dropped while the loop goes on with the next.
  while (start < t.size()) {
    auto end = t.find("-----END", start);
    std::size_t stop = end == std::string::npos ? t.size() : t.find('\n', end);
    if (stop == std::string::npos) stop = t.size();
    auto certs = roots::pem_certificates(std::string_view(t).substr(start, stop - start));
    if (certs) {
      for (auto& der : *certs) out.push_back(std::move(der));
    }
    start = stop + 1;
  }
}

void collect_dir(const std::string& dirs, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // After the last entry start is set past the size, which ends the loop. In "/a::/b" the empty
    // middle entry is skipped, not taken as the current directory.
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    if (dir.empty()) continue;
    std::error_code ec;
    std::vector<fs::path> files;
    // A directory that cannot be opened sets ec and adds nothing; if listing fails midway, the
    // files found so far are still read.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    // Directory order is unspecified, so sorting keeps the order in which certificates are added
    // the same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) collect_file(file, out);
  }
}

// This machine's roots for server authentication: OpenSSL's default bundle, else the
// first bundle found where distributions keep theirs, else the default directory.
std::vector<std::string> platform_roots() {
  std::vector<std::string> out;
  const auto defaults = roots::default_locations();
  std::vector<std::string> candidates;
  if (!defaults.file.empty()) candidates.push_back(defaults.file);
  for (const char* known : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                            "/etc/ssl/ca-bundle.pem", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                            "/etc/ssl/cert.pem"}) {
    candidates.emplace_back(known);
  }
  // Bundles are not merged: the first file that yields a certificate ends the search, and one that
  // is missing or yields none lets the next be tried.
  for (const auto& file : candidates) {
    collect_file(file, out);
    if (!out.empty()) return out;
  }
  if (!defaults.dir.empty()) collect_dir(defaults.dir, out);
  return out;
}

// Lenient with the platform's certificates and strict with the user's bundle. Platform files that
// cannot be read are skipped, but a named bundle that is unreadable, malformed, empty or wholly
// unusable fails the build, so the user learns of it here and not from a later handshake.
std::expected<TrustedRoots, std::string> build_roots(const CacheKey& key, const CaBundleSetting& ca) {
  std::vector<std::string> platform;
  // Either variable alone replaces the platform search: with only SSL_CERT_DIR set, no default
  // bundle is read.
  if (key.cert_file || key.cert_dir) {
    if (key.cert_file) collect_file(*key.cert_file, platform);
    if (key.cert_dir) collect_dir(*key.cert_dir, platform);
  } else {
    platform = platform_roots();
  }

  auto builder = roots::StoreBuilder::create();
  if (!builder) return std::unexpected(builder.error());
  for (const auto& der : platform) builder->add_der(der);
  // Also covers an SSL_CERT_FILE that could not be read. This has to stand before the bundle is
  // added, or the user's own certificates could count here and keep the built-in roots out.
  if (builder->added() == 0) {
    for (auto encoded : roots::builtin_roots_base64()) {
      if (auto der = platform::crypto::base64_decode(encoded)) builder->add_der(*der);
    }
  }

  if (key.bundle) {
    const std::string shown = key.bundle->string();
    auto text = read_file(*key.bundle);
    if (!text) {
      return std::unexpected(fmt::format("Could not read the certificate bundle `{}` from {}: {}", shown,
                                         ca_source_label(ca.source), text.error()));
    }
    auto certs = roots::pem_certificates(*text);
    if (!certs) return std::unexpected(fmt::format("Could not parse the certificate bundle `{}`: {}", shown, certs.error()));
    if (certs->empty()) return std::unexpected(fmt::format("The certificate bundle `{}` contains no PEM certificates", shown));
    std::size_t usable = 0;
    for (const auto& der : *certs) usable += builder->add_der(der) ? 1 : 0;
    // One accepted certificate is enough: a bundle of three with two rejected still loads.
    if (usable == 0) {
      return std::unexpected(
          fmt::format("None of the {} certificates in `{}` are usable trust anchors", certs->size(), shown));
    }
  }

  // finish uses up the builder, so every certificate has to be added before this point.
  auto store = std::move(*builder).finish();
  return TrustedRoots{TlsClientConfig{store, {"http/1.1"}}, TlsClientConfig{store, {}}};
}

std::string validity_or_name_advice(CertificateProblem problem, std::string_view host) {
  switch (problem) {
    case CertificateProblem::Validity:
      return fmt::format(
          "the certificate for {} is outside its validity period. Renew the server certificate, or check this "
          "machine's clock",
          host);
    case CertificateProblem::Revoked:
      return fmt::format(
          "the certificate for {} has been revoked. It has to be reissued; trusting another authority will not help",
          host);
    case CertificateProblem::NameMismatch:
      return fmt::format(
          "the certificate is signed by a trusted authority but is not valid for {}. Check the API root host, or "
          "reissue the certificate with {} as a subject alternative name",
          host, host);
    // Other leaves the text empty because its advice depends on the bundle setting, which
    // explain_tls_error handles itself.
    case CertificateProblem::Other:
      break;
  }
  return {};
}

}  // namespace

std::string_view ca_source_label(CaBundleSource source) {
  switch (source) {
    case CaBundleSource::Platform: return "the platform trust store";
    case CaBundleSource::CommandLine: return "--ca-bundle";
    case CaBundleSource::ConfigKey: return "the config file's `ca_bundle`";
    case CaBundleSource::Environment: return "KAVRO_CA_BUNDLE";
  }
  return "the platform trust store";
}

std::expected<TrustedRoots, std::string> load_trusted_roots(const CaBundleSetting& ca) {
  static std::mutex lock;
  static std::vector<std::pair<CacheKey, TrustedRoots>> cache;

  // The environment is read on each call, so a change to it takes effect at the next one.
  // ca.source is left out of the key because it only words failures, and those are not cached.
  CacheKey key{ca.path, env_value("SSL_CERT_FILE"), env_value("SSL_CERT_DIR")};
  // Held during the build as well as the lookup, so a slow read of one bundle also holds up
  // callers with a different key.
  std::lock_guard guard(lock);
  for (const auto& [k, v] : cache) {
    if (k == key) return v;
  }
  auto built = build_roots(key, ca);
  if (!built) return std::unexpected(built.error());
  cache.emplace_back(std::move(key), *built);
  return built;
}

std::expected<TlsClientConfig, std::string> tls_client_config(const CaBundleSetting& ca) {
  auto roots = load_trusted_roots(ca);
  if (!roots) return std::unexpected(roots.error());
  return roots->http;
}

CertificateProblem certificate_problem(long verify_result) {
  switch (verify_result) {
    case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return CertificateProblem::Validity;
    case 23:  // X509_V_ERR_CERT_REVOKED
      return CertificateProblem::Revoked;
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
    case 64:  // X509_V_ERR_IP_ADDRESS_MISMATCH
      return CertificateProblem::NameMismatch;
    // Whatever is not listed, an unknown issuer among them, leads to the advice about trusted
    // authorities.
    default:
      return CertificateProblem::Other;
  }
}

std::string find_tls_error(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return "the Kavro API";
  return *parsed->host;
}

// Nothing is returned without a TLS cause, which lets the caller fall back to its own text. A
// handshake failure that is not about the certificate gets no advice, only the library's text; a
// certificate failure gets that text followed by advice.
std::optional<std::string> explain_tls_error(const CaBundleSetting& ca, std::string_view host_label,
                                             const TransportCause& cause) {
  if (!cause.tls) return std::nullopt;
  const TlsFailure& tls = *cause.tls;
  if (!tls.certificate) return fmt::format("TLS handshake with {} failed: {}", host_label, tls.text);
  std::string advice;
  if (*tls.certificate != CertificateProblem::Other) {
    advice = validity_or_name_advice(*tls.certificate, host_label);
  } else {
    // A user who already set a bundle is told that it lacks the signing authority, and where the
    // setting came from, instead of being told to set one.
    if (ca.path) {
      advice = fmt::format("`{}` (from {}) does not contain an authority that signed the certificate for {}",
                           ca.path->string(), ca_source_label(ca.source), host_label);
    } else {
      advice = fmt::format(
          "the certificate for {} was not signed by an authority in the platform trust store. Trust the signing CA "
          "with --ca-bundle <pem>, the profile's `ca_bundle` key, or KAVRO_CA_BUNDLE",
          host_label);
    }
    if (ca.ignore_ssl_warn) {
      advice +=
          ". The profile still sets `ignore_ssl_warn`, which Kavro no longer honours: point `ca_bundle` at the "
          "signing authority instead of disabling verification";
    }
  }
  return fmt::format("{}: {}", tls.text, advice);
}

ConnectErrorDescription describe_connect_error(std::string_view label, const CaBundleSetting& ca,
                                               std::string_view url, const ConnectFailure& failure) {
  const std::string host = find_tls_error(url);
  // Asked before the switch on kind, so a failure that carries a TLS cause is permanent even when
  // its kind is Io.
  if (auto advice = explain_tls_error(ca, host, TransportCause{failure.text, failure.tls})) {
    return {true, fmt::format("{} connection failed: {}", label, *advice)};
  }
  using Kind = ConnectFailure::Kind;
  bool permanent = true;
  switch (failure.kind) {
    case Kind::ConnectionClosed:
    case Kind::AlreadyClosed:
    case Kind::Io:
      permanent = false;
      break;
    case Kind::HttpStatus:
      // 429 and 503 are not permanent; 401, 404 and a status left at 0 are.
      permanent = !(failure.http_status == 429 || (failure.http_status >= 500 && failure.http_status <= 599));
      break;
    default:
      permanent = true;
      break;
  }
  return {permanent, fmt::format("{} connection failed: {}", label, failure.text)};
}

}  // namespace kavro::services::client
