/*
 * Builds OpenSSL certificate stores from DER certificates and attaches them to TLS contexts,
 * calling OpenSSL through function pointers looked up at run time. Functions that need the library
 * first call openssl(), which resolves the symbols once and records whether each library is
 * usable. The usual path splits PEM text with pem_certificates, feeds the DER results to a
 * StoreBuilder, and turns that into a RootStore which install hands to an SSL_CTX. PEM splitting
 * itself needs no OpenSSL.
 */
#include "platform/tls_roots.hpp"

#include <mutex>

#include "platform/crypto.hpp"
#include "platform/dynlib.hpp"

namespace kavro::platform::tls_roots {
namespace {

// The few libcrypto/libssl entry points the root store needs, resolved once.
struct OpenSsl {
  // OpenSSL's own types appear as void*. The libcrypto pointers may be called only while
  // crypto_error is empty, and SSL_CTX_set1_cert_store only when ssl_ok is true.
  void* (*d2i_X509)(void**, const unsigned char**, long) = nullptr;
  void (*X509_free)(void*) = nullptr;
  void* (*X509_STORE_new)() = nullptr;
  void (*X509_STORE_free)(void*) = nullptr;
  int (*X509_STORE_add_cert)(void*, void*) = nullptr;
  const char* (*X509_verify_cert_error_string)(long) = nullptr;
  const char* (*X509_get_default_cert_file)() = nullptr;
  const char* (*X509_get_default_cert_dir)() = nullptr;
  void (*SSL_CTX_set1_cert_store)(void*, void*) = nullptr;
  std::string crypto_error;  // why libcrypto is unusable; empty when it is fine
  bool ssl_ok = false;
};

// On failure the target stays as it was and only the first error text is kept.
template <class F>
bool resolve(dynlib::Library library, const char* name, F& target, std::string& error) {
  auto found = dynlib::symbol(library, name);
  if (!found) {
    if (error.empty()) error = found.error();
    return false;
  }
  target = reinterpret_cast<F>(*found);
  return true;
}

// The outcome is final for the process: a failed lookup is remembered and not retried. call_once
// makes concurrent first callers wait until the table is filled.
const OpenSsl& openssl() {
  static OpenSsl api;
  static std::once_flag once;
  std::call_once(once, [] {
    using dynlib::Library;
    std::string error;
    // The && chain stops at the first missing symbol, so the later pointers stay null and the
    // error names that one.
    const bool ok = resolve(Library::crypto, "d2i_X509", api.d2i_X509, error) &&
                    resolve(Library::crypto, "X509_free", api.X509_free, error) &&
                    resolve(Library::crypto, "X509_STORE_new", api.X509_STORE_new, error) &&
                    resolve(Library::crypto, "X509_STORE_free", api.X509_STORE_free, error) &&
                    resolve(Library::crypto, "X509_STORE_add_cert", api.X509_STORE_add_cert, error) &&
                    resolve(Library::crypto, "X509_verify_cert_error_string", api.X509_verify_cert_error_string, error) &&
                    resolve(Library::crypto, "X509_get_default_cert_file", api.X509_get_default_cert_file, error) &&
                    resolve(Library::crypto, "X509_get_default_cert_dir", api.X509_get_default_cert_dir, error);
    if (!ok) {
      api.crypto_error = error;
      return;
    }
    std::string ssl_error;
    // A failure here leaves libcrypto usable: stores can still be built and error texts read, but
    // install returns false.
    api.ssl_ok = resolve(Library::ssl, "SSL_CTX_set1_cert_store", api.SSL_CTX_set1_cert_store, ssl_error);
  });
  return api;
}

// The match is exact, so "CERTIFICATE REQUEST" does not count as a certificate.
bool is_certificate_label(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

// Dropping the carriage return lets files with CRLF line ends match the exact END comparison.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

// Works line by line with one piece of state, the open section's label. An error discards the
// certificates found so far, while text without any section gives an empty list rather than an
// error.
std::expected<std::vector<std::string>, std::string> pem_certificates(std::string_view text) {
  std::vector<std::string> certificates;
  std::optional<std::string> label;  // inside a section
  std::string body;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = trim_line(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!label) {
      if (line.starts_with("-----BEGIN ")) {
        if (!line.ends_with("-----") || line.size() < 16) {
          return std::unexpected(fmt::format("illegal section start: {}", line));
        }
        // Cuts the 11-character prefix and the 5 closing dashes: "-----BEGIN CERTIFICATE-----" has
        // 27 characters, which leaves 11 for the label.
        label = std::string(line.substr(11, line.size() - 16));
        body.clear();
      }
      continue;
    }
    if (line.starts_with("-----END ")) {
      const std::string expected = fmt::format("-----END {}-----", *label);
      if (line != expected) return std::unexpected(fmt::format("section end \"{}\" missing", expected));
      // Other sections are also collected and must end properly, but their contents are dropped
      // undecoded.
      if (is_certificate_label(*label)) {
        auto der = crypto::base64_decode(body);
        if (!der) return std::unexpected("base64 decode error");
        certificates.push_back(std::move(*der));
      }
      label.reset();
      continue;
    }
    // Headers of encrypted sections ("Proc-Type: …") never occur in certificates.
    if (line.find(':') != std::string_view::npos) continue;
    body.append(line);
  }
  // The text ended inside a section, so it is treated as truncated.
  if (label) return std::unexpected(fmt::format("section end \"-----END {}-----\" missing", *label));
  return certificates;
}

std::expected<StoreBuilder, std::string> StoreBuilder::create() {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return std::unexpected(api.crypto_error);
  void* store = api.X509_STORE_new();
  if (store == nullptr) return std::unexpected("could not create a certificate store");
  StoreBuilder builder;
  // The deleter holds its own copy of the free function, so the store is released with the last
  // handle, whether builder or RootStore.
  builder.store_ = std::shared_ptr<void>(store, [free = api.X509_STORE_free](void* s) { free(s); });
  return builder;
}

bool StoreBuilder::add_der(std::string_view der) {
  const auto& api = openssl();
  if (!store_ || der.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances the pointer it is given, hence the local p. It stops after the certificate,
  // so the extra trust data in a "TRUSTED CERTIFICATE" section is left unread.
  void* cert = api.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return false;
  // The store takes its own reference; a duplicate is accepted silently by OpenSSL 3.
  const bool added = api.X509_STORE_add_cert(store_.get(), cert) == 1;
  // Drops our reference whether or not the store accepted the certificate.
  api.X509_free(cert);
  if (added) ++added_;
  return added;
}

// Callable only on an rvalue, as in std::move(builder).finish(). The builder's store is null
// afterwards, so a later add_der returns false.
RootStore StoreBuilder::finish() && {
  RootStore store;
  store.store_ = std::move(store_);
  store.roots_ = added_;
  return store;
}

// Yields empty texts when libcrypto is unusable or returns null for a location.
DefaultLocations default_locations() {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return {};
  DefaultLocations where;
  if (const char* file = api.X509_get_default_cert_file()) where.file = file;
  if (const char* dir = api.X509_get_default_cert_dir()) where.dir = dir;
  return where;
}

// The set1 call takes its own reference, so the context keeps the store alive after the caller's
// RootStore is gone. An empty handle is refused and leaves the context unchanged.
bool install(void* ssl_ctx, const RootStore& store) {
  const auto& api = openssl();
  if (!api.ssl_ok || ssl_ctx == nullptr || !store) return false;
  api.SSL_CTX_set1_cert_store(ssl_ctx, store.native());
  return true;
}

// Without libcrypto the number itself is reported, for example "certificate verify error 10", so
// callers always get a non-empty message for the log or user in that case.
std::string verify_error_text(long code) {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return fmt::format("certificate verify error {}", code);
  const char* text = api.X509_verify_cert_error_string(code);
  return text != nullptr ? text : fmt::format("certificate verify error {}", code);
}

}  // namespace kavro::platform::tls_roots
