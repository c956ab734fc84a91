// The OpenSSL functions Asio's TLS stream calls, defined here as calls through the
// libraries opened on first use (platform/dynlib): the program is linked against
// neither libssl nor libcrypto, so that a run which makes no TLS connection does not
// load them. ws::connect opens both libraries before any of these can run; a
// missing symbol after that means an OpenSSL other than the one built against,
// which no TLS connection can survive.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dynlib.hpp"

namespace {

using kavro::platform::dynlib::Library;

// Looks up one OpenSSL symbol as a pointer to function type Fn. OpenSSL fixes the signatures of
// the functions built on this, which leaves them no way to report a failed lookup, so resolve
// either returns a usable pointer or ends the process.
template <class Fn>
Fn* resolve(Library library, const char* name) {
  // The lookup has to yield the address inside the opened library. The program defines functions
  // of the same names, and a pointer to one of those would make it call itself without end.
  auto found = kavro::platform::dynlib::function<Fn>(library, name);
  if (!found) {
    std::fprintf(stderr, "kavro: %s\n", found.error().c_str());
    std::abort();
  }
  return *found;
}

}  // namespace

// Defines one OpenSSL function under its own name. decltype(::name) takes the type from the
// OpenSSL header without calling anything, and #name turns the same token into the symbol to look
// up, so the two cannot drift apart. The static pointer is initialised on the first call, once
// even when threads race, and later calls reuse it; nothing is looked up at program start. "return
// fn args" is also valid where ret is void, so one macro serves both kinds.
#define KAVRO_OPENSSL_CALL(library, ret, name, params, args)                   \
  extern "C" ret name params {                                                 \
    static auto* fn = resolve<decltype(::name)>(Library::library, #name);      \
    return fn args;                                                            \
  }

// The first argument names the library that exports the symbol: BIO_ and ERR_ functions come from
// libcrypto, SSL_ and TLS_ functions from libssl. An entry under the wrong one can fail only at
// its first call, not at build time. The last list must repeat the parameter names in order, since
// two swapped arguments of compatible types would still compile. The ctrl entries also carry
// OpenSSL's macro calls, such as SSL_set_tlsext_host_name, which expands to SSL_ctrl. A function
// called elsewhere but absent here shows up as an undefined reference when linking.
KAVRO_OPENSSL_CALL(crypto, long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
KAVRO_OPENSSL_CALL(crypto, size_t, BIO_ctrl_pending, (BIO * b), (b))
KAVRO_OPENSSL_CALL(crypto, int, BIO_free, (BIO * a), (a))
KAVRO_OPENSSL_CALL(crypto, int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                   (bio1, writebuf1, bio2, writebuf2))
KAVRO_OPENSSL_CALL(crypto, int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
KAVRO_OPENSSL_CALL(crypto, int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
KAVRO_OPENSSL_CALL(crypto, void, ERR_clear_error, (void), ())
KAVRO_OPENSSL_CALL(crypto, unsigned long, ERR_get_error, (void), ())
KAVRO_OPENSSL_CALL(crypto, const char*, ERR_lib_error_string, (unsigned long e), (e))
KAVRO_OPENSSL_CALL(crypto, const char*, ERR_reason_error_string, (unsigned long e), (e))

KAVRO_OPENSSL_CALL(ssl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
KAVRO_OPENSSL_CALL(ssl, void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
KAVRO_OPENSSL_CALL(ssl, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
KAVRO_OPENSSL_CALL(ssl, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))
KAVRO_OPENSSL_CALL(ssl, SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
KAVRO_OPENSSL_CALL(ssl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
KAVRO_OPENSSL_CALL(ssl, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
KAVRO_OPENSSL_CALL(ssl, int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))
KAVRO_OPENSSL_CALL(ssl, uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
KAVRO_OPENSSL_CALL(ssl, void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb cb), (ctx, mode, cb))
KAVRO_OPENSSL_CALL(ssl, int, SSL_accept, (SSL * ssl), (ssl))
KAVRO_OPENSSL_CALL(ssl, int, SSL_connect, (SSL * ssl), (ssl))
KAVRO_OPENSSL_CALL(ssl, long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
KAVRO_OPENSSL_CALL(ssl, void, SSL_free, (SSL * ssl), (ssl))
KAVRO_OPENSSL_CALL(ssl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
KAVRO_OPENSSL_CALL(ssl, void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
KAVRO_OPENSSL_CALL(ssl, int, SSL_get_shutdown, (const SSL* ssl), (ssl))
KAVRO_OPENSSL_CALL(ssl, long, SSL_get_verify_result, (const SSL* ssl), (ssl))
KAVRO_OPENSSL_CALL(ssl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
KAVRO_OPENSSL_CALL(ssl, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
KAVRO_OPENSSL_CALL(ssl, int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
KAVRO_OPENSSL_CALL(ssl, void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
KAVRO_OPENSSL_CALL(ssl, int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
KAVRO_OPENSSL_CALL(ssl, int, SSL_shutdown, (SSL * s), (s))
KAVRO_OPENSSL_CALL(ssl, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
KAVRO_OPENSSL_CALL(ssl, const SSL_METHOD*, TLS_client_method, (void), ())
KAVRO_OPENSSL_CALL(ssl, const SSL_METHOD*, TLS_method, (void), ())
KAVRO_OPENSSL_CALL(ssl, const SSL_METHOD*, TLS_server_method, (void), ())
