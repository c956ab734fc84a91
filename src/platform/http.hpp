#pragma once
// HTTP/1.1 transfers over libcurl (opened on first use). One Client holds the
// settings and a small pool of connections; copies share them. perform() blocks
// the calling thread: tasks use http::perform_async (platform/http/async.hpp),
// which runs it on a current-thread runtime's loop, else on the blocking pool.
//
// curl is never left to its own devices: it reads no proxy variables from the
// environment (the caller names proxies explicitly) and speaks only http and https.
// Redirects, when a client follows them, are followed here hop by hop under the
// rules of platform/http/redirect.hpp, not by curl.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http/headers.hpp"

namespace kavro::platform::http {

// A request body produced while it is sent.
struct StreamedBody {
  // Fills the buffer with the next bytes and returns how many; 0 ends the
  // body; an error text fails the transfer (ErrorKind::body_source).
  std::function<std::expected<std::size_t, std::string>(std::span<char>)> read;
  // Sent as Content-Length; without it the body goes out chunked.
  std::optional<std::uint64_t> length;
  // Starts the body again from its first byte. A connection kept from an earlier request
  // may have been closed by the server just as this one went out on it; curl then sends
  // the request again on a new connection, which it can only do with the body from its
  // start. Without it (or when it returns false) that request fails.
  std::function<bool()> rewind;
};

// No body, bytes, or a stream. POST, PUT and PATCH without a body send an
// empty one (Content-Length: 0).
using Body = std::variant<std::monostate, std::string, StreamedBody>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // replace client default headers of the same name
  Body body;
  std::string content_type;  // sent as Content-Type unless empty or already in headers
  // Overrides of the client's settings for this request.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::size_t> max_body_bytes;
  // When set, the response body goes here as it arrives (with the status)
  // instead of into Response::body; returning false stops the transfer.
  std::function<bool(int status, std::string_view chunk)> on_body;
  // Whether on_body may wait (on a file, a pipe, a channel). One that only keeps the
  // bytes in memory says false, and its transfer may run on an event loop with others.
  bool on_body_may_block = true;
  // A body kept whole that is to be read as UTF-8 text: each piece is checked as it
  // arrives, while it is still in the cache, and Response::utf8_valid says how far.
  bool check_utf8 = false;
};

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;  // the final response's, in arrival order
  std::string body;
  std::string effective_url;
  // With Request::check_utf8, the start of the body found to be whole well-formed UTF-8
  // sequences as it arrived: a reader checks only what follows (all of it when 0).
  std::size_t utf8_valid = 0;
};

struct Proxies {
  std::optional<std::string> http;   // for http:// targets
  std::optional<std::string> https;  // for https:// targets
  std::optional<std::string> all;    // for targets without a proxy of their scheme
  // Hosts, domains and addresses that go direct (curl's NOPROXY list).
  std::optional<std::string> no_proxy;
};

// The proxy a URL goes through under those settings, before the exclusion
// list is applied; nothing for a direct connection.
std::optional<std::string> proxy_for(const Proxies& proxies, std::string_view url);

// Called with the OpenSSL SSL_CTX* of each new TLS connection before its
// handshake, e.g. to put roots into its certificate store. An error text fails
// the connection (ErrorKind::tls).
using SslContextHook = std::function<std::expected<void, std::string>(void* ssl_ctx)>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::optional<std::chrono::milliseconds> timeout;  // the whole request
  // No byte for this long fails the transfer (checked about once a second).
  std::optional<std::chrono::milliseconds> read_timeout;
  Proxies proxies;
  std::optional<std::string> ca_file;  // PEM bundle
  std::optional<std::string> ca_path;  // directory of hashed PEM files
  std::shared_ptr<const SslContextHook> ssl_context_hook;
  std::string user_agent;
  Headers default_headers;
  // Follow 301/302/303/307/308 answers, at most max_redirects in a row; the
  // request and read time-outs cover the whole chain.
  bool follow_redirects = false;
  long max_redirects = 10;
  // Bodies above this size fail with ErrorKind::too_large instead of growing.
  std::optional<std::size_t> max_body_bytes;
};

enum class ErrorKind {
  library,          // libcurl could not be loaded
  invalid_request,  // bad URL, scheme, method or header
  dns,
  proxy,
  connect,
  tls,
  timeout,
  send,
  receive,  // connection dropped or answer unreadable
  too_large,
  body_source,  // the StreamedBody failed
  aborted,      // on_body said stop
  cancelled,    // the stop token was triggered
  redirect,     // a loop, too many redirects, or one that cannot be followed
  other,
};

std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  // curl's own description, or ours; it never holds a header value.
  std::string message;
  int curl_code = 0;            // CURLcode; 0 when curl was not reached
  // X509 verification result of a refused server certificate (curl's "peer failed
  // verification"); 0 for every other failure.
  long tls_verify_result = 0;
  std::string tls_error;        // that result's text, or the TLS failure's message
  // The failure came while a TLS handshake was under way (a reset, an alert, a
  // time-out), whatever its kind says.
  bool in_tls_handshake = false;
};

std::string to_string(const Error& error);

namespace detail {
class ClientState;
}

class Client {
 public:
  explicit Client(ClientOptions options = {});
  const ClientOptions& options() const;
  detail::ClientState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::ClientState> state_;
};

// Sends the request and reads the whole answer. Any HTTP status is a
// Response; only transport failures are errors. A stop request ends the
// transfer within about a second with ErrorKind::cancelled.
std::expected<Response, Error> perform(const Client& client, const Request& request, std::stop_token stop = {});

}  // namespace kavro::platform::http
