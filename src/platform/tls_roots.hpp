#pragma once
// Trusted root certificates in an OpenSSL certificate store. libcrypto and libssl are
// opened on first use, so a run that never makes a TLS connection never loads them.
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::platform::tls_roots {

// An immutable X509_STORE shared by every connection that trusts the same roots.
class RootStore {
 public:
  RootStore() = default;
  // X509_STORE*, or null for an empty handle.
  void* native() const { return store_.get(); }
  std::size_t roots() const { return roots_; }
  explicit operator bool() const { return store_ != nullptr; }

 private:
  friend class StoreBuilder;
  std::shared_ptr<void> store_;
  std::size_t roots_ = 0;
};

// Collects trust anchors into a new store.
class StoreBuilder {
 public:
  // Fails when libcrypto cannot be loaded or the store cannot be made.
  static std::expected<StoreBuilder, std::string> create();

  // Adds one DER certificate; false when it does not parse as a certificate or the
  // store refuses it (such a certificate is skipped by the callers).
  bool add_der(std::string_view der);
  std::size_t added() const { return added_; }
  RootStore finish() &&;

 private:
  std::shared_ptr<void> store_;
  std::size_t added_ = 0;
};

// The DER bytes of every certificate section ("CERTIFICATE", "X509 CERTIFICATE",
// "TRUSTED CERTIFICATE") of a PEM text, in order; other sections (keys, parameters)
// and text outside sections are skipped. A malformed section fails with its reason.
std::expected<std::vector<std::string>, std::string> pem_certificates(std::string_view text);

// The public roots compiled into the program, each DER in base64.
std::span<const std::string_view> builtin_roots_base64();

// Where this machine's OpenSSL keeps its default roots (the compiled-in file and
// directory), read without loading libcrypto when possible; empty texts when unknown.
struct DefaultLocations {
  std::string file;
  std::string dir;
};
DefaultLocations default_locations();

// Makes an SSL_CTX* trust exactly the store's roots (SSL_CTX_set1_cert_store).
bool install(void* ssl_ctx, const RootStore& store);

// OpenSSL's text for a certificate verification result ("certificate has expired").
std::string verify_error_text(long code);

}  // namespace kavro::platform::tls_roots
