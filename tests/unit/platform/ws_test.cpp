#include "platform/ws.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "support/run_task.hpp"

namespace kavro::platform::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using kavro::testing::run_task;

// A peer on 127.0.0.1 that serves one connection on a thread of its own with
// Beast's blocking calls, so the client under test is checked against another
// implementation of the protocol.
class Peer {
 public:
  explicit Peer(std::function<void(tcp::socket&)> serve)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, serve = std::move(serve)] {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (!ec) serve(socket);
    });
  }
  // A blocked accept() does not notice its socket closing: a connection wakes it.
  ~Peer() {
    boost::system::error_code ignored;
    if (thread_.joinable()) {
      tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ignored);
      thread_.join();
    }
    acceptor_.close(ignored);
  }
  // Waits for the peer to finish serving the connection it accepted; what it
  // wrote down is only safe to read after this.
  void finish() { thread_.join(); }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/ws/?EIO=4") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Accepts the upgrade, keeping the request it came with.
void accept(websocket::stream<tcp::socket&>& ws, bhttp::request<bhttp::string_body>* seen = nullptr) {
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> request;
  bhttp::read(ws.next_layer(), buffer, request);
  if (seen) *seen = request;
  ws.accept(request);
}

std::string read_text(websocket::stream<tcp::socket&>& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

ConnectOptions options_for(std::string url) {
  ConnectOptions options;
  options.url = std::move(url);
  options.connect_timeout = std::chrono::seconds(30);
  return options;
}

TEST(WebSocket, SendsHeadersAndExchangesTextAndBinaryFrames) {
  bhttp::request<bhttp::string_body> seen;
  Peer peer([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws, &seen);
    for (int i = 0; i < 2; ++i) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      ws.text(ws.got_text());
      ws.write(buffer.data());  // echo, keeping the frame's kind
    }
    ws.close(websocket::close_code::normal);
  });
  auto options = options_for(peer.url("/ws/?EIO=4&transport=websocket"));
  options.headers.add("Authorization", "Bearer t0k", true);
  options.headers.add("User-Agent", "KavroCli/1.0.1 Test");
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(std::move(options));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    if (!conn) co_return;
    EXPECT_TRUE(co_await conn->send_text("40"));
    EXPECT_TRUE(co_await conn->send_binary(std::string("\x00\xff", 2)));
    auto first = co_await conn->read();
    auto second = co_await conn->read();
    EXPECT_TRUE(first && first->kind == FrameKind::text && first->data == "40");
    EXPECT_TRUE(second && second->kind == FrameKind::binary && second->data == std::string("\x00\xff", 2));
    auto closing = co_await conn->read();
    EXPECT_TRUE(closing && closing->kind == FrameKind::close && closing->close_code == 1000);
    auto after = co_await conn->read();
    EXPECT_TRUE(!after && after.error().kind == ErrorKind::connection_closed);
  }());
  peer.finish();
  EXPECT_EQ(seen.target(), "/ws/?EIO=4&transport=websocket");
  EXPECT_EQ(seen[bhttp::field::authorization], "Bearer t0k");
  EXPECT_EQ(seen[bhttp::field::user_agent], "KavroCli/1.0.1 Test");
  EXPECT_EQ(seen[bhttp::field::host], "127.0.0.1:" + std::to_string(peer.port()));
}

TEST(WebSocket, ARefusedUpgradeKeepsItsStatusHeadersAndBody) {
  for (unsigned status : {401u, 429u, 503u}) {
    Peer peer([status](tcp::socket& socket) {
      beast::flat_buffer buffer;
      bhttp::request<bhttp::string_body> request;
      bhttp::read(socket, buffer, request);
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(status), 11};
      response.set("Retry-After", "7");
      response.body() = "go away";
      response.prepare_payload();
      bhttp::write(socket, response);
    });
    run_task([&]() -> runtime::Task<void> {
      auto conn = co_await connect(options_for(peer.url()));
      EXPECT_FALSE(conn);
      if (conn) co_return;
      EXPECT_EQ(conn.error().kind, ErrorKind::http_status) << status;
      EXPECT_EQ(conn.error().http_status, status);
      EXPECT_EQ(conn.error().response_headers.get("retry-after"), "7");
      EXPECT_EQ(conn.error().response_body, "go away");
    }());
  }
}

TEST(WebSocket, ConnectFailuresAreClassified) {
  // A port that nothing listens on: bound and never listening, so a connection
  // is refused and no other process can take the port meanwhile.
  asio::io_context io;
  tcp::acceptor bound_only(io);
  bound_only.open(tcp::v4());
  bound_only.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t closed_port = bound_only.local_endpoint().port();
  Peer plain_tcp([](tcp::socket& socket) {
    // Answers a TLS hello with plain HTTP. The whole hello record is read first,
    // and the client is left to hang up, so that no unread byte turns the close
    // into a reset that the client would see before the answer.
    boost::system::error_code ec;
    unsigned char header[5];
    asio::read(socket, asio::buffer(header), ec);
    if (ec) return;
    std::vector<char> record(static_cast<std::size_t>(header[3]) << 8 | header[4]);
    asio::read(socket, asio::buffer(record), ec);
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    char rest[512];
    while (!ec) socket.read_some(asio::buffer(rest), ec);
  });
  struct Case {
    std::string url;
    ErrorKind kind;
  };
  auto roots = tls_roots::StoreBuilder::create();
  ASSERT_TRUE(roots) << roots.error();
  const tls_roots::RootStore store = std::move(*roots).finish();
  const std::vector<Case> cases = {
      {"http://127.0.0.1/ws/", ErrorKind::url},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/ws/", ErrorKind::io},
      {"wss://127.0.0.1:" + std::to_string(plain_tcp.port()) + "/ws/", ErrorKind::tls},
  };
  for (const auto& c : cases) {
    auto options = options_for(c.url);
    options.roots = store;
    run_task([&]() -> runtime::Task<void> {
      auto conn = co_await connect(std::move(options));
      EXPECT_FALSE(conn) << c.url;
      if (!conn) EXPECT_EQ(conn.error().kind, c.kind) << c.url << ": " << conn.error().text;
    }());
  }
  run_task([&]() -> runtime::Task<void> {
    auto options = options_for("ws://127.0.0.1:1/");
    options.headers.add("Authorization", "Bearer a\nb");
    auto conn = co_await connect(std::move(options));
    EXPECT_TRUE(!conn && conn.error().kind == ErrorKind::url);
  }());
}

TEST(WebSocket, CloseCodesGoBothWays) {
  websocket::close_reason received;
  Peer peer([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);  // ends with the client's close
    received = ws.reason();
  });
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(peer.url()));
    EXPECT_TRUE(conn);
    if (!conn) co_return;
    EXPECT_TRUE(co_await conn->close(std::nullopt));
    auto again = co_await conn->close(1000);
    EXPECT_TRUE(!again && again.error().kind == ErrorKind::already_closed);
  }());
  // A close without a code is an empty close frame.
  peer.finish();
  EXPECT_EQ(received.code, websocket::close_code::none);

  Peer coded([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    ws.close(websocket::close_reason(static_cast<websocket::close_code>(4001), "bye now"));
  });
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(coded.url()));
    if (!conn) co_return;
    auto frame = co_await conn->read();
    EXPECT_TRUE(frame && frame->kind == FrameKind::close);
    if (frame) {
      EXPECT_EQ(frame->close_code, 4001);
      EXPECT_EQ(frame->data, "bye now");
    }
  }());
}

TEST(WebSocket, PingsAreAnsweredWithTheSamePayloadAndReported) {
  std::string pong_payload;
  Peer peer([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pong_payload = std::string(payload);
    });
    ws.ping(websocket::ping_data("hb-1"));
    ws.text(true);
    ws.write(asio::buffer(std::string("2")));
    // Reads until the client's text arrives; the pong comes before it.
    EXPECT_EQ(read_text(ws), "done");
  });
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(peer.url()));
    if (!conn) co_return;
    auto ping = co_await conn->read();
    EXPECT_TRUE(ping && ping->kind == FrameKind::ping && ping->data == "hb-1");
    auto text = co_await conn->read();
    EXPECT_TRUE(text && text->data == "2");
    EXPECT_TRUE(co_await conn->send_text("done"));
  }());
  peer.finish();
  EXPECT_EQ(pong_payload, "hb-1");
}

TEST(WebSocket, ASilentConnectionFailsAtTheReadDeadline) {
  Peer peer([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    // Silent until the client drops the connection.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
  });
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(peer.url()));
    if (!conn) co_return;
    conn->set_read_deadline(std::chrono::milliseconds(50));
    auto frame = co_await conn->read();
    EXPECT_TRUE(!frame && frame.error().kind == ErrorKind::timeout);
  }());
}

TEST(WebSocket, AReadCancelledByARaceLosesNoFrame) {
  std::mutex lock;
  std::condition_variable cv;
  bool may_send = false;
  Peer peer([&](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    {
      std::unique_lock guard(lock);
      cv.wait(guard, [&] { return may_send; });
    }
    ws.text(true);
    ws.write(asio::buffer(std::string("42[\"event\",{}]")));
    boost::system::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  });
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(peer.url()));
    if (!conn) co_return;
    // Nothing can arrive before may_send: the race always goes to the timer.
    auto raced = co_await runtime::timeout(std::chrono::milliseconds(1), conn->read());
    EXPECT_FALSE(raced);
    {
      std::lock_guard guard(lock);
      may_send = true;
    }
    cv.notify_all();
    auto frame = co_await conn->read();
    EXPECT_TRUE(frame && frame->data == "42[\"event\",{}]");
  }());
}

// The test lets a peer go on turn by turn: the peer waits for its turn, the test allows it.
class Turns {
 public:
  void wait(int turn) {
    std::unique_lock guard(lock_);
    cv_.wait(guard, [&] { return allowed_ >= turn; });
  }
  void allow(int turn) {
    {
      std::lock_guard guard(lock_);
      allowed_ = turn;
    }
    cv_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int allowed_ = 0;
};

// A peer that sends `first` on turn 1, `second` on turn 2 and closes on turn 3.
std::function<void(tcp::socket&)> two_frames_on_turns(Turns& turns, std::string first, std::string second) {
  return [&turns, first = std::move(first), second = std::move(second)](tcp::socket& socket) {
    websocket::stream<tcp::socket&> ws(socket);
    accept(ws);
    ws.text(true);
    turns.wait(1);
    ws.write(asio::buffer(first));
    turns.wait(2);
    ws.write(asio::buffer(second));
    turns.wait(3);
    boost::system::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  };
}

// A task that waits on a connection beside its other sources with one waiter: the wait
// holds while nothing has arrived, ends when a frame does and when the stream ends, takes
// nothing (the frame is still there for try_read), and a wait that lost a race leaves no
// waiter behind that could hide the next frame.
TEST(WebSocket, ReadyAnyWakesOnAFrameAndOnTheEndAndTakesNothing) {
  Turns turns;
  Peer peer(two_frames_on_turns(turns, "first", "second"));
  const auto allow = [&](int turn) { turns.allow(turn); };
  std::vector<std::string> got = run_task([&]() -> runtime::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto conn = co_await connect(options_for(peer.url()));
    if (!conn) co_return std::vector<std::string>{"no connection: " + to_string(conn.error())};
    auto [quiet_tx, quiet_rx] = runtime::unbounded_channel<int>();
    const auto next_text = [&] {
      auto frame = conn->try_read();
      if (!frame) return std::string("nothing waiting");
      if (!*frame) return "error " + to_string(frame->error());
      return (*frame)->kind == FrameKind::close ? "close " + std::to_string((*frame)->close_code.value_or(0))
                                                : (*frame)->data;
    };

    const auto quiet_for = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const bool early = co_await runtime::ready_any_until(quiet_for, *conn, quiet_rx);
    out.push_back(early ? "woken early" : "held");
    allow(1);
    co_await runtime::ready_any(*conn, quiet_rx);
    out.push_back(next_text());

    // A wait cancelled by a race: the next frame still ends the next wait.
    auto waiting = runtime::ready_any(*conn, quiet_rx);
    const bool won = co_await runtime::timeout(std::chrono::milliseconds(5), std::move(waiting));
    out.push_back(won ? "race won" : "race lost");
    allow(2);
    co_await runtime::ready_any(quiet_rx, *conn);
    out.push_back(next_text());

    allow(3);
    co_await runtime::ready_any(*conn);
    out.push_back(next_text());
    co_await runtime::ready_any(*conn);
    out.push_back(next_text());

    // A connection that was never opened is ready at once, with its error.
    Connection none;
    co_await runtime::ready_any(none);
    out.push_back(none.try_read() && !*none.try_read() ? "unopened ready" : "unopened waits");
    co_return out;
  }());
  peer.finish();
  EXPECT_EQ(got, (std::vector<std::string>{"held", "first", "race lost", "second", "close 1000",
                                           "error connection closed", "unopened ready"}));
}

// Read pacing: a frame that comes while the stream is busy (the last read found its
// bytes within an interval of asking) waits in the socket until the interval has passed;
// nothing is lost, and the close comes through as before.
TEST(WebSocket, ABusyStreamIsReadOncePerPacingInterval) {
  Turns turns;
  Peer peer(two_frames_on_turns(turns, "a", "b"));
  const auto allow = [&](int turn) { turns.allow(turn); };
  using Clock = std::chrono::steady_clock;
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(options_for(peer.url()));
    CO_ASSERT(conn);
    conn->set_read_pacing(std::chrono::milliseconds(500));
    allow(1);
    auto a = co_await conn->read();
    const auto read_a = Clock::now();
    CO_ASSERT(a && a->data == "a");
    allow(2);
    auto b = co_await conn->read();
    const auto read_b = Clock::now();
    CO_ASSERT(b && b->data == "b");
    EXPECT_GE(read_b - read_a, std::chrono::milliseconds(250)) << "b was read before the interval passed";
    allow(3);
    auto close = co_await conn->read();
    EXPECT_TRUE(close && close->kind == FrameKind::close && close->close_code == 1000);
  }());
  peer.finish();
}

// ---- Messages that arrive together -------------------------------------------------
//
// The reader takes every message that came with one read of the socket before it
// waits again; these peers write frames byte by byte as the protocol lays them out,
// the first ones in the same write as the upgrade answer, so that several messages,
// and pieces of others, arrive together.

// A frame as a server sends it (unmasked).
std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  out += payload;
  return out;
}
std::string text_frame(std::string_view payload) { return server_frame(0x1, payload); }

std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  payload += reason;
  return server_frame(0x8, payload);
}

// The upgrade answer written by hand, so that frames can follow it in the same write.
std::string upgrade_answer(tcp::socket& socket) {
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> request;
  bhttp::read(socket, buffer, request);
  websocket::detail::sec_ws_accept_type accept_key;
  websocket::detail::make_sec_ws_accept(accept_key, request[bhttp::field::sec_websocket_key]);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
         "Sec-WebSocket-Accept: " + std::string(accept_key.data(), accept_key.size()) + "\r\n\r\n";
}

TEST(WebSocket, MessagesThatArriveTogetherAreReadInOrder) {
  struct Write {
    std::string bytes;
    std::size_t after_reads = 0;  // written once the client has read this many frames
  };
  struct Expected {
    FrameKind kind = FrameKind::text;
    std::string data;
    std::optional<std::uint16_t> close_code;
  };
  struct Case {
    std::string name;
    std::vector<Write> writes;  // the first one goes with the upgrade answer
    std::vector<Expected> frames;
    ErrorKind end = ErrorKind::connection_closed;
    std::size_t held_back = 0;  // the upgrade answer's last bytes that wait for the first write
  };
  // More messages than the queue holds, over several reads of the socket, each read
  // ending inside a frame.
  std::string many;
  std::vector<Expected> many_read;
  for (int i = 0; i < 300; ++i) {
    std::string payload = fmt::format("{:03}", i) + std::string(997, static_cast<char>('a' + i % 26));
    many += text_frame(payload);
    many_read.push_back({FrameKind::text, payload, std::nullopt});
  }
  const std::string long_text(300, 'b');
  const std::string long_frame = text_frame(long_text);
  const Case cases[] = {
      {"more messages than the queue holds", {{many, 0}}, many_read},
      {"a close frame in the middle",
       {{text_frame("a") + text_frame("b") + close_frame(4000, "bye") + text_frame("c"), 0}},
       {{FrameKind::text, "a", {}}, {FrameKind::text, "b", {}}, {FrameKind::close, "bye", 4000}}},
      {"a ping in the middle",
       {{text_frame("a") + server_frame(0x9, "p") + text_frame("b"), 0}},
       {{FrameKind::text, "a", {}}, {FrameKind::ping, "p", {}}, {FrameKind::text, "b", {}}}},
      {"a frame cut inside its payload",
       {{text_frame("a") + long_frame.substr(0, 100), 0}, {long_frame.substr(100) + text_frame("c"), 1}},
       {{FrameKind::text, "a", {}}, {FrameKind::text, long_text, {}}, {FrameKind::text, "c", {}}}},
      {"a frame cut inside its header",
       {{text_frame("a") + long_frame.substr(0, 3), 0}, {long_frame.substr(3), 1}},
       {{FrameKind::text, "a", {}}, {FrameKind::text, long_text, {}}}},
      {"a fragmented message between whole ones",
       {{text_frame("a") + server_frame(0x1, "b1", false) + server_frame(0x0, "b2") + text_frame("c"), 0}},
       {{FrameKind::text, "a", {}}, {FrameKind::text, "b1b2", {}}, {FrameKind::text, "c", {}}}},
      {"binary and text messages",
       {{server_frame(0x2, std::string("x\0y", 3)) + text_frame("t"), 0}},
       {{FrameKind::binary, std::string("x\0y", 3), {}}, {FrameKind::text, "t", {}}}},
      {"invalid UTF-8 after a valid message",
       {{text_frame("a") + text_frame("\xff") + text_frame("c"), 0}},
       {{FrameKind::text, "a", {}}},
       ErrorKind::protocol},
      {"a masked frame after a valid message",
       {{text_frame("a") + std::string("\x81\x81\x01\x02\x03\x04\x60", 7) + text_frame("c"), 0}},
       {{FrameKind::text, "a", {}}},
       ErrorKind::protocol},
      {"an upgrade answer cut inside the blank line that ends it",
       {{text_frame("a") + text_frame("b"), 0}},
       {{FrameKind::text, "a", {}}, {FrameKind::text, "b", {}}},
       ErrorKind::connection_closed,
       /*held_back=*/1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::condition_variable cv;
    std::size_t reads = 0;
    Peer peer([&](tcp::socket& socket) {
      std::string first = upgrade_answer(socket);
      if (c.held_back != 0) {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(first.substr(0, first.size() - c.held_back)), ec);
        first = first.substr(first.size() - c.held_back);
      }
      for (std::size_t i = 0; i < c.writes.size(); ++i) {
        {
          std::unique_lock guard(lock);
          cv.wait(guard, [&] { return reads >= c.writes[i].after_reads; });
        }
        const std::string bytes = (i == 0 ? first : std::string()) + c.writes[i].bytes;
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
      }
      // The end of the stream after what was written; then wait for the client to go.
      boost::system::error_code ec;
      socket.shutdown(tcp::socket::shutdown_send, ec);
      char sink[512];
      while (!ec) socket.read_some(asio::buffer(sink), ec);
    });
    run_task([&]() -> runtime::Task<void> {
      auto conn = co_await connect(options_for(peer.url()));
      CO_ASSERT(conn);
      for (const auto& want : c.frames) {
        auto got = co_await conn->read();
        CO_ASSERT(got);
        EXPECT_EQ(got->kind, want.kind);
        EXPECT_EQ(got->data, want.data);
        EXPECT_EQ(got->close_code, want.close_code);
        {
          std::lock_guard guard(lock);
          ++reads;
        }
        cv.notify_all();
      }
      auto after = co_await conn->read();
      EXPECT_TRUE(!after) << "one frame more: " << (after ? after->data : "");
      if (!after) EXPECT_EQ(after.error().kind, c.end) << after.error().text;
    }());
    peer.finish();
  }
}

TEST(WebSocket, TunnelsThroughAnHttpProxy) {
  bhttp::request<bhttp::empty_body> connect_request;
  Peer proxy([&](tcp::socket& socket) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::empty_body> parser;
    bhttp::read_header(socket, buffer, parser);
    connect_request = parser.get();
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")));
    // The tunnel now carries the WebSocket: serve it here.
    websocket::stream<tcp::socket&> ws(socket);
    bhttp::request<bhttp::string_body> request;
    bhttp::read(socket, buffer, request);
    ws.accept(request);
    ws.text(true);
    ws.write(asio::buffer(std::string("0{}")));
    boost::system::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  });
  auto options = options_for("ws://events.example:8080/ws/");
  options.proxy = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
  run_task([&]() -> runtime::Task<void> {
    auto conn = co_await connect(std::move(options));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text);
    if (!conn) co_return;
    auto frame = co_await conn->read();
    EXPECT_TRUE(frame && frame->data == "0{}");
  }());
  EXPECT_EQ(connect_request.method(), bhttp::verb::connect);
  EXPECT_EQ(connect_request.target(), "events.example:8080");
  EXPECT_EQ(connect_request[bhttp::field::proxy_authorization], "Basic dXNlcjpwdw==");
}

TEST(WebSocketUrl, ParsesTheTargetsOfWsUrls) {
  struct Case {
    std::string_view url;
    std::optional<Target> want;
  };
  const std::vector<Case> cases = {
      {"ws://h/ws/?EIO=4&transport=websocket", Target{false, "h", 80, "/ws/?EIO=4&transport=websocket"}},
      {"WSS://user:pw@Host.example:8443/ws/#frag", Target{true, "Host.example", 8443, "/ws/"}},
      {"wss://[::1]/", Target{true, "::1", 443, "/"}},
      {"ws://h?x=1", Target{false, "h", 80, "/?x=1"}},
      {"https://h/", std::nullopt},
      {"ws://h:0/", std::nullopt},
      {"ws://h:70000/", std::nullopt},
      {"ws://:80/", std::nullopt},
      {"ws://[::1/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_url(c.url);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->tls, c.want->tls) << c.url;
    EXPECT_EQ(got->host, c.want->host) << c.url;
    EXPECT_EQ(got->port, c.want->port) << c.url;
    EXPECT_EQ(got->target, c.want->target) << c.url;
  }
}

TEST(WebSocketUrl, ProxiesFollowTheHttpRulesAndNoProxy) {
  http::Proxies proxies;
  proxies.http = "http://plain:3128";
  proxies.https = "http://secure:3128";
  struct Case {
    std::optional<std::string> no_proxy;
    std::string_view url;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "ws://a.example/ws/", "http://plain:3128"},
      {std::nullopt, "wss://a.example/ws/", "http://secure:3128"},
      {"example", "wss://a.example/ws/", std::nullopt},
      {".example", "wss://a.example/ws/", std::nullopt},
      {"example", "wss://anexample/ws/", "http://secure:3128"},
      {"other, A.EXAMPLE", "wss://a.example/ws/", std::nullopt},
      {"*", "ws://anything/", std::nullopt},
      {"127.0.0.1", "ws://127.0.0.1:9/", std::nullopt},
      {"0.1", "ws://127.0.0.1:9/", "http://plain:3128"},
      {"::1", "ws://[::1]:9/", std::nullopt},
  };
  for (const auto& c : cases) {
    proxies.no_proxy = c.no_proxy;
    EXPECT_EQ(ws::proxy_for(proxies, c.url), c.want) << c.url << " with " << c.no_proxy.value_or("-");
  }
}

}  // namespace
}  // namespace kavro::platform::ws
