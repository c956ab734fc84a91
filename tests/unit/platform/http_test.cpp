/*
 * Runs the HTTP client against small servers on the local machine and checks both what it returns
 * and what it sent. A typical test gives a server a handler that writes the answer, passes a
 * request to a client through perform, and looks at the result, which is either a response or an
 * error with a kind and a message; several then read the server's recorded requests. Handlers
 * capture local data by reference, so that data is declared before the server that uses it. A
 * second, hand-written server covers the loss of a reused connection, and the first tests check
 * header and proxy rules without any network.
 */
#include "platform/http.hpp"
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/http/async.hpp"
#include "platform/http_test_server.hpp"
#include "support/scoped_env.hpp"

namespace http = kavro::platform::http;
namespace rt = kavro::platform::runtime;
using kavro::test::ReceivedRequest;
using kavro::test::TestHttpServer;
using kavro::test::tcp;
using namespace std::chrono_literals;

namespace {

// A fixed answer for tests that care about the connection and not about what comes back over it.
void reply_ok(const ReceivedRequest&, tcp::socket& s) { kavro::test::write_response(s, 200, "OK", {}, "fine"); }

// Echoes the request line and body back.
void echo(const ReceivedRequest& r, tcp::socket& s) {
  // The result reads "METHOD target\nbody", so one string comparison checks all three parts of
  // what was sent.
  kavro::test::write_response(s, 200, "OK", {{"Content-Type", "text/plain"}}, r.method + " " + r.target + "\n" + r.body);
}

TEST(HttpHeaders, CaseInsensitiveOrderedAndRedacted) {
  http::Headers h;
  h.add("X-Multi", "a");
  // The third argument marks the value as sensitive, which is why the debug text below shows a
  // placeholder in its place.
  h.add("Authorization", "Bearer secret", true);
  h.add("x-multi", "b");
  EXPECT_EQ(h.get("X-MULTI"), "a");
  // Names that differ just in case are one header, and its values come back in the order they were
  // added.
  EXPECT_EQ(h.get_all("x-Multi"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_FALSE(h.get("Missing"));
  // Setting replaces every entry of that name, here both "a" and "b", by a single one.
  h.set("X-MULTI", "c");
  EXPECT_EQ(h.get_all("x-multi"), (std::vector<std::string_view>{"c"}));
  EXPECT_EQ(h.entries().front().name, "X-MULTI");  // kept in the first one's place
  auto text = http::to_debug_string(h);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos);
  h.remove("authorization");
  // Two entries were left, X-MULTI and Authorization, and the name to remove is matched without
  // regard to case.
  EXPECT_EQ(h.size(), 1u);
  // A line break inside a value would end the header and start another one.
  EXPECT_FALSE(http::valid_header_value("a\r\nInjected: 1"));
  EXPECT_FALSE(http::valid_header_name("Bad Name"));
  // Tabs and bytes from 0x80 up are allowed in a value; it need not be ASCII.
  EXPECT_TRUE(http::valid_header_value("Bearer \t\x80\xff"));
}

TEST(HttpProxy, ChoosesByScheme) {
  http::Proxies p;
  p.https = "http://secure-proxy:1";
  p.all = "socks5://all:2";
  EXPECT_EQ(http::proxy_for(p, "https://h/x"), "http://secure-proxy:1");
  // No proxy is set for http itself, so `all` is used; the scheme is matched in any letter case.
  EXPECT_EQ(http::proxy_for(p, "HTTP://h/x"), "socks5://all:2");
  p.all.reset();
  // With `all` gone there is no proxy for http: the one for https is not borrowed.
  EXPECT_FALSE(http::proxy_for(p, "http://h/x"));
}

TEST(Http, GetSendsDefaultAndRequestHeaders) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) {
    kavro::test::write_response(s, 200, "OK", {{"X-Multi", "a"}, {"x-multi", "b"}, {"Content-Type", "text/plain"}}, "hi");
  });
  http::ClientOptions options;
  options.user_agent = "kavro/1.0.1";
  options.default_headers.add("Authorization", "Bearer tok", true);
  options.default_headers.add("X-Default", "client");
  http::Client client(options);
  http::Request request;
  request.url = server.url("/path?q=1");
  // The request's own value has to win over the client's default of the same name.
  request.headers.add("X-Default", "request");
  // libcurl takes a header line with nothing after the colon as an order to leave that header out,
  // so an empty value needs separate handling to be sent at all.
  request.headers.add("X-Empty", "");
  auto response = http::perform(client, request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, "hi");
  EXPECT_EQ(response->headers.get("content-type"), "text/plain");
  EXPECT_EQ(response->headers.get_all("X-MULTI"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(response->effective_url, request.url);

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/path?q=1");
  EXPECT_EQ(seen.header("User-Agent"), "kavro/1.0.1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-Default"), "request");
  EXPECT_EQ(seen.header("X-Empty"), "");
  // A GET without a body must not announce one, neither by type nor by length.
  EXPECT_FALSE(seen.header("Content-Type"));
  EXPECT_FALSE(seen.header("Content-Length"));
  EXPECT_FALSE(seen.header("Expect"));
}

TEST(Http, MethodsAndBodies) {
  TestHttpServer server(echo);
  http::Client client;
  struct Case {
    std::string method;
    http::Body body;
    std::string content_type;
    // Without a value, the request must not have a Content-Length header at all.
    std::optional<std::string> expected_length;
  };
  std::vector<Case> cases;
  cases.push_back({"POST", std::string("{\"a\":1}"), "application/json", "7"});
  // A PUT without a body still states a length of 0, while the DELETE without a body below sends
  // no length.
  cases.push_back({"PUT", std::monostate{}, "", "0"});
  cases.push_back({"PATCH", std::string("x"), "text/plain", "1"});
  cases.push_back({"DELETE", std::monostate{}, "", std::nullopt});
  cases.push_back({"DELETE", std::string("gone"), "text/plain", "4"});
  for (auto& c : cases) {
    http::Request request;
    request.method = c.method;
    request.url = server.url("/m");
    request.body = c.body;
    request.content_type = c.content_type;
    auto response = http::perform(client, request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().message;
    std::string sent_body = std::holds_alternative<std::string>(c.body) ? std::get<std::string>(c.body) : "";
    EXPECT_EQ(response->body, c.method + " /m\n" + sent_body);
  }
  auto seen = server.requests();
  // The requests go out one after another, so entry i belongs to case i; the equal sizes make the
  // indexing below valid.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].header("Content-Length"), cases[i].expected_length) << cases[i].method;
    if (cases[i].content_type.empty()) {
      EXPECT_FALSE(seen[i].header("Content-Type")) << cases[i].method;  // never curl's form type
    } else {
      EXPECT_EQ(seen[i].header("Content-Type"), cases[i].content_type);
    }
  }
}

TEST(Http, StreamedBodiesWithAndWithoutLength) {
  TestHttpServer server(echo);
  http::Client client;
  // The order matters: the checks after the loop expect the known length in the first request and
  // the unknown one in the second.
  for (bool known_length : {true, false}) {
    std::string payload(200000, 'p');
    std::size_t offset = 0;
    http::StreamedBody stream;
    // Each call copies as much as fits and moves the offset on. With a span of 65536 bytes the
    // 200000 would go out as three full pieces and one of 3392; after that n is 0, which ends the
    // body.
    stream.read = [&](std::span<char> out) -> std::expected<std::size_t, std::string> {
      std::size_t n = std::min(out.size(), payload.size() - offset);
      std::copy_n(payload.data() + offset, n, out.data());
      offset += n;
      return n;
    };
    // With a length the body is sent plainly; without one it has to be chunked, because the end is
    // not known when the headers go out.
    if (known_length) stream.length = payload.size();
    http::Request request;
    request.method = "POST";
    request.url = server.url("/upload");
    request.body = stream;
    request.content_type = "application/octet-stream";
    auto response = http::perform(client, request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "POST /upload\n" + payload);
  }
  auto seen = server.requests();
  EXPECT_FALSE(seen.at(0).chunked);
  EXPECT_TRUE(seen.at(1).chunked);
}

TEST(Http, FailingBodySourceFailsTheTransfer) {
  TestHttpServer server(echo);
  http::Client client;
  http::StreamedBody stream;
  stream.read = [](std::span<char>) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("disk read failed"));
  };
  // The declared length promises ten bytes, but the first read already fails, so the request can't
  // be completed.
  stream.length = 10;
  http::Request request;
  request.method = "POST";
  request.url = server.url("/upload");
  request.body = stream;
  auto response = http::perform(client, request);
  ASSERT_FALSE(response);
  // The failure has its own kind, and the message carries the source's text after a fixed
  // beginning, so a caller can tell a local read error from a network one.
  EXPECT_EQ(response.error().kind, http::ErrorKind::body_source);
  EXPECT_EQ(response.error().message, "could not read the request body: disk read failed");
}

// Answers the first request on the first connection and keeps that connection; closes it
// unanswered once the next request on it has arrived whole, as a server does whose idle
// time-out ends just as the client sends on a kept connection. Every later connection gets
// its request's body back. Records each request's body in arrival order.
class DroppingKeptConnection {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens from here on, so a client may
  // connect before the thread reaches its first accept. The thread starts in the body, when all
  // members it uses are built.
  DroppingKeptConnection() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingKeptConnection() {
    // The flag is set before the connection that wakes the blocked accept. The other way round,
    // serve could take that connection for a client and wait for a request on it, while this side
    // waits in join.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  std::vector<std::string> bodies() const {
    // The list is copied under the lock because the serving thread may be adding to it.
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  // One request's body (by its Content-Length), or nothing once the peer is gone.
  std::optional<std::string> read_request(tcp::socket& socket, boost::asio::streambuf& buffer) {
    boost::system::error_code ec;
    // This may read past the blank line. The returned count covers the head alone, and the start
    // of the body stays in the buffer, which is why the caller owns the buffer and passes it in
    // again for the next request.
    const std::size_t head = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return std::nullopt;
    std::string text(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + head);
    buffer.consume(head);
    // Header names may come in any letter case, so the head is lowered before the search. The
    // unsigned char parameter keeps bytes above 0x7f from reaching tolower as negative numbers.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t length = 0;
    // 17 is the length of the searched text, line break and colon included. stoul skips the space
    // after it and stops at the line's end. A request without the header has length 0.
    if (auto at = text.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(text.substr(at + 17));
    // Just the missing part is read: with 300000 declared and 1000 already buffered, 299000 more.
    // The comparison also keeps the unsigned subtraction from wrapping around.
    if (buffer.size() < length) boost::asio::read(socket, buffer, boost::asio::transfer_exactly(length - buffer.size()), ec);
    if (ec) return std::nullopt;
    std::string body(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + length);
    buffer.consume(length);
    // The body is recorded before serve answers, so a client that has its response can rely on
    // finding the request in bodies(). A request cut off earlier is not recorded.
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
    return body;
  }

  // Connections are served one at a time, and their number decides how: number 0 is the one that
  // gets dropped, later ones are answered normally.
  void serve() {
    for (int connection = 0;; ++connection) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // The flag is looked at after accept returns, since the destructor's own connection is what
      // ends the wait.
      if (stopping_ || ec) return;
      boost::asio::streambuf buffer;
      if (connection == 0) {
        if (!read_request(socket, buffer)) continue;
        // A stated length and no "Connection: close" leave an HTTP/1.1 connection open, so the
        // client can use it for its next request.
        boost::asio::write(socket, boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")), ec);
        // The result is not needed, but the call matters: it waits until the second request has
        // arrived whole and records it. The socket is then closed by leaving the scope.
        read_request(socket, buffer);
        continue;  // closed, unanswered
      }
      if (auto body = read_request(socket, buffer)) kavro::test::write_response(socket, 200, "OK", {}, *body);
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  // Written by the destroying thread and read by the serving one without the lock, hence atomic.
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

TEST(Http, ARequestAKeptConnectionLostIsSentAgainWithItsBodyFromTheStart) {
  std::string payload(300000, '\0');
  // The pattern repeats every 23 bytes, so a body resumed at the wrong place shows. Byte 65536,
  // for example, is 'j' (65536 % 23 is 9) and not the 'a' of the start.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
  for (bool can_rewind : {true, false}) {
    SCOPED_TRACE(can_rewind ? "a body that can start again" : "a body that can't");
    // Declared before the client and so destroyed after it: the destructor waits for the serving
    // thread, which may still be reading on a connection the client holds.
    DroppingKeptConnection server;
    http::Client client;
    // This request opens the connection that the next one will reuse and lose.
    auto first = http::perform(client, http::Request{.url = server.url("/first")});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, "first");

    std::size_t offset = 0;
    int rewinds = 0;
    http::StreamedBody stream;
    stream.read = [&](std::span<char> out) -> std::expected<std::size_t, std::string> {
      const std::size_t n = std::min(out.size(), payload.size() - offset);
      std::copy_n(payload.data() + offset, n, out.data());
      offset += n;
      return n;
    };
    stream.length = payload.size();
    if (can_rewind) {
      // Rewinding puts the source back to its first byte and reports success. Without it the
      // second sending would go on from wherever the lost one had stopped.
      stream.rewind = [&] {
        offset = 0;
        ++rewinds;
        return true;
      };
    }
    http::Request request;
    request.method = "POST";
    request.url = server.url("/second");
    request.body = stream;
    auto response = http::perform(client, request);
    if (can_rewind) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body.size(), payload.size());
      EXPECT_TRUE(response->body == payload);
      EXPECT_EQ(rewinds, 1);
      EXPECT_EQ(server.bodies().size(), 3u);  // the first request, the lost one, the one sent again
    } else {
      EXPECT_FALSE(response);  // nothing to send again: the request fails, as it always did
    }
  }
}

TEST(Http, ErrorStatusIsAResponse) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) {
    kavro::test::write_response(s, 500, "Internal Server Error", {}, "{\"message\":\"broken\"}");
  });
  http::Client client;
  auto response = http::perform(client, http::Request{.url = server.url("/")});
  // A status of 500 still counts as success of the transfer: the error side is for exchanges that
  // gave no complete answer. The caller has to look at the status, and the body is kept for it.
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "{\"message\":\"broken\"}");
}

TEST(Http, TotalTimeOut) {
  // The handler sends nothing and waits for the client to hang up, so it is the client's own limit
  // that has to end the exchange.
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) { kavro::test::wait_for_close(s); });
  http::ClientOptions options;
  options.timeout = 300ms;
  http::Client client(options);
  auto response = http::perform(client, http::Request{.url = server.url("/slow")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::timeout);
  EXPECT_EQ(response.error().curl_code, 28);  // CURLE_OPERATION_TIMEDOUT
}

TEST(Http, ReadTimeOutBetweenBytes) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) {
    // The head promises 100 bytes and 7 follow. The transfer has therefore begun, and what runs
    // out is the wait for the next byte.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(head), ec);
    kavro::test::wait_for_close(s);
  });
  http::Client client;
  http::Request request{.url = server.url("/stall")};
  // This limit belongs to the request and the client has no total one set here, yet the error is
  // of the same kind as in the test above.
  request.read_timeout = 1s;
  auto response = http::perform(client, request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::timeout);
}

TEST(Http, DroppedConnectionNeverShowsTheToken) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket&) {});  // closes without answering
  http::ClientOptions options;
  options.default_headers.add("Authorization", "Bearer very-secret-token", true);
  http::Client client(options);
  auto response = http::perform(client, http::Request{.url = server.url("/drop")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::receive);
  EXPECT_FALSE(response.error().message.empty());
  // The token went out with the request, but the printed error must not contain it.
  EXPECT_EQ(http::to_string(response.error()).find("very-secret-token"), std::string::npos);
}

TEST(Http, RefusedConnection) {
  // The port is taken from a server that is destroyed at the end of the inner block, so nothing
  // listens there when the client connects.
  unsigned short port;
  {
    TestHttpServer gone(reply_ok);
    port = gone.port();
  }
  http::Client client;
  auto response = http::perform(client, http::Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::connect);
}

TEST(Http, LargeBodiesAndTheCap) {
  // 8 MiB, eight times the cap of 1 MiB used further down.
  const std::string big(8 << 20, 'b');
  TestHttpServer server([&](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/chunked") {
      // No declared length: the cap has to catch it while reading.
      std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(head), ec);
      std::string chunk(65536, 'c');
      char size_line[32];
      // Chunk sizes are written in hexadecimal: 65536 becomes "10000".
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
      // 64 chunks make 4 MiB, so the cap is passed long before the end. The client then hangs up,
      // and the loop stops at the first write that fails.
      for (int i = 0; i < 64 && !ec; ++i) {
        boost::asio::write(s, boost::asio::buffer(std::string(size_line) + chunk + "\r\n"), ec);
      }
      if (!ec) boost::asio::write(s, boost::asio::buffer(std::string("0\r\n\r\n")), ec);
      return;
    }
    kavro::test::write_response(s, 200, "OK", {}, big);
  });
  http::Client client;
  // No cap is set on this request, so the whole body has to arrive.
  auto full = http::perform(client, http::Request{.url = server.url("/big")});
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->body.size(), big.size());
  EXPECT_EQ(full->body, big);

  for (const char* path : {"/big", "/chunked"}) {
    http::Request capped{.url = server.url(path)};
    capped.max_body_bytes = 1 << 20;
    auto refused = http::perform(client, capped);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().kind, http::ErrorKind::too_large) << path;
    EXPECT_EQ(refused.error().message, "response body is larger than 1048576 bytes");
  }
}

// From 16 MiB a body's declared length reserves its room whole and the pages are faulted in
// beside the transfer: what is received must not depend on whether the length was true.
TEST(Http, LargeBodiesWhoseDeclaredLengthIsWrong) {
  // 20 MiB, which is above the 16 MiB from which the room is reserved whole.
  std::string pattern(20 << 20, '\0');
  // The second term changes with every 4096 bytes. Without it all pages would be alike and a
  // misplaced one would go unnoticed; with it byte 0 is 0 and byte 4096 is 1.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  TestHttpServer server([&](const ReceivedRequest& r, tcp::socket& s) {
    boost::system::error_code ec;
    auto send = [&](std::string_view bytes) { boost::asio::write(s, boost::asio::buffer(bytes.data(), bytes.size()), ec); };
    if (r.target == "/exact") {
      kavro::test::write_response(s, 200, "OK", {}, pattern);
    } else if (r.target == "/short") {
      // Declares 32 MiB, sends 1 MiB and hangs up.
      send("HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\nConnection: close\r\n\r\n");
      send(std::string_view(pattern).substr(0, 1 << 20));
    } else if (r.target == "/chunked") {
      // Chunked with a length header too small for it: the length is only a hint.
      send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 16777216\r\nConnection: close\r\n\r\n");
      // Twenty chunks of 1 MiB follow a header that declares 16 MiB, so the last four lie beyond
      // the reserved room.
      for (std::size_t at = 0; at < pattern.size() && !ec; at += 1 << 20) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%x\r\n", 1 << 20);
        send(size_line);
        send(std::string_view(pattern).substr(at, 1 << 20));
        send("\r\n");
      }
      send("0\r\n\r\n");
    }
  });
  http::Client client;
  auto exact = http::perform(client, http::Request{.url = server.url("/exact")});
  ASSERT_TRUE(exact) << exact.error().message;
  // Compared inside EXPECT_TRUE, so that a failure does not print 20 MiB.
  EXPECT_TRUE(exact->body == pattern);

  // The body outgrows the room its length reserved: the block moves while it is filled.
  auto chunked = http::perform(client, http::Request{.url = server.url("/chunked")});
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_TRUE(chunked->body == pattern) << chunked->body.size();

  auto cut = http::perform(client, http::Request{.url = server.url("/short")});
  // A body that ends before its declared length is an error and not a shorter response. The kind
  // is left open except that the cap must not be blamed.
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().kind, http::ErrorKind::too_large) << cut.error().message;
}

// A body checked as UTF-8 while it arrives: the transfer vouches for a start of it made
// of whole sequences, however the pieces were cut, and never for an ill-formed byte.
TEST(Http, ABodyCheckedAsUtf8AsItArrives) {
  // Five bytes a period, so curl's reads cut characters; 3 MiB, so there are many reads.
  std::string text;
  while (text.size() < (3u << 20)) text += "ab\xE2\x82\xAC";
  // The text grows by 5 bytes until it has at least 3 MiB, which gives 3145730. Taking off 1000
  // leaves a multiple of 5, so the byte replaced is an 'a' and everything before it is well
  // formed.
  const std::size_t bad_at = text.size() - 1000;  // on a period's start
  std::string broken = text;
  broken[bad_at] = '\xFF';
  TestHttpServer server([&](const ReceivedRequest& r, tcp::socket& s) {
    const std::string& body = r.target == "/broken" ? broken : text;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(head), ec);
    // 4099 is not a multiple of 5, so the cuts move through the pattern. The first falls after 819
    // periods and 4 bytes, within the three-byte character.
    for (std::size_t at = 0; at < body.size() && !ec; at += 4099) {
      boost::asio::write(s, boost::asio::buffer(body.data() + at, std::min<std::size_t>(4099, body.size() - at)), ec);
    }
  });
  http::Client client;
  http::Request request{.url = server.url("/text")};
  request.check_utf8 = true;
  auto whole = http::perform(client, request);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_TRUE(whole->body == text);
  EXPECT_EQ(whole->utf8_valid, text.size());

  request.url = server.url("/broken");
  auto bad = http::perform(client, request);
  // Ill-formed text does not fail the transfer: the body comes back unchanged, and only the count
  // tells how much was checked.
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_TRUE(bad->body == broken);
  EXPECT_LE(bad->utf8_valid, bad_at);
  // The count may stop short of the bad byte, so the rest is scanned from there. The two lengths
  // together have to end exactly at bad_at, which also shows that the count did not stop inside a
  // character.
  EXPECT_EQ(bad->utf8_valid + kavro::platform::text::well_formed_prefix(std::string_view(bad->body).substr(bad->utf8_valid)),
            bad_at);

  // Not asked for: nothing is vouched for.
  auto unchecked = http::perform(client, http::Request{.url = server.url("/text")});
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->utf8_valid, 0u);
}

TEST(Http, BodySinkGetsChunksAndCanStop) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) {
    kavro::test::write_response(s, 203, "Non-Authoritative", {}, std::string(300000, 'k'));
  });
  http::Client client;
  std::size_t total = 0;
  int status = 0;
  http::Request request{.url = server.url("/")};
  // How many chunks come is not fixed, so the sizes are added up; the status is handed over with
  // each one.
  request.on_body = [&](int st, std::string_view chunk) {
    status = st;
    total += chunk.size();
    return true;
  };
  auto response = http::perform(client, request);
  ASSERT_TRUE(response);
  // What went to the sink is not kept in the response as well.
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(total, 300000u);
  EXPECT_EQ(status, 203);

  // A sink that returns false ends the transfer, and the error kind differs from the one a stop
  // token gives.
  request.on_body = [](int, std::string_view) { return false; };
  auto stopped = http::perform(client, request);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, http::ErrorKind::aborted);
}

TEST(Http, ExplicitProxiesOnlyAndExclusions) {
  TestHttpServer server(echo);
  // The test server plays the proxy here: it gets the client's request and echoes the target as it
  // was written.
  http::Client via_proxy(http::ClientOptions{.proxies = {.http = server.url("")}});
  // Names under .invalid are reserved and never resolve, so an answer can come only through the
  // proxy.
  auto proxied = http::perform(via_proxy, http::Request{.url = "http://kavro-test.invalid/through"});
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(proxied->body, "GET http://kavro-test.invalid/through\n");  // absolute form: the proxy got it

  // The exclusion list sends 127.0.0.1 direct past a proxy that refuses everything.
  http::Client excluded(http::ClientOptions{.proxies = {.http = "http://127.0.0.1:1", .no_proxy = "127.0.0.1"}});
  auto direct = http::perform(excluded, http::Request{.url = server.url("/direct")});
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "GET /direct\n");

  // Proxy variables in the environment are not curl's business.
  auto proxies = std::make_optional<kavro::testing::ScopedEnv>();
  proxies->set("http_proxy", "http://127.0.0.1:1").set("ALL_PROXY", "http://127.0.0.1:1");
  // The client is built and used while the variables are set, so reading them at either moment
  // would send the request to port 1.
  http::Client plain;
  auto unproxied = http::perform(plain, http::Request{.url = server.url("/env")});
  proxies.reset();
  ASSERT_TRUE(unproxied) << unproxied.error().message;
  EXPECT_EQ(unproxied->body, "GET /env\n");

  // The same dead address given as an explicit proxy does fail, which shows that the two direct
  // requests above would have failed too had they gone through it.
  http::Client bad_proxy(http::ClientOptions{.proxies = {.all = "http://127.0.0.1:1"}});
  auto failed = http::perform(bad_proxy, http::Request{.url = server.url("/x")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, http::ErrorKind::connect);
}

TEST(Http, InvalidRequestsAreRefusedWithoutEchoingValues) {
  http::Client client;
  // Nothing is expected to listen on port 1: a request that went out would fail with the connect
  // kind, so invalid_request shows that it was stopped before that.
  http::Request request{.url = "http://127.0.0.1:1/"};
  request.headers.add("Authorization", "Bearer leaked\r\nX-Evil: 1", true);
  auto refused = http::perform(client, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::invalid_request);
  // The message names the header but not its value, which may be a secret.
  EXPECT_EQ(refused.error().message, "invalid value for header `Authorization`");

  // libcurl can read local files through this scheme, so the client has to refuse it itself.
  auto bad_scheme = http::perform(client, http::Request{.url = "file:///etc/passwd"});
  ASSERT_FALSE(bad_scheme);
  EXPECT_EQ(bad_scheme.error().kind, http::ErrorKind::invalid_request);

  // A space in the method would change the request line, so the method is checked as well.
  auto bad_method = http::perform(client, http::Request{.method = "GET /x", .url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().kind, http::ErrorKind::invalid_request);
}

TEST(Http, StopTokenCancelsATransfer) {
  TestHttpServer server([](const ReceivedRequest&, tcp::socket& s) { kavro::test::wait_for_close(s); });
  http::Client client;
  std::stop_source stop;
  std::thread stopper([&] {
    // The pause lets the transfer get under way first. perform blocks its caller, so the stop has
    // to come from another thread.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto response = http::perform(client, http::Request{.url = server.url("/")}, stop.get_token());
  // Joined before the assertion, which returns from the test when it fails: destroying a thread
  // that was not joined would end the whole program.
  stopper.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::cancelled);
}

TEST(Http, TlsFailureCarriesTheHandshakeText) {
  // A server that answers the TLS hello in plain HTTP: the handshake fails.
  TestHttpServer server(reply_ok, /*read_request_first=*/false);
  http::Client client;
  // The URL is put together by hand to pair https with the port of a plain server.
  auto response = http::perform(client, http::Request{.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, http::ErrorKind::tls);
  EXPECT_FALSE(response.error().tls_error.empty());
}

TEST(Http, SslContextHookRunsAndCanRefuse) {
  TestHttpServer server(reply_ok);
  int calls = 0;
  http::ClientOptions options;
  // The hook is given the TLS context and may refuse it by returning an error. It counts its calls
  // through a reference, so `calls` has to outlive the transfer.
  options.ssl_context_hook = std::make_shared<http::SslContextHook>([&](void* ctx) -> std::expected<void, std::string> {
    ++calls;
    EXPECT_NE(ctx, nullptr);
    return std::unexpected(std::string("no usable roots"));
  });
  http::Client client(options);
  auto response = http::perform(client, http::Request{.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response.error().kind, http::ErrorKind::tls);
  // The hook's text becomes the message unchanged, under the same kind as a failed handshake.
  EXPECT_EQ(response.error().message, "no usable roots");
}

TEST(HttpAsync, ResumesOnTheCallersThreadAndCancels) {
  TestHttpServer server([](const ReceivedRequest& r, tcp::socket& s) {
    if (r.target == "/slow") return kavro::test::wait_for_close(s);
    kavro::test::write_response(s, 200, "OK", {}, "async");
  });
  http::Client client;
  auto runtime = rt::Runtime::current_thread();
  const auto main_id = std::this_thread::get_id();
  // The lambda is called at once, and its captures live in the temporary closure. That lasts until
  // block_on returns, so the coroutine can use them after each suspension.
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    http::Request fast{.url = server.url("/fast")};
    auto response = co_await http::perform_async(client, std::move(fast));
    // EXPECT and not ASSERT: a failing ASSERT uses a plain return, which a coroutine does not
    // allow.
    EXPECT_TRUE(response && response->body == "async");
    EXPECT_EQ(std::this_thread::get_id(), main_id);

    http::Request slow_request{.url = server.url("/slow")};
    // The handler for "/slow" sends no answer, so the 100 ms limit is what ends the wait, and the
    // result is empty.
    auto slow = co_await rt::timeout(100ms, http::perform_async(client, std::move(slow_request)));
    EXPECT_FALSE(slow.has_value());  // the transfer was stopped, the wait ended
  }());
}

}  // namespace
