#pragma once
// libcurl, libcrypto, libssl, libonig, libmd4c, libvterm and libm are opened on first
// use rather than at process start: loading libcurl's dependency tree costs several
// milliseconds, which a command line run that never goes on the network should not
// pay, and every library named in the program's header is mapped and relocated by the
// loader before main (libmd4c and libvterm, needed only to show Markdown and terminal
// panes, cost `kavro --version` 10 page faults and 67K instructions; for libm see
// libm_calls.cpp). The C headers are included for types and constants only; every
// function is looked up here, once.
#include <expected>
#include <string>
#include <utility>

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK  // keep curl_easy_setopt a function, not a macro
#endif
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace kavro::platform::dynlib {

enum class Library { curl, crypto, ssl, onig, md4c, vterm, m };
inline constexpr int kLibraryCount = 7;

// "libcurl", "libcrypto", "libssl", "libonig", "libmd4c", "libvterm", "libm".
const char* library_name(Library library);

// Opens the library (once; later calls give the first call's result).
// Failures read "could not load libcurl: <the loader's reason>".
std::expected<void*, std::string> open(Library library);

// A symbol of the library, opened first when needed.
std::expected<void*, std::string> symbol(Library library, const char* name);

// A typed function pointer: function<decltype(SSL_CTX_get_cert_store)>(Library::ssl, "SSL_CTX_get_cert_store").
template <class Fn>
std::expected<Fn*, std::string> function(Library library, const char* name) {
  auto found = symbol(library, name);
  if (!found) return std::unexpected(std::move(found.error()));
  return reinterpret_cast<Fn*>(*found);
}

// Fills a table of one library's symbols slot by slot, keeping the first failure:
//   SymbolTable table(Library::vterm);
//   table.look(v.new_vt, "vterm_new");
//   if (!table.missing().empty()) ...
class SymbolTable {
 public:
  explicit SymbolTable(Library library) : library_(library) {}
  template <class Slot>
  void look(Slot& slot, const char* name) {
    auto found = symbol(library_, name);
    if (!found) {
      if (missing_.empty()) missing_ = std::move(found.error());
      return;
    }
    slot = reinterpret_cast<Slot>(*found);
  }
  // The first failure's text ("could not load libvterm: missing symbol ..."), or empty.
  const std::string& missing() const { return missing_; }
  std::string take_missing() { return std::move(missing_); }

 private:
  Library library_;
  std::string missing_;
};

#define KAVRO_DYNLIB_FUNCTION(library, name) \
  ::kavro::platform::dynlib::function<decltype(::name)>(library, #name)

// For tests and for libraries of our own choosing: opens `soname` and reports a
// failure with `label` ("could not load <label>: ...").
std::expected<void*, std::string> open_named(const char* label, const char* soname);

// The libcurl functions the program uses, looked up once; curl_global_init has
// run when this succeeds.
struct Curl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
  // The URL API: parsing, relative references and parts, as transfers see them.
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
  // The multi interface, for transfers driven by an event loop.
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
};
std::expected<const Curl*, std::string> curl();

// The libcrypto functions for certificate and TLS error texts.
struct Crypto {
  decltype(&::X509_verify_cert_error_string) verify_error_string;
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::ERR_error_string_n) err_error_string_n;
};
std::expected<const Crypto*, std::string> crypto();

}  // namespace kavro::platform::dynlib
