#pragma once
// A TCP listener on the machine's loopback addresses for one local peer (the browser
// coming back from a sign-in page): raw accept, read and write, nothing of HTTP.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/async.hpp"

namespace kavro::platform::loopback_server {

using Clock = std::chrono::steady_clock;

struct ConnectionState;
struct ListenerState;

// One accepted connection. Operations fail with the system's message; a cancelled
// operation (a time limit around it ran out) ends the awaiting coroutine instead.
class Connection {
 public:
  explicit Connection(std::unique_ptr<ConnectionState> state);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Up to `buffer.size()` bytes; 0 when the peer closed its side.
  runtime::Task<std::expected<std::size_t, std::string>> read_some(std::span<char> buffer);
  runtime::Task<std::expected<void, std::string>> write_all(std::string_view data);
  void close();

 private:
  std::unique_ptr<ConnectionState> state_;
};

// Listens on 127.0.0.1 and, on the same port, on ::1 when the machine has an IPv6
// loopback address: a URL naming "localhost" then reaches it whichever address the
// browser resolves first.
class Listener {
 public:
  // Binds an ephemeral port chosen by the system. Fails with the system's message.
  static runtime::Task<std::expected<Listener, std::string>> bind();

  explicit Listener(std::unique_ptr<ListenerState> state);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The port both addresses listen on.
  std::expected<std::uint16_t, std::string> port() const;
  bool listens_on_ipv6() const;

  // The next connection on either address; nothing when `deadline` passes first; the
  // system's message when accepting fails.
  runtime::Task<std::expected<std::optional<Connection>, std::string>> accept(Clock::time_point deadline);

  // Stops listening; connections still queued are dropped.
  void close();

 private:
  std::unique_ptr<ListenerState> state_;
};

}  // namespace kavro::platform::loopback_server
