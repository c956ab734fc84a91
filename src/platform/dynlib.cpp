/*
 * Loads shared libraries at run time and hands out their functions. open() loads each library once
 * and keeps the outcome, handle or error, in its slot. symbol() looks up a single function, while
 * curl() and crypto() fill a static table once and return a pointer to it only if every name was
 * found. Errors are kept too, so a failed load is not tried again. release_thread_state works
 * apart from the slots and loads nothing itself.
 */
#include "platform/dynlib.hpp"
#include "platform/libcrypto_thread.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace kavro::platform::dynlib {

namespace {

// The number in each name is the library's ABI version, so a release with an incompatible
// interface is not picked up by mistake.
const char* soname(Library library) {
  switch (library) {
    case Library::curl:
      return "libcurl.so.4";
    case Library::crypto:
      return "libcrypto.so.3";
    case Library::ssl:
      return "libssl.so.3";
    case Library::onig:
      return "libonig.so.5";
    case Library::md4c:
      return "libmd4c.so.0";
    case Library::vterm:
      return "libvterm.so.0";
    case Library::m:
      return "libm.so.6";
  }
  return "";
}

// The outcome of one load. handle is written inside call_once and read after it, so readers need
// no lock of their own.
struct Opened {
  std::once_flag once;
  std::expected<void*, std::string> handle = std::unexpected(std::string("not opened"));
};

// The enumerator's value is the index, so it must stay below kLibraryCount when a library is
// added.
Opened& opened(Library library) {
  static Opened slots[kLibraryCount];
  return slots[static_cast<int>(library)];
}

std::string failure(const char* label, const std::string& reason) {
  return std::string("could not load ") + label + ": " + reason;
}

// Looks up one function and stores it with the type of the table's field. That type is taken on
// trust: the loader knows only names, so a wrong declaration would show up only when the function
// is called.
template <class Fn>
bool bind(void* handle, const char* label, const char* name, Fn& out, std::string& error) {
  // Clears any older error message, so that it cannot be taken for one from this lookup.
  dlerror();
  void* p = dlsym(handle, name);
  if (p == nullptr) {
    error = failure(label, std::string("missing symbol ") + name);
    return false;
  }
  out = reinterpret_cast<Fn>(p);
  return true;
}

}  // namespace

const char* library_name(Library library) {
  switch (library) {
    case Library::curl:
      return "libcurl";
    case Library::crypto:
      return "libcrypto";
    case Library::ssl:
      return "libssl";
    case Library::onig:
      return "libonig";
    case Library::md4c:
      return "libmd4c";
    case Library::vterm:
      return "libvterm";
    case Library::m:
      return "libm";
  }
  return "";
}

// Loads by name without caching; open() adds the once-only part. The handle is never closed here,
// so function pointers taken from it stay valid.
std::expected<void*, std::string> open_named(const char* label, const char* name) {
  dlerror();
  // RTLD_GLOBAL: libssl and libcurl must resolve against the same libcrypto.
  // RTLD_LAZY: libcurl brings some thirty libraries (LDAP, Kerberos, SSH, RTMP...) of
  // which a request calls a few functions; binding every one of their calls up front was
  // a seventh of a short request's instructions. The functions used here are looked up
  // by name (dlsym), which finds a missing one in either mode.
  void* handle = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    // dlerror may return null, and building a string from null is undefined, hence the fallback
    // text.
    const char* why = dlerror();
    return std::unexpected(failure(label, why ? why : "unknown loader error"));
  }
  return handle;
}

std::expected<void*, std::string> open(Library library) {
  Opened& slot = opened(library);
  // Threads that arrive during the first load wait here for it to end, then read the same result.
  std::call_once(slot.once, [&] { slot.handle = open_named(library_name(library), soname(library)); });
  return slot.handle;
}

std::expected<void*, std::string> symbol(Library library, const char* name) {
  // A library that failed to load gives its stored error, so the caller sees the real cause rather
  // than a missing symbol.
  auto handle = open(library);
  if (!handle) return std::unexpected(handle.error());
  dlerror();
  void* p = dlsym(*handle, name);
  if (p == nullptr) return std::unexpected(failure(library_name(library), std::string("missing symbol ") + name));
  return p;
}

// The first call loads libcurl, binds the table and initialises the library; later calls return
// the stored result.
std::expected<const Curl*, std::string> curl() {
  static std::once_flag once;
  static Curl table;
  // The empty error is only a starting value: each path through the lambda below replaces it.
  static std::expected<const Curl*, std::string> result = std::unexpected(std::string());
  std::call_once(once, [] {
    auto handle = open(Library::curl);
    if (!handle) {
      result = std::unexpected(handle.error());
      return;
    }
    std::string error;
    void* h = *handle;
    const char* label = "libcurl";
    // Needed just once, so it stays out of the table. decltype only names the type and does not
    // make the program link against libcurl.
    decltype(&::curl_global_init) global_init = nullptr;
    // The chain stops at the first name not found, so error holds that one: "could not load
    // libcurl: missing symbol curl_url". A new field in the table needs its own line here, or it
    // would not be bound.
    bool ok = bind(h, label, "curl_global_init", global_init, error) &&
              bind(h, label, "curl_easy_init", table.easy_init, error) &&
              bind(h, label, "curl_easy_cleanup", table.easy_cleanup, error) &&
              bind(h, label, "curl_easy_reset", table.easy_reset, error) &&
              bind(h, label, "curl_easy_setopt", table.easy_setopt, error) &&
              bind(h, label, "curl_easy_perform", table.easy_perform, error) &&
              bind(h, label, "curl_easy_getinfo", table.easy_getinfo, error) &&
              bind(h, label, "curl_easy_strerror", table.easy_strerror, error) &&
              bind(h, label, "curl_slist_append", table.slist_append, error) &&
              bind(h, label, "curl_slist_free_all", table.slist_free_all, error) &&
              bind(h, label, "curl_version_info", table.version_info, error) &&
              bind(h, label, "curl_url", table.url, error) &&
              bind(h, label, "curl_url_cleanup", table.url_cleanup, error) &&
              bind(h, label, "curl_url_set", table.url_set, error) &&
              bind(h, label, "curl_url_get", table.url_get, error) &&
              bind(h, label, "curl_url_strerror", table.url_strerror, error) &&
              bind(h, label, "curl_free", table.free, error) &&
              bind(h, label, "curl_multi_init", table.multi_init, error) &&
              bind(h, label, "curl_multi_cleanup", table.multi_cleanup, error) &&
              bind(h, label, "curl_multi_setopt", table.multi_setopt, error) &&
              bind(h, label, "curl_multi_add_handle", table.multi_add_handle, error) &&
              bind(h, label, "curl_multi_remove_handle", table.multi_remove_handle, error) &&
              bind(h, label, "curl_multi_socket_action", table.multi_socket_action, error) &&
              bind(h, label, "curl_multi_info_read", table.multi_info_read, error);
    if (!ok) {
      result = std::unexpected(error);
      return;
    }
    // Must come before any other use of libcurl, which is why callers get the table only after it.
    // The error text can use easy_strerror because that is bound by now.
    if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      result = std::unexpected(failure(label, std::string("curl_global_init failed: ") + table.easy_strerror(rc)));
      return;
    }
    // Set last, so a partly filled table is never handed out. The table is static, so the pointer
    // stays valid after the call.
    result = &table;
  });
  return result;
}

// Works like curl(), but with no initialising call of its own.
std::expected<const Crypto*, std::string> crypto() {
  static std::once_flag once;
  static Crypto table;
  static std::expected<const Crypto*, std::string> result = std::unexpected(std::string());
  std::call_once(once, [] {
    auto handle = open(Library::crypto);
    if (!handle) {
      result = std::unexpected(handle.error());
      return;
    }
    std::string error;
    void* h = *handle;
    const char* label = "libcrypto";
    bool ok = bind(h, label, "X509_verify_cert_error_string", table.verify_error_string, error) &&
              bind(h, label, "ERR_get_error", table.err_get_error, error) &&
              bind(h, label, "ERR_error_string_n", table.err_error_string_n, error);
    if (!ok) {
      result = std::unexpected(error);
      return;
    }
    result = &table;
  });
  return result;
}

// Frees what libcrypto keeps for the calling thread, so it has to run on the thread that is about
// to end.
void release_thread_state() {
  using Stop = void (*)();
  // Caches the function's address after the first success. Two threads may both do the lookup, but
  // they store the same address.
  static std::atomic<Stop> stop{nullptr};
  Stop fn = stop.load(std::memory_order_acquire);
  if (fn == nullptr) {
    // RTLD_NOLOAD: only a libcrypto already in the process (ours or libcurl's) has
    // state to free. The reference taken is kept, like every other handle here.
    void* handle = dlopen(soname(Library::crypto), RTLD_NOW | RTLD_NOLOAD);
    // Nothing is cached here, because libcrypto may still be loaded later; the next call looks
    // again.
    if (handle == nullptr) return;
    fn = reinterpret_cast<Stop>(dlsym(handle, "OPENSSL_thread_stop"));
    if (fn == nullptr) {
      // The successful dlopen added a reference. Without the function it serves no purpose, so it
      // is given back.
      dlclose(handle);
      return;
    }
    stop.store(fn, std::memory_order_release);
  }
  fn();
}

}  // namespace kavro::platform::dynlib
