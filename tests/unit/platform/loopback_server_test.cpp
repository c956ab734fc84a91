/*
 * Exercises a loopback TCP listener through real sockets: a byte exchange in both directions,
 * accepts that run out of time, and a refused connection from a non-loopback address. Each test
 * body is a coroutine run to its end by block_on on a current-thread runtime, so blocking client
 * work in the exchange goes to a separate thread. Checks inside the coroutines are EXPECT_ forms,
 * because the plain return in ASSERT_ does not compile in a coroutine.
 */
#include "platform/loopback_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "support/loopback.hpp"

namespace kavro::platform::loopback_server {
namespace {

// EXPECT_ rather than ASSERT_ because the function returns a value; a failed connect is recorded
// and its negative descriptor still goes back to the caller.
int connect_to(std::uint16_t port, bool ipv6) {
  const int fd = kavro::testing::connect_loopback(port, ipv6);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(LoopbackListener, ExchangesBytesOnBothAddresses) {
  runtime::Runtime rt = runtime::Runtime::current_thread();
  runtime::block_on(rt, []() -> runtime::Task<void> {
    auto listener = co_await Listener::bind();
    EXPECT_TRUE(listener) << listener.error();
    auto port = listener->port();
    EXPECT_TRUE(port && *port != 0);
    std::vector<bool> families = {false};
    if (listener->listens_on_ipv6()) families.push_back(true);
    for (bool ipv6 : families) {
      std::string echoed;
      // The peer blocks in connect and read, so it needs its own thread while this one runs the
      // coroutine. It writes echoed, which is read here only after the join.
      std::thread peer([&, p = *port] {
        const int fd = connect_to(p, ipv6);
        (void)!::write(fd, "ping", 4);
        ::shutdown(fd, SHUT_WR);
        char buffer[16];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) echoed.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
      });
      auto accepted = co_await listener->accept(Clock::now() + std::chrono::seconds(30));
      EXPECT_TRUE(accepted && *accepted);
      Connection connection = std::move(**accepted);
      std::string got;
      // Two bytes force "ping" through several reads, at least 2 + 2, before the zero-length read
      // that marks the peer's shutdown.
      char buffer[2];
      for (;;) {
        auto n = co_await connection.read_some(std::span<char>(buffer, sizeof buffer));
        EXPECT_TRUE(n);
        if (!n || *n == 0) break;
        got.append(buffer, *n);
      }
      EXPECT_EQ(got, "ping");
      EXPECT_TRUE(co_await connection.write_all("pong"));
      // Must precede the join: the peer reads until end of stream, so joining first would wait
      // forever.
      connection.close();
      peer.join();
      EXPECT_EQ(echoed, "pong") << (ipv6 ? "::1" : "127.0.0.1");
    }
  }());
}

TEST(LoopbackListener, AcceptEndsEmptyAtTheDeadline) {
  runtime::Runtime rt = runtime::Runtime::current_thread();
  runtime::block_on(rt, []() -> runtime::Task<void> {
    auto listener = co_await Listener::bind();
    EXPECT_TRUE(listener);
    // Running out of time is a success holding an empty optional, not an error, even when the
    // deadline has already passed.
    auto past = co_await listener->accept(Clock::now() - std::chrono::seconds(1));
    EXPECT_TRUE(past && !*past);
    auto soon = co_await listener->accept(Clock::now() + std::chrono::milliseconds(50));
    EXPECT_TRUE(soon && !*soon);
  }());
}

TEST(LoopbackListener, UnreachableFromOtherAddresses) {
  // Another address of this machine, if it has one.
  std::optional<in_addr> other;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
      other = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      break;
    }
    ::freeifaddrs(list);
  }
  // Stays outside the coroutine, since GTEST_SKIP returns from the enclosing function.
  if (!other) GTEST_SKIP() << "no address but loopback";
  runtime::Runtime rt = runtime::Runtime::current_thread();
  runtime::block_on(rt, [&]() -> runtime::Task<void> {
    auto listener = co_await Listener::bind();
    EXPECT_TRUE(listener);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*listener->port());
    addr.sin_addr = *other;
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(fd);
  }());
}

}  // namespace
}  // namespace kavro::platform::loopback_server
