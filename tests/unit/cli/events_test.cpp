/*
 * Exercises the event stream command from its text helpers up to a whole run. The early tests are
 * tables that feed one helper at a time: patterns are normalised, the API root becomes a WebSocket
 * URL, frames become events, and events become printed lines. The last test joins these paths by
 * running run_event_stream against FeedPeer, a loopback server on its own thread, while
 * StreamHooks replaces the output streams, the sleeps and the interrupt. Backoff ties the parts
 * together: failures lengthen the wait, and progress on a connection brings it back to one second.
 */
#include "cli/events.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/run_task.hpp"
#include "support/scoped_env.hpp"

namespace kavro::cli::events {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Slashes turn into dots, outer blanks go, and '.e.*' is added when no 'e' segment or '#' is
// present. So '  u/alice:me ' is trimmed, loses its ':me' suffix and becomes 'u.alice.e.*', while
// 'u/alice/e' gains nothing. An empty middle segment and a lone slash both give '*', yet an empty
// pattern keeps its empty segment and gives '.e.*'.
TEST(EventPatterns, NormalFormsOfPatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"/u/alice/p/sales/", "u.alice.p.sales.e.*"},
      {"u/alice/p/sales:@bob", "u.alice.p.sales.e.*"},
      {"  u/alice:me ", "u.alice.e.*"},
      {"u/alice", "u.alice.e.*"},
      {"u.alice.e.created", "u.alice.e.created"},
      {"u/alice/e/x", "u.alice.e.x"},
      {"u/alice/e", "u.alice.e"},
      {"u//c", "u.*.c.e.*"},
      {"/", "*.e.*"},
      {"", ".e.*"},
      {"u.alice.#", "u.alice.#"},
      // A colon and '@' at the very end are no owner suffix.
      {"u/alice:@", "u.alice:@.e.*"},
      {"me", "me.e.*"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fqnp(c.pattern), c.want) << c.pattern;
}

TEST(EventPatterns, CountsDistinctNormalFormsAndKeepsRawValues) {
  // Only blanks are trimmed before comparing, so '/u/a/p/x/' stays beside 'u/a/p/x' although both
  // have the same normal form. First-seen order is kept.
  EXPECT_EQ(raw_patterns({" u/a/p/x ", "", "   ", "/u/a/p/x/", "u/a/p/x "}),
            (std::vector<std::string>{"u/a/p/x", "/u/a/p/x/", "u/a/p/x"}));
  // The first three share the normal form 'u.a.p.x.e.*', and 'u/b' adds the second.
  EXPECT_EQ(count_distinct_patterns({"u/a/p/x", "/u/a/p/x/", "u.a.p.x.e.*", "u/b"}), 2u);
  std::vector<std::string> many;
  // The index wraps at 64, so the 65th entry repeats 'u/a/p/r0' and must not be counted again.
  for (int i = 0; i < 65; ++i) many.push_back("u/a/p/r" + std::to_string(i % 64));
  EXPECT_EQ(count_distinct_patterns(many), 64u);
  EXPECT_EQ(debug_list({"a", "b\"c\\d", "e\x1b"}), "[\"a\", \"b\\\"c\\\\d\", \"e\\u{1b}\"]");
}

TEST(EventUrl, MapsTheApiRoot) {
  struct Case {
    std::string_view root;
    std::expected<std::string, std::string> url;
    std::string_view origin;
  };
  const std::vector<Case> cases = {
      {"https://api.example:8443/v1/", "wss://api.example:8443/ws/?EIO=4&transport=websocket",
       "https://api.example:8443"},
      {"http://127.0.0.1:5000/v1/#x", "ws://127.0.0.1:5000/ws/?EIO=4&transport=websocket", "http://127.0.0.1:5000"},
      {"https://api.example/", "wss://api.example/ws/?EIO=4&transport=websocket", "https://api.example"},
      {"http://api.example:443/", "ws://api.example:443/ws/?EIO=4&transport=websocket", "http://api.example:443"},
      {"wss://u:p@api.example/x?y=1", "wss://u:p@api.example/ws/?EIO=4&transport=websocket", "wss://api.example"},
      {"ftp://files.example/", std::unexpected("Unsupported API scheme 'ftp'"), "ftp://files.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_url(c.root), c.url) << c.root;
    EXPECT_EQ(api_origin(c.root), c.origin) << c.root;
  }
  auto bad = event_url("not a url");
  // Reading error() from an expected that holds a value is undefined, so the test has to stop here
  // on success.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid API root 'not a url': ")) << bad.error();
}

// Decoding has three outcomes: an event, a frame that is no event, or an error. In
// '42/admin,7[...]' the digits 4 and 2 mark a message holding an event, '/admin' up to the comma
// is the namespace and 7 the acknowledgement id. The array's first element is then the name and
// its second the payload; 'more' is dropped. A missing payload decodes as null, as in
// '4213["connected"]'.
TEST(EventPackets, DecodesEventFrames) {
  struct Case {
    std::string_view frame;
    std::optional<std::string> name;  // nothing: not an event
    Json payload;
    std::string error;  // a decoding error's beginning
  };
  const std::vector<Case> cases = {
      {R"(42["event",{"a":1}])", "event", Json::parse(R"({"a":1})"), ""},
      {R"(42/admin,7["subscribe_ok",{"subscription":"x"},"more"])", "subscribe_ok",
       Json::parse(R"({"subscription":"x"})"), ""},
      {R"(4213["connected"])", "connected", nullptr, ""},
      {"40", std::nullopt, nullptr, ""},
      {"3", std::nullopt, nullptr, ""},
      {"42", std::nullopt, nullptr, "invalid Socket.IO event: "},
      {"42/admin", std::nullopt, nullptr, "Socket.IO namespace packet had no payload"},
      {"42{}", std::nullopt, nullptr, "invalid Socket.IO event: "},
      {"42[]", std::nullopt, nullptr, "Socket.IO event had no name"},
      {"42[7,1]", std::nullopt, nullptr, "Socket.IO event had no name"},
      {"42[\"x\"", std::nullopt, nullptr, "invalid Socket.IO event: "},
  };
  for (const auto& c : cases) {
    auto got = decode_event_packet(c.frame);
    // Error rows end here, because the checks below dereference the decoded result.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.frame;
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.frame << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.frame << ": " << got.error();
    ASSERT_EQ(got->has_value(), c.name.has_value()) << c.frame;
    // Both sides are known to agree by now, so an empty result means there is no name or payload
    // left to compare.
    if (!*got) continue;
    EXPECT_EQ((*got)->name, *c.name);
    EXPECT_EQ((*got)->payload, c.payload) << c.frame;
  }
  // The pattern is sent as typed, not in normal form, and its quotes must be escaped to keep the
  // packet valid JSON.
  EXPECT_EQ(subscription_packet("u/a \"q\""), R"(42["subscribe_events",{"subscription":"u/a \"q\""}])");
}

// A fatal rejection is one that retrying would not cure. The message quotes the service's reason,
// except that a blank one reads 'unknown reason' and missing authentication gives kTokenMessage
// instead.
TEST(EventSubscriptions, RejectionsAreFatalUnlessTransient) {
  struct Case {
    std::string_view reason;
    bool fatal;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"Channel Unavailable", false, "Event subscription denied: Channel Unavailable"},
      {"bind-failed", false, "Event subscription denied: bind-failed"},
      {"SUBSCRIPTION_CAP reached", false, "Event subscription denied: SUBSCRIPTION_CAP reached"},
      {"forbidden", true, "Event subscription denied: forbidden"},
      {"  ", true, "Event subscription denied: unknown reason"},
      {"Not Authenticated", true, kTokenMessage},
  };
  for (const auto& c : cases) {
    auto got = subscribe_error_text(c.reason);
    EXPECT_EQ(got.fatal, c.fatal) << c.reason;
    EXPECT_EQ(got.message, c.message) << c.reason;
  }
}

TEST(EventSubscriptions, AcknowledgementsEmptyThePendingSetAndResetTheDelay) {
  Backoff backoff;
  // Uses up the waits of 1, 2 and 4 seconds, so the current delay is 8 seconds when the
  // acknowledgements begin.
  for (int i = 0; i < 3; ++i) backoff.next_wait();
  // 'u/a' and '/u/a/' share one normal form, so four patterns leave three to be acknowledged.
  PendingAcks acks = pending_acks({"u/a", "/u/a/", "u/b", "u/c"});
  EXPECT_EQ(acks.pending.size(), 3u);
  note_subscription(acks, Json::parse(R"({"subscription":"u.a.e.*"})"), backoff);
  note_subscription(acks, Json::parse(R"({"subscription":"u/zzz"})"), backoff);  // not pending: nothing
  EXPECT_EQ(acks.pending, (std::set<std::string>{"u.b.e.*", "u.c.e.*"}));
  note_subscription(acks, Json::parse("{}"), backoff);  // no name: the smallest goes
  EXPECT_EQ(acks.pending, (std::set<std::string>{"u.c.e.*"}));
  // A partly acknowledged set leaves the delay alone; only emptying it resets the backoff.
  EXPECT_EQ(backoff.current(), 8s);
  // A null payload names nothing either, so it removes the last entry, which marks the set done
  // and returns the delay to one second.
  note_subscription(acks, nullptr, backoff);
  EXPECT_TRUE(acks.done);
  EXPECT_EQ(backoff.current(), 1s);
}

TEST(EventPrinting, TextLines) {
  // A fixed 05:00 UTC, printed for events whose timestamp is missing or not a string.
  const auto now = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4)) + 5h;
  kavro::testing::ScopedEnv env;
  // Printed times depend on the zone, so it is pinned to keep the expected lines the same on each
  // machine.
  env.set("TZ", "UTC");
  struct Case {
    std::string_view payload;
    bool colour;
    std::string_view line;
  };
  // The first row converts 03:04:05+01:00 to 02:04:05 UTC. A string that is no timestamp is
  // printed as it stands, and control sequences are removed, so 'a', ESC '[2J', 'b' prints as
  // 'ab'. An absent type reads 'unknown' but an empty one stays an empty column, hence the four
  // spaces after 'yesterday'; an empty target drops its arrow too.
  const std::vector<Case> cases = {
      {R"({"ts":"2026-01-02T03:04:05+01:00","event_type":"resource.updated","actor":"ada","target_fqnp":"u.ada.p.x"})",
       false, "2026-01-02 02:04:05 UTC  resource.updated  ada  →  u.ada.p.x"},
      {"null", false, "2026-03-04 05:00:00 UTC  unknown  system"},
      {R"({"ts":"yesterday","event_type":"","actor":"","target_fqnp":""})", false, "yesterday    system"},
      {R"({"ts":7,"event_type":"a\u001b[2Jb","actor":"x\u0007y"})", false, "2026-03-04 05:00:00 UTC  ab  xy"},
      {R"({"ts":"t","event_type":"e","actor":"a","target_fqnp":"f"})", true,
       "\x1b[2mt\x1b[0m  \x1b[1m\x1b[33me\x1b[0m\x1b[0m  \x1b[32ma\x1b[0m  \x1b[2m→\x1b[0m  \x1b[36mf\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_line(Json::parse(c.payload), c.colour, now), c.line) << c.payload;
  }
}

TEST(EventPrinting, JsonLinesStayExactAndWriteFailuresAreReported) {
  // open_memstream stores the text's address and length here on a flush or close, and the caller
  // must free the buffer after closing the stream.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  const Json payload = Json::parse(R"({"z":1,"a":"\u001b[31m","f":1.5,"n":null})");
  EXPECT_TRUE(print_event(out, true, false, payload));
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "{\"z\":1,\"a\":\"\\u001b[31m\",\"f\":1.5,\"n\":null}\n");
  std::free(buffer);

  // This Linux device opens normally but refuses data with a 'no space' error, which a buffered
  // stream may not notice until it is flushed.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto failed = print_event(full, true, false, payload);
  std::fclose(full);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not flush event output: ")) << failed.error();
}

TEST(EventBackoff, DoublesUpToThirtySeconds) {
  Backoff backoff;
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.next_wait());
  // Doubling 16 would give 32, so the sixth wait is cut to 30 and stays there.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
  backoff.reset();
  EXPECT_EQ(backoff.next_wait(), 1s);
}

// ---- The command against a loopback peer ------------------------------------------

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Serves connections one after another on its own thread: the first `refusals`
// upgrades are answered 503, then one session sends the Engine.IO open packet and,
// once joined, an event, and closes; then refusals again until the test ends.
class FeedPeer {
 public:
  // Port 0 lets the system pick a free port, which api_root() reads back from the acceptor.
  explicit FeedPeer(int refusals) : refusals_(refusals), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the body because serve() reads stopping_, which is declared after thread_ and so
    // initialised later.
    thread_ = std::thread([this] { serve(); });
  }
  // A blocked accept() does not notice its socket closing: a connection wakes it.
  ~FeedPeer() {
    // Must be set before the connection below, or the woken accept() would go on to serve it.
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    // The thread still uses the acceptor, so it has to finish before the acceptor is closed;
    // destroying a joinable thread would end the program.
    thread_.join();
    acceptor_.close(ignored);
  }
  std::string api_root() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/";
  }
  std::vector<std::string> received;

 private:
  void serve() {
    for (int n = 0; !stopping_; ++n) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      beast::flat_buffer buffer;
      bhttp::request<bhttp::string_body> request;
      bhttp::read(socket, buffer, request, ec);
      if (ec) continue;
      // With seven refusals, connections 0 to 6 get 503, number 7 is upgraded, and 8 onwards are
      // refused again.
      if (n != refusals_) {
        bhttp::response<bhttp::string_body> response{bhttp::status::service_unavailable, 11};
        // Sets a Content-Length of zero, so the client can tell that the response is complete.
        response.prepare_payload();
        bhttp::write(socket, response, ec);
        continue;
      }
      websocket::stream<tcp::socket&> ws(socket);
      // The upgrade request has already been read off the socket, so it is handed over instead of
      // being awaited again.
      ws.accept(request, ec);
      ws.text(true);
      ws.write(asio::buffer(std::string(R"(0{"sid":"s","pingInterval":25000,"pingTimeout":20000})")), ec);
      beast::flat_buffer in;
      ws.read(in, ec);
      // Records just the first message of the session, the client's request to join.
      received.push_back(beast::buffers_to_string(in.data()));
      ws.write(asio::buffer(std::string("40")), ec);
      ws.write(asio::buffer(std::string(R"(42["event",{"n":1}])")), ec);
      ws.close(websocket::close_code::normal, ec);
      // Drains until the client's side of the closing handshake.
      while (!ec) ws.read(in, ec);
    }
  }

  int refusals_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  // Written by the destroying thread while the serving thread reads it, hence atomic.
  std::atomic<bool> stopping_{false};
};

TEST(EventStream, WaitsGrowAfterFailuresAndStartAgainAfterAnEvent) {
  // Seven refusals are enough to reach the 30-second ceiling twice before the one good session.
  FeedPeer peer(7);
  services::config::Profile profile;
  profile.api_root = peer.api_root();
  profile.token = "t";
  argv::RawCliArgs args;
  args.events = {"u/a"};
  args.json_output = true;

  char* out_text = nullptr;
  std::size_t out_size = 0;
  char* err_text = nullptr;
  std::size_t err_size = 0;
  StreamHooks hooks;
  hooks.out = open_memstream(&out_text, &out_size);
  hooks.err = open_memstream(&err_text, &err_size);
  std::vector<std::chrono::seconds> waits;
  platform::runtime::WakeHandle stop;
  // Nothing notifies this handle, so the tenth sleep can end only by the interrupt.
  platform::runtime::WakeHandle never;
  // The clock: every wait is recorded and over at once, but the tenth, which lasts
  // until the interrupt it raises ends the run.
  // What the output held when each wait began: an event is out before the wait after it.
  std::vector<std::size_t> printed;
  hooks.sleep = [&](std::chrono::seconds wait) -> platform::runtime::Task<void> {
    waits.push_back(wait);
    // out_size moves only when the stream is flushed, so this also proves that the event was
    // flushed before the wait.
    printed.push_back(out_size);
    if (waits.size() < 10) co_return;
    stop.notify();
    co_await platform::runtime::notified(never);
  };
  hooks.interrupted = [&]() { return platform::runtime::notified(stop); };

  auto code = kavro::testing::run_task(run_event_stream(args, profile, hooks));
  // Closing settles the buffers and sizes, so it comes before the copies and the frees.
  std::fclose(hooks.out);
  std::fclose(hooks.err);
  const std::string out(out_text, out_size);
  const std::string err(err_text, err_size);
  std::free(out_text);
  std::free(err_text);

  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 1s, 2s, 4s}));
  EXPECT_EQ(out, "{\"n\":1}\n");
  // The event line is seven characters and a newline, so 8 appears from the eighth wait, the first
  // after the session.
  EXPECT_EQ(printed, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 8, 8, 8}));
  EXPECT_EQ(peer.received, std::vector<std::string>{"40"});
  EXPECT_NE(err.find("Connection error: Event connection failed: HTTP error: 503"), std::string::npos) << err;
}

}  // namespace
}  // namespace kavro::cli::events
