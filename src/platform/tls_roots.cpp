#include "platform/tls_roots.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kavro::platform::tls_roots {
namespace {

// The few libcrypto/libssl entry points the root store needs, resolved once.
struct OpenSsl {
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

void* open_first(std::initializer_list<const char*> names, std::string& error) {
  for (const char* name : names) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
    if (const char* why = dlerror()) error = why;
  }
  return nullptr;
}

template <class F>
bool resolve(void* lib, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(lib, name));
  return target != nullptr;
}

const OpenSsl& openssl() {
  static OpenSsl api;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string error;
    void* crypto = open_first({"libcrypto.so.3", "libcrypto.so"}, error);
    if (crypto == nullptr) {
      api.crypto_error = "libcrypto could not be loaded: " + error;
      return;
    }
    const bool ok = resolve(crypto, "d2i_X509", api.d2i_X509) && resolve(crypto, "X509_free", api.X509_free) &&
                    resolve(crypto, "X509_STORE_new", api.X509_STORE_new) &&
                    resolve(crypto, "X509_STORE_free", api.X509_STORE_free) &&
                    resolve(crypto, "X509_STORE_add_cert", api.X509_STORE_add_cert) &&
                    resolve(crypto, "X509_verify_cert_error_string", api.X509_verify_cert_error_string) &&
                    resolve(crypto, "X509_get_default_cert_file", api.X509_get_default_cert_file) &&
                    resolve(crypto, "X509_get_default_cert_dir", api.X509_get_default_cert_dir);
    if (!ok) {
      api.crypto_error = "libcrypto lacks a needed function";
      return;
    }
    void* ssl = open_first({"libssl.so.3", "libssl.so"}, error);
    api.ssl_ok = ssl != nullptr && resolve(ssl, "SSL_CTX_set1_cert_store", api.SSL_CTX_set1_cert_store);
  });
  return api;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_certificate_label(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0, symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int v = base64_value(c);
    if (v < 0 || padding > 0) return std::unexpected("base64 decode error");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (symbols % 4 != 0 || padding > 2) return std::unexpected("base64 decode error");
  return out;
}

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
        label = std::string(line.substr(11, line.size() - 16));
        body.clear();
      }
      continue;
    }
    if (line.starts_with("-----END ")) {
      const std::string expected = fmt::format("-----END {}-----", *label);
      if (line != expected) return std::unexpected(fmt::format("section end \"{}\" missing", expected));
      if (is_certificate_label(*label)) {
        auto der = base64_decode(body);
        if (!der) return std::unexpected(der.error());
        certificates.push_back(std::move(*der));
      }
      label.reset();
      continue;
    }
    // Headers of encrypted sections ("Proc-Type: …") never occur in certificates.
    if (line.find(':') != std::string_view::npos) continue;
    body.append(line);
  }
  if (label) return std::unexpected(fmt::format("section end \"-----END {}-----\" missing", *label));
  return certificates;
}

std::expected<StoreBuilder, std::string> StoreBuilder::create() {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return std::unexpected(api.crypto_error);
  void* store = api.X509_STORE_new();
  if (store == nullptr) return std::unexpected("could not create a certificate store");
  StoreBuilder builder;
  builder.store_ = std::shared_ptr<void>(store, [free = api.X509_STORE_free](void* s) { free(s); });
  return builder;
}

bool StoreBuilder::add_der(std::string_view der) {
  const auto& api = openssl();
  if (!store_ || der.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  void* cert = api.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return false;
  // The store takes its own reference; a duplicate is accepted silently by OpenSSL 3.
  const bool added = api.X509_STORE_add_cert(store_.get(), cert) == 1;
  api.X509_free(cert);
  if (added) ++added_;
  return added;
}

RootStore StoreBuilder::finish() && {
  RootStore store;
  store.store_ = std::move(store_);
  store.roots_ = added_;
  return store;
}

DefaultLocations default_locations() {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return {};
  DefaultLocations where;
  if (const char* file = api.X509_get_default_cert_file()) where.file = file;
  if (const char* dir = api.X509_get_default_cert_dir()) where.dir = dir;
  return where;
}

bool install(void* ssl_ctx, const RootStore& store) {
  const auto& api = openssl();
  if (!api.ssl_ok || ssl_ctx == nullptr || !store) return false;
  api.SSL_CTX_set1_cert_store(ssl_ctx, store.native());
  return true;
}

std::string verify_error_text(long code) {
  const auto& api = openssl();
  if (!api.crypto_error.empty()) return fmt::format("certificate verify error {}", code);
  const char* text = api.X509_verify_cert_error_string(code);
  return text != nullptr ? text : fmt::format("certificate verify error {}", code);
}

}  // namespace kavro::platform::tls_roots
