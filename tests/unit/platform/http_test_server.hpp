/*
 * Accepts loopback connections on a background thread and gives each a thread that parses the
 * request, records it and calls the test's handler with the socket. The handler writes the reply
 * itself, through write_response or as raw bytes, and the socket is shut down once it returns. The
 * thread list and the recorded requests are shared under one mutex. Destruction joins the threads,
 * so a handler that doesn't return blocks it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// one request per connection, a handler that writes whatever it likes.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavro::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;

  // Names compare without regard to case, and the first match wins when a header is repeated. An
  // absent header gives nullopt, a present but empty one an empty string.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return std::nullopt;
  }
};

// Adds Content-Length and Connection: close itself, so callers leave them out of headers. A failed
// write, such as to a client that has gone, is ignored.
inline void write_response(tcp::socket& socket, int status, std::string_view reason,
                           const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  boost::system::error_code ec;
  net::write(socket, net::buffer(out), ec);
}

// Blocks until the peer closes the connection.
inline void wait_for_close(tcp::socket& socket) {
  char byte;
  boost::system::error_code ec;
  while (!ec) socket.read_some(net::buffer(&byte, 1), ec);
}

class TestHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, tcp::socket&)>;

  // Without read_request_first the handler is called as soon as a client
  // connects, with an empty request (for protocol mismatches).
  explicit TestHttpServer(Handler handler, bool read_request_first = true)
      : handler_(std::move(handler)), read_first_(read_request_first), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    // Port 0 lets the system pick a free port, so the real one is read back for url() and the
    // destructor.
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~TestHttpServer() {
    // Set before the wake-up connection: accept() blocks, and the loop looks at the flag only
    // after it returns.
    stopping_ = true;
    {
      boost::system::error_code ec;
      tcp::socket wake(io_);
      wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
    }
    accept_thread_.join();
    // With the accept thread joined, no more threads can be added. They are joined without the
    // mutex held, because serve() takes it to record a request and would deadlock.
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }

  unsigned short port() const { return port_; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(s); });
    }
  }

  void serve(tcp::socket& socket) {
    auto request = read_first_ ? read_request(socket) : std::optional<ReceivedRequest>(ReceivedRequest{});
    if (!request) return;
    {
      // Recorded before the handler runs, so a client that has its response finds the request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    handler_(*request, socket);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  static std::optional<ReceivedRequest> read_request(tcp::socket& socket) {
    net::streambuf buf;
    boost::system::error_code ec;
    net::read_until(socket, buf, "\r\n\r\n", ec);
    if (ec) return std::nullopt;
    std::string data(net::buffers_begin(buf.data()), net::buffers_end(buf.data()));
    auto head_end = data.find("\r\n\r\n");
    std::string head = data.substr(0, head_end);
    // read_until may read past the blank line, so the start of the body can already be here.
    std::string rest = data.substr(head_end + 4);
    ReceivedRequest r;
    std::size_t pos = head.find("\r\n");
    std::string line = head.substr(0, pos);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos sits on the CRLF before the next header line and becomes npos after the last one. A line
    // without a colon is skipped.
    while (pos != std::string::npos && pos < head.size()) {
      auto next = head.find("\r\n", pos + 2);
      std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(h.substr(0, colon), value);
      }
      pos = next;
    }
    auto more = [&](std::size_t need) {
      while (rest.size() < need) {
        char chunk[65536];
        std::size_t n = socket.read_some(net::buffer(chunk), ec);
        if (ec) return false;
        rest.append(chunk, n);
      }
      return true;
    };
    if (auto length = r.header("Content-Length")) {
      std::size_t n = std::stoul(*length);
      if (!more(n)) return std::nullopt;
      r.body = rest.substr(0, n);
    } else if (r.header("Transfer-Encoding") == "chunked") {
      r.chunked = true;
      for (;;) {
        std::size_t eol;
        while ((eol = rest.find("\r\n")) == std::string::npos) {
          if (!more(rest.size() + 1)) return std::nullopt;
        }
        // For "5\r\nhello\r\n", eol is 1 and size 5, so 10 bytes are needed: the data starts at 3
        // and all 10 are erased. The number ends at the first non-hex character, which drops a
        // chunk extension.
        std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
        if (!more(eol + 2 + size + 2)) return std::nullopt;
        r.body += rest.substr(eol + 2, size);
        rest.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    }
    return r;
  }

  Handler handler_;
  bool read_first_ = true;
  // Declared before acceptor_, which is constructed from it and must be destroyed first.
  net::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace kavro::test
