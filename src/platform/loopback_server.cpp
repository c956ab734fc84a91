/*
 * Opens loopback TCP acceptors and hands out accepted sockets as coroutine-driven connections.
 * Listener::bind pairs an IPv4 acceptor with an IPv6 one on the same port where it can, and accept
 * polls both, then sleeps until one is readable or the deadline comes. Ordinary errors are
 * returned as text, while an aborted operation is thrown so that it unwinds the awaiting
 * coroutines. Both classes own their sockets through a state pointer that is null after a move;
 * only the close functions and listens_on_ipv6 check for that.
 */
#include "platform/loopback_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace kavro::platform::loopback_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct ConnectionState {
  tcp::socket socket;
};

struct ListenerState {
  tcp::acceptor v4;
  std::optional<tcp::acceptor> v6;
};

namespace {

// A port taken on ::1 by someone else while free on 127.0.0.1: another ephemeral port
// is tried a few times before the IPv4 address alone is used.
constexpr int kDualStackAttempts = 16;

[[noreturn]] void rethrow_cancelled(const error_code& ec) { throw boost::system::system_error(ec); }

// These errors mean that nothing is queued, that a peer gave up before being accepted, or that a
// signal interrupted the call. The acceptor itself still works, so accept carries on.
bool retry_accept(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted;
}

// The first step that fails leaves ec set and skips the rest; the acceptor's destructor then
// closes whatever was opened.
std::expected<tcp::acceptor, error_code> listen_on(const asio::any_io_executor& ex, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(ex);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Listener::accept relies on this: its direct accept calls must return would_block on an empty
  // queue instead of stalling the thread.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

}  // namespace

// ---- Connection -----------------------------------------------------------------

Connection::Connection(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// A moved-from connection has no state, which close() accepts.
Connection::~Connection() { close(); }

// The buffer must stay alive until the await finishes. Pass a non-empty one, since an empty buffer
// also yields 0 and would look like the end of the stream.
runtime::Task<std::expected<std::size_t, std::string>> Connection::read_some(std::span<char> buffer) {
  error_code ec;
  const std::size_t n = co_await state_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                                asio::redirect_error(asio::use_awaitable, ec));
  // Tested before the general error below, which would otherwise turn a cancellation into an
  // ordinary message.
  if (ec == asio::error::operation_aborted) rethrow_cancelled(ec);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(ec.message());
  co_return n;
}

// async_write repeats partial writes until all the data is sent. After an error, part of it may
// already have gone out.
runtime::Task<std::expected<void, std::string>> Connection::write_all(std::string_view data) {
  error_code ec;
  co_await asio::async_write(state_->socket, asio::buffer(data.data(), data.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) rethrow_cancelled(ec);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

// The state is kept after closing, so a second call finds the socket not open and does nothing.
void Connection::close() {
  if (!state_) return;
  error_code ignored;
  if (state_->socket.is_open()) {
    state_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    state_->socket.close(ignored);
  }
}

// ---- Listener -------------------------------------------------------------------

Listener::Listener(std::unique_ptr<ListenerState> state) : state_(std::move(state)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() { close(); }

runtime::Task<std::expected<Listener, std::string>> Listener::bind() {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  std::optional<tcp::acceptor> v4_only;
  for (int attempt = 0; attempt < kDualStackAttempts; ++attempt) {
    auto v4 = listen_on(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    if (!v4) co_return std::unexpected(v4.error().message());
    error_code ec;
    const tcp::endpoint local = v4->local_endpoint(ec);
    if (ec) {
      // Reported by port(); without the port there is no second address to add.
      co_return Listener(std::make_unique<ListenerState>(ListenerState{std::move(*v4), std::nullopt}));
    }
    auto v6 = listen_on(ex, tcp::endpoint(asio::ip::address_v6::loopback(), local.port()));
    if (v6) {
      co_return Listener(std::make_unique<ListenerState>(ListenerState{std::move(*v4), std::move(*v6)}));
    }
    if (v6.error() != asio::error::address_in_use) {
      // No IPv6 loopback on this machine: "localhost" can only mean 127.0.0.1 here.
      co_return Listener(std::make_unique<ListenerState>(ListenerState{std::move(*v4), std::nullopt}));
    }
    // Holding this acceptor keeps its port taken, so the next attempt is given a different one.
    // The acceptor held before it is released here.
    v4_only.emplace(std::move(*v4));
  }
  // v4_only is set by now: each pass of the loop either returns or stores an acceptor.
  co_return Listener(std::make_unique<ListenerState>(ListenerState{std::move(*v4_only), std::nullopt}));
}

std::expected<std::uint16_t, std::string> Listener::port() const {
  error_code ec;
  const tcp::endpoint local = state_->v4.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  return local.port();
}

// Still true after close(), which closes the IPv6 acceptor without removing it.
bool Listener::listens_on_ipv6() const { return state_ && state_->v6.has_value(); }

// Each round tries the acceptors before looking at the clock, so a connection already queued is
// returned even when the deadline has passed. IPv4 is tried first.
runtime::Task<std::expected<std::optional<Connection>, std::string>> Listener::accept(Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  for (;;) {
    for (tcp::acceptor* acceptor : {&state_->v4, state_->v6 ? &*state_->v6 : nullptr}) {
      if (acceptor == nullptr) continue;
      tcp::socket socket(ex);
      error_code ec;
      acceptor->accept(socket, ec);
      if (!ec) {
        socket.non_blocking(false, ec);
        co_return std::optional<Connection>(Connection(std::make_unique<ConnectionState>(std::move(socket))));
      }
      if (!retry_accept(ec)) co_return std::unexpected(ec.message());
    }
    if (Clock::now() >= deadline) co_return std::optional<Connection>();

    // Waiting for readiness rather than accepting in the race: a connection accepted
    // by the losing side would be dropped.
    asio::steady_timer timer(ex, deadline);
    try {
      if (state_->v6) {
        // Which wait finished does not matter: the next round tries both acceptors again and
        // rechecks the deadline.
        co_await (state_->v4.async_wait(tcp::acceptor::wait_read, asio::use_awaitable) ||
                  state_->v6->async_wait(tcp::acceptor::wait_read, asio::use_awaitable) ||
                  timer.async_wait(asio::use_awaitable));
      } else {
        co_await (state_->v4.async_wait(tcp::acceptor::wait_read, asio::use_awaitable) ||
                  timer.async_wait(asio::use_awaitable));
      }
    } catch (const boost::system::system_error& e) {
      // An aborted wait stays an exception, as in Connection; as text it would look like a failed
      // accept.
      if (e.code() == asio::error::operation_aborted) throw;
      co_return std::unexpected(e.code().message());
    }
  }
}

void Listener::close() {
  if (!state_) return;
  error_code ignored;
  state_->v4.close(ignored);
  if (state_->v6) state_->v6->close(ignored);
}

}  // namespace kavro::platform::loopback_server
