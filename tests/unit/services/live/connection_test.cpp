/*
 * Checks the parts of the live connection that need no socket: decoding and building frames,
 * reading the heartbeat window, limiting warnings, pacing wakes and deriving the socket address.
 * Inputs are plain strings and made-up time points, so no result depends on the real clock or a
 * network. Error texts are compared whole, except where a parser's own words follow a fixed start.
 */
#include "services/live/connection.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "services/live/supervisor.hpp"

namespace kavro::services::live {
namespace {

using namespace std::chrono_literals;

// After "42" come an optional namespace ended by a comma, an optional run of digits as the ack id,
// and a JSON array whose first item is the name. Thus "4217" is all prefix and has no payload,
// while "42/ns" lacks the comma and gets the namespace error.
TEST(LiveFrames, EventFramesAreDecodedWithAndWithoutNamespaceAndAckId) {
  struct Case {
    std::string frame;
    std::string name;  // empty: malformed
    std::string error;
  };
  const Case cases[] = {
      {R"(42["event",{"a":1}])", "event", ""},
      {R"(42/live,["event",{"a":1}])", "event", ""},
      {R"(4217["connected"])", "connected", ""},
      {R"(42/ns,17["connected",{},3])", "connected", ""},
      {"42/ns", "", "Socket.IO event namespace had no payload"},
      {"42", "", "Socket.IO event had no payload"},
      {"4217", "", "Socket.IO event had no payload"},
      {"42[1]", "", "Socket.IO event had no name"},
      {"42[]", "", "Socket.IO event had no name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto got = decode_live_event(c.frame);
    if (c.name.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->name, c.name);
    }
  }
  auto bad = decode_live_event("42[");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid Socket.IO event payload: ")) << bad.error();
  // An event with a name alone is valid; its payload is null rather than an error.
  auto no_payload = decode_live_event(R"(42["connected"])");
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->payload.is_null());
}

// The window is interval plus timeout: 25000 + 20000 = 45000 ms. The sum may reach 86400000 ms but
// not pass it, and zero is refused. In 64 unsigned bits the largest interval plus 1 would wrap to
// 0, so it must be refused too. A missing, repeated or negative field, or text after the JSON, is
// a handshake error instead.
TEST(LiveFrames, HeartbeatWindowOfTheOpenPacket) {
  struct Case {
    std::string json;
    std::optional<std::chrono::milliseconds> window;
    std::string error;
  };
  const Case cases[] = {
      {R"({"sid":"x","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})", 45000ms, ""},
      {R"([1000,500])", 1500ms, ""},
      {R"({"pingInterval":86399999,"pingTimeout":1})", 86400000ms, ""},
      {R"({"pingInterval":86400000,"pingTimeout":1})", std::nullopt, "invalid Engine.IO heartbeat settings"},
      {R"({"pingInterval":0,"pingTimeout":0})", std::nullopt, "invalid Engine.IO heartbeat settings"},
      {R"({"pingInterval":18446744073709551615,"pingTimeout":1})", std::nullopt, "invalid Engine.IO heartbeat settings"},
      {R"({"pingInterval":25000})", std::nullopt, "invalid Engine.IO handshake"},
      {R"({"pingInterval":1,"pingInterval":2,"pingTimeout":3})", std::nullopt, "invalid Engine.IO handshake"},
      {R"({"pingInterval":-1,"pingTimeout":3})", std::nullopt, "invalid Engine.IO handshake"},
      {R"({"pingInterval":1,"pingTimeout":3} x)", std::nullopt, "invalid Engine.IO handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = heartbeat_window(c.json);
    if (c.window) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.window);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(LiveFrames, SentFramesAndCloseTexts) {
  EXPECT_EQ(socketio_event_frame("subscribe_events", "/u/*/j/*/e/*"),
            R"(42["subscribe_events",{"subscription":"/u/*/j/*/e/*"}])");
  EXPECT_EQ(socketio_event_frame("unsubscribe_events", "a\"b"), R"(42["unsubscribe_events",{"subscription":"a\"b"}])");
  EXPECT_EQ(describe_close(1000, "bye", true), "1000: bye");
  EXPECT_EQ(describe_close(std::nullopt, "", true), "without a close frame");
  // The last argument decides: when it is false, the code and reason are left out even though they
  // are given.
  EXPECT_EQ(describe_close(1000, "bye", false), "without a close frame");
}

TEST(LiveFrames, MalformedFrameWarningsAreRateLimitedAndCleaned) {
  MalformedFrameLog log;
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(log.note("first\x01\n", t0), "first");
  EXPECT_FALSE(log.note("second", t0 + 10s));
  EXPECT_EQ(log.note("third", t0 + 61s), "third");
  MalformedFrameLog other;
  // Cleaning works on whole characters, not bytes: this two-byte control vanishes without using up
  // the limit, so 240 of the 300 x remain. The accented letters below, also two bytes each, must
  // survive.
  const std::string c1 = "\xc2\x85";  // NEL, a C1 control
  std::string text = c1 + std::string(300, 'x');
  auto cleaned = other.note(text, t0);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, std::string(240, 'x'));
  MalformedFrameLog wide;
  EXPECT_EQ(wide.note("\xc3\xa9t\xc3\xa9", t0), "\xc3\xa9t\xc3\xa9");
}

TEST(LiveWakePacing, ABurstWakesAtOnceAfterAQuietIntervalElseWhenTheIntervalEnds) {
  // An hour past the clock's epoch, which leaves room to subtract last_wake.
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  struct Case {
    std::optional<Clock::duration> last_wake;  // before the burst's end
    Clock::duration wake_after;                // from the burst's end
  };
  const Case cases[] = {
      {std::nullopt, 0ms},           // the first burst ever
      {kWakeInterval, 0ms},          // a whole interval since the last wake
      {kWakeInterval + 1s, 0ms},     // a quiet feed
      {kWakeInterval - 1ms, 1ms},    // the interval's rest
      {1ms, kWakeInterval - 1ms},    //
      {0ms, kWakeInterval},          // right after a wake
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_wake ? c.last_wake->count() : -1);
    WakePacer pacer;
    if (c.last_wake) pacer.woke(t0 - *c.last_wake);
    EXPECT_EQ(pacer.wake_at(t0), t0 + c.wake_after);
  }
  // Bursts of a steady feed, every 5 ms: woken at 0, 16 and 32 ms.
  WakePacer pacer;
  std::vector<Clock::duration> wakes;
  std::optional<Clock::time_point> due;
  for (auto at = t0; at <= t0 + 40ms; at += 1ms) {
    const bool burst_ends = (at - t0) % 5ms == 0ms;
    // A pending wake keeps its time, and later bursts share it. The burst at 5 ms sets it to 0 +
    // 16 = 16, those at 10 and 15 change nothing, and the one at 20 sets it to 32.
    if (burst_ends && !due) due = pacer.wake_at(at);
    if (due && *due <= at) {
      pacer.woke(at);
      wakes.push_back(at - t0);
      due.reset();
    }
  }
  EXPECT_EQ(wakes, (std::vector<Clock::duration>{0ms, 16ms, 32ms}));
}

// The path, query and fragment of the root are dropped and its port is kept, except 443 for https,
// which is the default.
TEST(LiveEventsUrl, FromTheApiRoot) {
  const std::pair<std::string, std::string> good[] = {
      {"https://api.example.io/v1", "wss://api.example.io/ws/?EIO=4&transport=websocket"},
      {"http://127.0.0.1:8080/v1/?x=1#frag", "ws://127.0.0.1:8080/ws/?EIO=4&transport=websocket"},
      {"https://api.example.io:443/", "wss://api.example.io/ws/?EIO=4&transport=websocket"},
  };
  for (const auto& [root, url] : good) EXPECT_EQ(live_events_url(root), url) << root;
  EXPECT_EQ(live_events_url("ftp://example.com/v1"), std::unexpected("Unsupported API scheme 'ftp'"));
  EXPECT_TRUE(live_events_url("no url").error().starts_with("Invalid API root 'no url': "));
}

}  // namespace
}  // namespace kavro::services::live
