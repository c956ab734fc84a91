#pragma once
// WebSocket client connections (RFC 6455) over TCP or TLS, for the protocols
// the program speaks on top: the event feed, the compute protocol and the
// assistant protocol.
//
// One connection reads on its own from the moment it opens: frames wait in a
// short queue until read() takes them. So read() can be raced against a timer
// or Ctrl-C (runtime::timeout, `||`) without losing a frame, and close() can
// be sent while a read() waits. Pings are answered with a pong of the same
// payload by the connection itself, as RFC 6455 asks; read() reports them
// afterwards for callers that watch the heartbeat.
//
// TLS verifies the server against the roots it is given (never switched off)
// and its host name. Proxies are the caller's choice, made with the same rules
// as HTTP (proxy_for below); a wss:// or ws:// target goes through an http://
// proxy by CONNECT.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/http/headers.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tls_roots.hpp"

namespace kavro::platform::ws {

enum class ErrorKind {
  connection_closed,  // the peer closed the connection (or the stream ended)
  already_closed,     // the connection was closed before this call
  io,                 // resolving, connecting, reading or writing failed
  tls,                // the TLS library could not be loaded, or the handshake failed
  protocol,           // the peer broke the WebSocket protocol
  url,                // not a ws:// or wss:// URL, or an invalid header
  http_status,        // the server answered the upgrade with another status
  http_format,        // the upgrade answer is not valid HTTP
  proxy,              // the proxy refused or broke the tunnel
  timeout,            // nothing arrived within the read deadline
  capacity,           // a message larger than the limit
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string text;
  // The refused upgrade (ErrorKind::http_status): its status, headers and body.
  std::uint16_t http_status = 0;
  http::Headers response_headers;
  std::string response_body;
  // A TLS failure about the server's certificate: OpenSSL's verification
  // result (X509_V_ERR_*); `text` then holds its text ("certificate has expired").
  std::optional<long> verify_result;
};

// "connection closed", "I/O error: ...", "HTTP error: 503", ...
std::string to_string(const Error& error);

enum class FrameKind { text, binary, ping, pong, close };

struct Frame {
  FrameKind kind = FrameKind::text;
  std::string data;                       // the payload; the reason of a close
  std::optional<std::uint16_t> close_code;  // a close frame's code, when it had one
};

struct ConnectOptions {
  std::string url;  // ws://host[:port]/path?query or wss://...
  // Sent with the upgrade request; a sensitive value never shows in an error.
  http::Headers headers;
  // The roots wss:// trusts; required for wss://.
  tls_roots::RootStore roots;
  // An http:// proxy to tunnel through (see proxy_for); direct when empty.
  std::optional<std::string> proxy;
  // Resolving, connecting, the proxy tunnel, TLS and the upgrade together;
  // no limit when empty.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A message above this size ends the connection with ErrorKind::capacity.
  std::size_t max_message_bytes = 64u << 20;
};

namespace detail {
class ConnectionImpl;
}

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnectionImpl> impl);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Drops the connection without a closing handshake (the reader stops).
  ~Connection();

  explicit operator bool() const { return impl_ != nullptr; }

  // The headers of the accepted upgrade response: a protocol on top checks the
  // subprotocol the server chose (Sec-WebSocket-Protocol).
  const http::Headers& response_headers() const;

  // The next frame: text, binary, ping and pong frames as they came, then a
  // close frame when the peer sent one; after that (or when the stream ended
  // without one) ErrorKind::connection_closed. Cancelling a read loses nothing.
  runtime::Task<std::expected<Frame, Error>> read();

  // A frame (or the final error) already waiting, without waiting; nothing when
  // none is there yet.
  std::optional<std::expected<Frame, Error>> try_read();

  // For a task that waits on the connection and other sources with one waiter:
  // parks `waiter` until try_read() has something; false, parking nothing, when
  // it already has.
  bool park_reader(runtime::detail::WaiterPtr waiter);

  // While frames keep coming, the socket is read at most once per `interval`: what
  // arrives meanwhile waits in the socket's buffer and is taken in one pass, so a
  // steady stream of small messages costs one wake-up of the thread per interval, not
  // one per message. A read that had to wait an interval or longer for its bytes
  // means the stream is quiet: the next read starts at once, and an idle connection
  // sets no timer. Zero (the default) reads whenever something arrives.
  void set_read_pacing(std::chrono::milliseconds interval);

  // When set, a connection on which nothing arrives for this long fails: the
  // pending and next reads give ErrorKind::timeout and the socket is dropped.
  // A silent half-open connection is noticed this way.
  void set_read_deadline(std::optional<std::chrono::milliseconds> idle);

  // One send at a time; a send may run while a read waits.
  runtime::Task<std::expected<void, Error>> send_text(std::string text);
  runtime::Task<std::expected<void, Error>> send_binary(std::string bytes);
  runtime::Task<std::expected<void, Error>> send_ping(std::string payload);
  runtime::Task<std::expected<void, Error>> send_pong(std::string payload);
  // Sends a close frame (with a code and reason when given; without a code the
  // frame is empty) and waits, at most `wait`, for the peer's close.
  runtime::Task<std::expected<void, Error>> close(std::optional<std::uint16_t> code = std::nullopt,
                                                  std::string reason = {},
                                                  std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  std::shared_ptr<detail::ConnectionImpl> impl_;
};

// Opens a connection on the calling task's executor.
runtime::Task<std::expected<Connection, Error>> connect(ConnectOptions options);

// The proxy a ws:// or wss:// URL goes through under these settings (ws as
// http, wss as https), with NO_PROXY applied as curl applies it: entries
// separated by commas or blanks, "*" for every host, a host matching itself
// and its subdomains (a leading dot is optional), an address matching itself.
std::optional<std::string> proxy_for(const http::Proxies& proxies, std::string_view url);

// The parts of a ws:// or wss:// URL; nothing for anything else.
struct Target {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" at least
};
std::optional<Target> parse_url(std::string_view url);

}  // namespace kavro::platform::ws
