#include "platform/ws.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>
#include <variant>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/dynlib.hpp"
#include "platform/text/ascii.hpp"
#include "platform/ws/frame_bounded_stream.hpp"

namespace kavro::platform::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// Frames read ahead of the caller; the reader waits while the queue is full.
constexpr std::size_t kQueued = 256;

Error make_error(ErrorKind kind, std::string text) {
  Error error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

bool is_ip_literal(std::string_view host) {
  error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

// What went wrong on an open connection, in the terms of ErrorKind.
Error error_from(const error_code& ec, bool timed_out, bool aborted) {
  if (timed_out) return make_error(ErrorKind::timeout, "read timed out: nothing arrived within the deadline");
  if (aborted) return make_error(ErrorKind::already_closed, "connection already closed");
  if (ec == websocket::error::closed) return make_error(ErrorKind::connection_closed, "connection closed");
  if (ec == asio::error::eof || ec == bhttp::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
    return make_error(ErrorKind::connection_closed, "connection closed without a closing handshake");
  }
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    return make_error(ErrorKind::capacity, fmt::format("message too large: {}", ec.message()));
  }
  if (ec.category() == asio::error::get_ssl_category()) {
    return make_error(ErrorKind::tls, fmt::format("TLS error: {}", ec.message()));
  }
  if (ec.category() == error_code(websocket::error::closed).category()) {
    return make_error(ErrorKind::protocol, fmt::format("WebSocket protocol error: {}", ec.message()));
  }
  return make_error(ErrorKind::io, fmt::format("I/O error: {}", ec.message()));
}

}  // namespace

std::string to_string(const Error& error) { return error.text; }

// ---- URLs and proxies ---------------------------------------------------------

std::optional<Target> parse_url(std::string_view url) {
  Target target;
  std::string_view rest;
  const std::string lower = text::to_ascii_lower(url.substr(0, std::min<std::size_t>(url.size(), 6)));
  if (lower.starts_with("wss://")) {
    target.tls = true;
    rest = url.substr(6);
  } else if (lower.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    target.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    target.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (target.host.empty()) return std::nullopt;
  target.port = target.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    target.port = static_cast<std::uint16_t>(value);
  }
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  target.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return target;
}

namespace {

// curl's NO_PROXY rules for one host.
bool excluded_by(std::string_view no_proxy, std::string_view host) {
  const std::string lhost = text::to_ascii_lower(host);
  std::size_t pos = 0;
  while (pos < no_proxy.size()) {
    const std::size_t end = no_proxy.find_first_of(", \t", pos);
    std::string_view entry = no_proxy.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? no_proxy.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string lentry = text::to_ascii_lower(entry);
    if (lentry.empty()) continue;
    if (lhost == lentry) return true;
    if (!is_ip_literal(lhost) && lhost.size() > lentry.size() && lhost.ends_with(lentry) &&
        lhost[lhost.size() - lentry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> proxy_for(const http::Proxies& proxies, std::string_view url) {
  auto target = parse_url(url);
  if (!target) return std::nullopt;
  const std::string as_http = std::string(target->tls ? "https" : "http") + std::string(url.substr(url.find(':')));
  auto proxy = http::proxy_for(proxies, as_http);
  if (!proxy) return std::nullopt;
  if (proxies.no_proxy && excluded_by(*proxies.no_proxy, target->host)) return std::nullopt;
  return proxy;
}

// ---- Connections ----------------------------------------------------------------

namespace detail {

class ConnectionImpl : public std::enable_shared_from_this<ConnectionImpl> {
 public:
  virtual ~ConnectionImpl() = default;

  virtual runtime::Task<std::expected<void, Error>> send(FrameKind kind, std::string data) = 0;
  virtual runtime::Task<std::expected<void, Error>> close(std::optional<std::uint16_t> code, std::string reason,
                                                          std::chrono::milliseconds wait) = 0;
  // Drops the socket: the reader ends and later calls fail.
  virtual void abort() = 0;
  virtual void set_read_deadline(std::optional<std::chrono::milliseconds> idle) = 0;

  runtime::Task<std::expected<Frame, Error>> read() {
    auto frame = co_await runtime::receive(frames_);
    if (frame) co_return std::move(*frame);
    co_return std::unexpected(final_error_);
  }

  std::optional<std::expected<Frame, Error>> try_read() {
    auto frame = frames_.try_receive();
    if (frame) return std::expected<Frame, Error>(std::move(*frame));
    if (frame.error() == runtime::TryReceiveFailure::closed) return std::expected<Frame, Error>(std::unexpected(final_error_));
    return std::nullopt;
  }

  bool park_reader(runtime::detail::WaiterPtr waiter) {
    return frames_.valid() && frames_.core().park_receiver(std::move(waiter));
  }

  // The headers of the accepted upgrade, set once before the reader starts.
  http::Headers response_headers_;
  // Read and written on the connection's executor only, as the reader is.
  std::chrono::steady_clock::duration read_pacing_{};

 protected:
  runtime::Receiver<Frame> frames_;
  // Set by the reader before it lets go of the queue's sending end.
  Error final_error_ = make_error(ErrorKind::already_closed, "connection already closed");
};

}  // namespace detail

namespace {

using PlainStream = websocket::stream<detail::FrameBoundedStream<beast::tcp_stream>>;
using TlsStream = websocket::stream<detail::FrameBoundedStream<beast::ssl_stream<beast::tcp_stream>>>;

template <class Stream>
class StreamConnection final : public detail::ConnectionImpl {
 public:
  StreamConnection(Stream stream, std::unique_ptr<asio::ssl::context> tls_context)
      : tls_context_(std::move(tls_context)), stream_(std::move(stream)), deadline_timer_(stream_.get_executor()) {}

  ~StreamConnection() override = default;

  // Starts the reader; from here on frames queue up for read().
  void start() {
    auto [tx, rx] = runtime::channel<Frame>(kQueued);
    frames_ = std::move(rx);
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      last_activity_ = std::chrono::steady_clock::now();
      Frame frame;
      frame.data = std::string(payload);
      if (kind == websocket::frame_type::ping) {
        frame.kind = FrameKind::ping;
      } else if (kind == websocket::frame_type::pong) {
        frame.kind = FrameKind::pong;
      } else {
        return;  // the close frame is reported when the read ends
      }
      // The pong went out already; the report is dropped when the queue is full.
      if (control_tx_) (void)control_tx_->try_send(std::move(frame));
    });
    control_tx_.emplace(tx);
    auto self = std::static_pointer_cast<StreamConnection>(shared_from_this());
    asio::co_spawn(stream_.get_executor(), reader(self, std::move(tx)), asio::detached);
  }

  runtime::Task<std::expected<void, Error>> send(FrameKind kind, std::string data) override {
    auto self = shared_from_this();
    if (finished_) co_return std::unexpected(make_error(ErrorKind::already_closed, "connection already closed"));
    error_code ec;
    switch (kind) {
      case FrameKind::text:
      case FrameKind::binary: {
        stream_.text(kind == FrameKind::text);
        std::tie(ec, std::ignore) = co_await stream_.async_write(asio::buffer(data), tuple_awaitable);
        break;
      }
      case FrameKind::ping:
      case FrameKind::pong: {
        if (data.size() > 125) {
          co_return std::unexpected(make_error(ErrorKind::protocol, "control frame payload longer than 125 bytes"));
        }
        websocket::ping_data payload(data.begin(), data.end());
        if (kind == FrameKind::ping) {
          std::tie(ec) = co_await stream_.async_ping(payload, tuple_awaitable);
        } else {
          std::tie(ec) = co_await stream_.async_pong(payload, tuple_awaitable);
        }
        break;
      }
      case FrameKind::close: {
        auto closed = co_await close(std::nullopt, std::move(data), std::chrono::seconds(5));
        co_return closed;
      }
    }
    if (ec) co_return std::unexpected(error_from(ec, timed_out_, aborted_));
    co_return std::expected<void, Error>{};
  }

  runtime::Task<std::expected<void, Error>> close(std::optional<std::uint16_t> code, std::string reason,
                                                  std::chrono::milliseconds wait) override {
    auto self = shared_from_this();
    if (finished_ || close_sent_) {
      co_return std::unexpected(make_error(ErrorKind::already_closed, "connection already closed"));
    }
    close_sent_ = true;
    websocket::close_reason why;
    if (code) {
      why.code = *code;
      why.reason = reason;
    }
    // The closing handshake is bounded by the stream's own timer, which also
    // covers a peer that never answers.
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
    limits.handshake_timeout = wait;
    limits.idle_timeout = websocket::stream_base::none();
    stream_.set_option(limits);
    auto [ec] = co_await stream_.async_close(why, tuple_awaitable);
    if (ec && ec != asio::error::operation_aborted) {
      abort();
      co_return std::unexpected(error_from(ec, false, false));
    }
    co_return std::expected<void, Error>{};
  }

  void abort() override {
    if (aborted_) return;
    aborted_ = true;
    deadline_timer_.cancel();
    error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    frames_.close();
  }

  void set_read_deadline(std::optional<std::chrono::milliseconds> idle) override {
    idle_ = idle;
    last_activity_ = std::chrono::steady_clock::now();
    deadline_timer_.cancel();
    if (idle_ && !finished_) arm_deadline(*idle_);
  }

 private:
  // One timer wait per deadline period, not one per frame: on expiry it checks
  // when the last frame came and waits again for the rest.
  void arm_deadline(std::chrono::steady_clock::duration wait) {
    deadline_timer_.expires_after(wait);
    std::weak_ptr<detail::ConnectionImpl> weak = weak_from_this();
    deadline_timer_.async_wait([this, weak](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || finished_ || !idle_) return;
      const auto due = last_activity_ + *idle_;
      const auto now = std::chrono::steady_clock::now();
      if (due > now) {
        arm_deadline(due - now);
        return;
      }
      timed_out_ = true;
      error_code ignored;
      auto& socket = beast::get_lowest_layer(stream_).socket();
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }

  // A message just read, queued without waking the reader of the queue: the wake
  // comes once the messages already here are all queued. False when nobody reads
  // any more.
  static runtime::Task<bool> queue(const runtime::Sender<Frame>& tx, Frame frame) {
    auto queued = tx.try_send_deferred(std::move(frame));
    if (queued) co_return true;
    if (queued.error().kind == runtime::TrySendFailure::closed) co_return false;
    tx.wake_receiver();  // full: let the reader make room
    co_return co_await runtime::send(tx, std::move(queued.error().value));
  }

  // The reactor keeps the socket in its poll set between reads, and every segment that
  // arrives would wake the thread even while the reader sleeps out its pacing. With a
  // receive low-water mark the kernel holds readiness back until that much is waiting
  // (Linux honours it for TCP's poll and data-ready wakes); lowering it again signals
  // what is there. A heavy stream fills the mark early and is read as it comes; the mark
  // stays well under the receive buffer, so the kernel keeps its window as it was.
  void hold_readiness(bool hold) {
    error_code ignored;
    const int bytes = hold ? kHeldBytes : 1;
    beast::get_lowest_layer(stream_).socket().set_option(asio::socket_base::receive_low_watermark(bytes), ignored);
  }
  static constexpr int kHeldBytes = 16 * 1024;

  Frame take_message(beast::flat_buffer& buffer, std::size_t size) {
    last_activity_ = std::chrono::steady_clock::now();
    Frame frame;
    frame.kind = stream_.got_text() ? FrameKind::text : FrameKind::binary;
    const auto data = buffer.cdata();
    frame.data.assign(static_cast<const char*>(data.data()), data.size());
    buffer.consume(size);
    return frame;
  }

  // Each wait for the socket is followed by a pass over every message that came
  // with it (see FrameBoundedStream), queued in order with one wake at the end.
  // bench_live (30,000 events at 100,000 a minute, 50 subscribers, release build,
  // loaded machine, runs taken in turns) measured the live thread at 5.00% and
  // 5.76% of a core with a wake per message, 4.39% and 5.00% with this pass; on a
  // quieter machine (load 2-5) 3.74% twice against 3.46% and 3.02%, the whole
  // process 5.15-5.22% against 4.34-5.09%.
  static runtime::Task<void> reader(std::shared_ptr<StreamConnection> self, runtime::Sender<Frame> tx) {
    beast::flat_buffer buffer;
    auto& bytes = self->stream_.next_layer();
    bool buffered = false;  // the next message is here already: no wait for the socket
    std::optional<std::chrono::steady_clock::time_point> paced_until;  // see set_read_pacing
    asio::steady_timer pacing_timer(self->stream_.get_executor());
    for (;;) {
      error_code ec;
      std::size_t size = 0;
      if (buffered) {
        size = self->stream_.read(buffer, ec);
      } else {
        if (paced_until && *paced_until > std::chrono::steady_clock::now() && !self->close_sent_) {
          self->hold_readiness(true);
          pacing_timer.expires_at(*paced_until);
          (void)co_await pacing_timer.async_wait(tuple_awaitable);
          self->hold_readiness(false);
        }
        const auto asked = std::chrono::steady_clock::now();
        std::tie(ec, size) = co_await self->stream_.async_read(buffer, tuple_awaitable);
        const auto came = std::chrono::steady_clock::now();
        const auto pacing = self->read_pacing_;
        paced_until.reset();
        if (pacing.count() > 0 && came - asked < pacing) paced_until = came + pacing;
      }
      if (ec) {
        if (ec == websocket::error::closed) {
          Frame frame;
          frame.kind = FrameKind::close;
          const auto& why = self->stream_.reason();
          if (why.code != websocket::close_code::none) frame.close_code = static_cast<std::uint16_t>(why.code);
          frame.data = std::string(why.reason.data(), why.reason.size());
          (void)co_await runtime::send(tx, std::move(frame));
        }
        self->final_error_ = error_from(ec, self->timed_out_, self->aborted_);
        break;
      }
      if (!co_await queue(tx, self->take_message(buffer, size))) break;  // nobody reads any more
      buffered = !self->close_sent_ && bytes.next_message_ready(self->stream_.read_message_max());
      if (!buffered) tx.wake_receiver();
    }
    self->finished_ = true;
    self->deadline_timer_.cancel();
    self->control_tx_.reset();
    // Once `tx` goes, read() sees the queue closed and gives final_error_.
  }

  std::unique_ptr<asio::ssl::context> tls_context_;  // outlives the stream that uses it
  Stream stream_;
  asio::steady_timer deadline_timer_;
  std::optional<runtime::Sender<Frame>> control_tx_;
  std::optional<std::chrono::milliseconds> idle_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  bool finished_ = false;
  bool close_sent_ = false;
  bool timed_out_ = false;
  bool aborted_ = false;
};

std::string host_header(const Target& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + target.host + "]" : target.host;
  const std::uint16_t default_port = target.tls ? 443 : 80;
  if (target.port != default_port) host += ":" + std::to_string(target.port);
  return host;
}

// Opens a tunnel to the target through an http:// proxy (CONNECT).
runtime::Task<std::expected<void, Error>> open_tunnel(beast::tcp_stream& stream, const Target& target,
                                                      const std::string& proxy_url) {
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string authority = (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
  bhttp::request<bhttp::empty_body> request{bhttp::verb::connect, authority, 11};
  request.set(bhttp::field::host, authority);
  // Credentials in the proxy URL go as Basic authorisation, as curl sends them.
  std::string_view rest = std::string_view(proxy_url).substr(proxy_url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    request.set(bhttp::field::proxy_authorization, "Basic " + crypto::base64_encode(rest.substr(0, at)));
  }
  auto [write_ec, written] = co_await bhttp::async_write(stream, request, tuple_awaitable);
  if (write_ec) co_return std::unexpected(make_error(ErrorKind::io, fmt::format("I/O error: {}", write_ec.message())));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body
  auto [read_ec, read] = co_await bhttp::async_read_header(stream, buffer, parser, tuple_awaitable);
  if (read_ec) {
    co_return std::unexpected(make_error(ErrorKind::proxy, fmt::format("proxy error: {}", read_ec.message())));
  }
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    co_return std::unexpected(make_error(ErrorKind::proxy, fmt::format("proxy refused the tunnel: HTTP {}", status)));
  }
  co_return std::expected<void, Error>{};
}

// The refused upgrade as an error: its status, headers and body.
Error refused(const bhttp::response<bhttp::string_body>& response) {
  Error error;
  error.kind = ErrorKind::http_status;
  error.http_status = static_cast<std::uint16_t>(response.result_int());
  for (const auto& field : response) {
    error.response_headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  error.response_body = response.body();
  std::string reason(response.reason());
  error.text = reason.empty() ? fmt::format("HTTP error: {}", error.http_status)
                              : fmt::format("HTTP error: {} {}", error.http_status, reason);
  return error;
}

template <class Stream>
runtime::Task<std::expected<http::Headers, Error>> upgrade(Stream& stream, const ConnectOptions& options,
                                                  const Target& target) {
  stream.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
    request.erase(bhttp::field::user_agent);
    for (const auto& header : headers) request.set(header.name, header.value);
  }));
  stream.read_message_max(options.max_message_bytes);
  stream.auto_fragment(false);
  websocket::response_type response;
  auto [ec] = co_await stream.async_handshake(response, host_header(target), target.target, tuple_awaitable);
  if (ec == websocket::error::upgrade_declined || (ec && response.result_int() != 0 && response.result_int() != 101)) {
    co_return std::unexpected(refused(response));
  }
  if (ec) {
    if (ec.category() == error_code(bhttp::error::bad_version).category()) {
      co_return std::unexpected(make_error(ErrorKind::http_format, fmt::format("HTTP error: {}", ec.message())));
    }
    if (ec.category() == error_code(websocket::error::closed).category()) {
      co_return std::unexpected(make_error(ErrorKind::protocol, fmt::format("WebSocket protocol error: {}", ec.message())));
    }
    co_return std::unexpected(error_from(ec, false, false));
  }
  stream.next_layer().start_frames();
  http::Headers headers;
  for (const auto& field : response) headers.add(std::string(field.name_string()), std::string(field.value()));
  co_return headers;
}

// The TLS handshake's failure, with the verification result when the server's
// certificate was refused.
Error tls_failure(const error_code& ec, SSL* ssl) {
  Error error = make_error(ErrorKind::tls, fmt::format("TLS error: {}", ec.message()));
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    error.verify_result = verify;
    error.text = tls_roots::verify_error_text(verify);
  }
  return error;
}

runtime::Task<std::expected<Connection, Error>> open(ConnectOptions options) {
  auto target = parse_url(options.url);
  if (!target) co_return std::unexpected(make_error(ErrorKind::url, "URL error: not a ws:// or wss:// URL"));
  for (const auto& header : options.headers) {
    if (!http::valid_header_name(header.name)) {
      co_return std::unexpected(make_error(ErrorKind::url, fmt::format("invalid header name `{}`", header.name)));
    }
    if (!http::valid_header_value(header.value)) {
      co_return std::unexpected(make_error(ErrorKind::url, fmt::format("invalid value for header `{}`", header.name)));
    }
  }
  std::optional<Target> proxy;
  if (options.proxy) {
    std::string as_ws = *options.proxy;
    if (text::to_ascii_lower(as_ws).starts_with("http://")) as_ws = "ws://" + as_ws.substr(7);
    proxy = parse_url(as_ws);
    if (!proxy || proxy->tls) {
      co_return std::unexpected(make_error(ErrorKind::proxy, "proxy error: only http:// proxies can tunnel"));
    }
  }
  std::unique_ptr<asio::ssl::context> tls_context;
  if (target->tls) {
    for (auto library : {dynlib::Library::crypto, dynlib::Library::ssl}) {
      auto opened = dynlib::open(library);
      if (!opened) co_return std::unexpected(make_error(ErrorKind::tls, fmt::format("TLS error: {}", opened.error())));
    }
    if (!options.roots) co_return std::unexpected(make_error(ErrorKind::tls, "TLS error: no trusted roots"));
    tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls_context->native_handle(), TLS1_2_VERSION);
    if (!tls_roots::install(tls_context->native_handle(), options.roots)) {
      co_return std::unexpected(make_error(ErrorKind::tls, "TLS error: the trusted roots could not be installed"));
    }
    tls_context->set_verify_mode(asio::ssl::verify_peer);
  }

  auto executor = co_await asio::this_coro::executor;
  const Target& hop = proxy ? *proxy : *target;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(hop.host, std::to_string(hop.port), tuple_awaitable);
  if (resolve_ec) {
    co_return std::unexpected(make_error(ErrorKind::io, fmt::format("I/O error: {}", resolve_ec.message())));
  }
  beast::tcp_stream tcp_stream(executor);
  auto [connect_ec, endpoint] = co_await tcp_stream.async_connect(endpoints, tuple_awaitable);
  if (connect_ec) {
    co_return std::unexpected(make_error(ErrorKind::io, fmt::format("I/O error: {}", connect_ec.message())));
  }
  error_code ignored;
  tcp_stream.socket().set_option(tcp::no_delay(true), ignored);
  if (proxy) {
    auto tunnel = co_await open_tunnel(tcp_stream, *target, *options.proxy);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
  }

  if (!target->tls) {
    PlainStream stream(std::move(tcp_stream));
    auto upgraded = co_await upgrade(stream, options, *target);
    if (!upgraded) co_return std::unexpected(std::move(upgraded.error()));
    auto impl = std::make_shared<StreamConnection<PlainStream>>(std::move(stream), nullptr);
    impl->response_headers_ = std::move(*upgraded);
    impl->start();
    co_return Connection(impl);
  }

  TlsStream stream(std::move(tcp_stream), *tls_context);
  SSL* ssl = stream.next_layer().next_layer().native_handle();
  if (!is_ip_literal(target->host)) SSL_set_tlsext_host_name(ssl, target->host.c_str());
  SSL_set1_host(ssl, target->host.c_str());
  auto [tls_ec] = co_await stream.next_layer().next_layer().async_handshake(asio::ssl::stream_base::client, tuple_awaitable);
  if (tls_ec) co_return std::unexpected(tls_failure(tls_ec, ssl));
  auto upgraded = co_await upgrade(stream, options, *target);
  if (!upgraded) co_return std::unexpected(std::move(upgraded.error()));
  auto impl = std::make_shared<StreamConnection<TlsStream>>(std::move(stream), std::move(tls_context));
  impl->response_headers_ = std::move(*upgraded);
  impl->start();
  co_return Connection(impl);
}

}  // namespace

Connection::Connection(std::shared_ptr<detail::ConnectionImpl> impl) : impl_(std::move(impl)) {}

const http::Headers& Connection::response_headers() const { return impl_->response_headers_; }
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->abort();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Connection::~Connection() {
  if (impl_) impl_->abort();
}

runtime::Task<std::expected<Frame, Error>> Connection::read() {
  if (!impl_) co_return std::unexpected(make_error(ErrorKind::already_closed, "connection already closed"));
  auto impl = impl_;
  co_return co_await impl->read();
}

std::optional<std::expected<Frame, Error>> Connection::try_read() {
  if (!impl_) return std::expected<Frame, Error>(std::unexpected(make_error(ErrorKind::already_closed, "connection already closed")));
  return impl_->try_read();
}

bool Connection::park_reader(runtime::detail::WaiterPtr waiter) {
  if (!impl_) return false;
  return impl_->park_reader(std::move(waiter));
}

void Connection::set_read_pacing(std::chrono::milliseconds interval) {
  if (impl_) impl_->read_pacing_ = interval;
}

void Connection::set_read_deadline(std::optional<std::chrono::milliseconds> idle) {
  if (impl_) impl_->set_read_deadline(idle);
}

namespace {
runtime::Task<std::expected<void, Error>> send_on(std::shared_ptr<detail::ConnectionImpl> impl, FrameKind kind,
                                                  std::string data) {
  if (!impl) co_return std::unexpected(make_error(ErrorKind::already_closed, "connection already closed"));
  co_return co_await impl->send(kind, std::move(data));
}
}  // namespace

runtime::Task<std::expected<void, Error>> Connection::send_text(std::string text) {
  return send_on(impl_, FrameKind::text, std::move(text));
}
runtime::Task<std::expected<void, Error>> Connection::send_binary(std::string bytes) {
  return send_on(impl_, FrameKind::binary, std::move(bytes));
}
runtime::Task<std::expected<void, Error>> Connection::send_ping(std::string payload) {
  return send_on(impl_, FrameKind::ping, std::move(payload));
}
runtime::Task<std::expected<void, Error>> Connection::send_pong(std::string payload) {
  return send_on(impl_, FrameKind::pong, std::move(payload));
}

runtime::Task<std::expected<void, Error>> Connection::close(std::optional<std::uint16_t> code, std::string reason,
                                                            std::chrono::milliseconds wait) {
  if (!impl_) co_return std::unexpected(make_error(ErrorKind::already_closed, "connection already closed"));
  auto impl = impl_;
  co_return co_await impl->close(code, std::move(reason), wait);
}

runtime::Task<std::expected<Connection, Error>> connect(ConnectOptions options) {
  if (options.connect_timeout) {
    const auto limit = *options.connect_timeout;
    auto opening = open(std::move(options));
    auto opened = co_await runtime::timeout(limit, std::move(opening));
    if (!opened) co_return std::unexpected(make_error(ErrorKind::io, "I/O error: connection timed out"));
    co_return std::move(*opened);
  }
  co_return co_await open(std::move(options));
}

}  // namespace kavro::platform::ws
