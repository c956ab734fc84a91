/*
 * Runs one live session over an open WebSocket until it ends with a ConnectionEnd. A single loop
 * publishes pattern statuses, checks the ledger's timers, follows the wanted list, reads frames
 * and wakes subscribers, then sleeps until the socket, the list or the earliest deadline calls for
 * another pass. The server's open packet is answered with "40", its own "40" marks Socket.IO open,
 * and only then does a "connected" event start the subscriptions. Events go from text frame to
 * decoded event to the metric record and the route batch, whose subscribers are woken later, in
 * bursts. A step that returns a ConnectionEnd ends the loop; an empty optional lets it go on.
 */
#include "services/live/connection.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/ws.hpp"
#include "services/live/ledger.hpp"

namespace kavro::services::live {

namespace runtime = platform::runtime;
namespace ws = platform::ws;
namespace json = platform::json;
using Json = nlohmann::ordered_json;

// For "subscribe_events" and "cpu.*" the result is
// 42["subscribe_events",{"subscription":"cpu.*"}]. Both strings go through the JSON writer, which
// adds the quotes.
std::string socketio_event_frame(std::string_view name, std::string_view pattern) {
  std::string out = "42[";
  json::append_string(out, name);
  out += ",{\"subscription\":";
  json::append_string(out, pattern);
  out += "}]";
  return out;
}

// Code 1001 with reason "bye" gives "1001: bye". A missing code reads the same as a missing frame,
// even when had_frame is true.
std::string describe_close(std::optional<std::uint16_t> code, std::string_view reason, bool had_frame) {
  if (!had_frame || !code) return "without a close frame";
  return fmt::format("{}: {}", *code, reason);
}

// Strips the optional parts in wire order, then parses the rest: 42/live,17["event",{"a":1}]
// becomes /live,17[...], then 17[...], then the array. The frame must hold at least two
// characters, since substr(2) throws on less; handle_text passes only text that starts with "42".
std::expected<DecodedEvent, std::string> decode_live_event(std::string_view frame) {
  std::string_view rest = frame.substr(2);
  if (rest.starts_with('/')) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::unexpected("Socket.IO event namespace had no payload");
    rest.remove_prefix(comma + 1);
  }
  // An acknowledgement id may stand between the namespace and the array. It is skipped, not
  // answered, and a frame with nothing after it counts as having no payload.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  rest.remove_prefix(digits);
  if (rest.empty()) return std::unexpected("Socket.IO event had no payload");
  auto parsed = json::parse(rest);
  if (!parsed) return std::unexpected(fmt::format("invalid Socket.IO event payload: {}", json::to_string(parsed.error())));
  if (!parsed->is_array()) {
    return std::unexpected(fmt::format("invalid Socket.IO event payload: {}",
                                       json::to_string(json::invalid_type(*parsed, "a sequence"))));
  }
  auto& array = *parsed;
  if (array.empty() || !array.front().is_string()) return std::unexpected("Socket.IO event had no name");
  DecodedEvent event;
  event.name = array.front().get<std::string>();
  // Elements after the second are ignored.
  if (array.size() > 1) event.payload = std::move(array[1]);
  return event;
}

// The sum is the longest silence allowed between pings: 25000 and 20000 give a window of 45 s. Any
// reading error becomes one fixed text, so its detail is not passed on.
std::expected<std::chrono::milliseconds, std::string> heartbeat_window(std::string_view open_json) {
  struct Heartbeat {
    std::uint64_t interval = 0;
    std::uint64_t timeout = 0;
  };
  auto read = json::read_text(open_json, [](const json::Value& value) -> std::expected<Heartbeat, json::Error> {
    auto r = json::RecordReader::open(value, "EngineIoHeartbeat", {"pingInterval", "pingTimeout"},
                                      json::RecordForm::object_or_array);
    if (!r) return std::unexpected(std::move(r.error()));
    Heartbeat h;
    h.interval = r->required<std::uint64_t>("pingInterval");
    h.timeout = r->required<std::uint64_t>("pingTimeout");
    return r->finish(h);
  });
  if (!read) return std::unexpected("invalid Engine.IO handshake");
  const std::uint64_t sum = read->interval + read->timeout;
  // Unsigned addition wraps, so a sum below one of its terms shows an overflow: 2^64-1 plus 2
  // gives 1. Zero would expire at once, and the upper bound is one day.
  if (sum < read->interval || sum == 0 || sum > kMaxHeartbeatMs) {
    return std::unexpected("invalid Engine.IO heartbeat settings");
  }
  return std::chrono::milliseconds(sum);
}

// A dropped warning leaves last_warning_at alone, so a steady run of bad frames still gets a line
// once 60 s have passed since the last one logged.
std::optional<std::string> MalformedFrameLog::note(std::string_view text, Clock::time_point now) {
  if (last_warning_at && now - *last_warning_at < std::chrono::seconds(60)) return std::nullopt;
  last_warning_at = now;
  // Control characters (C0, DEL and C1) are dropped and do not count.
  std::string cleaned;
  // Counts characters, not bytes: 240 two-byte characters make 480 bytes of output. Dropped
  // control characters still move i forward, so the loop ends.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 240;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    // A multi-byte character cut off at the end of the text is clipped to the bytes that remain,
    // which also keeps text[i + 1] below within range when length is 2.
    length = std::min(length, text.size() - i);
    const bool control = byte < 0x20 || byte == 0x7f ||
                         (byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                          static_cast<unsigned char>(text[i + 1]) <= 0x9f);
    if (!control) {
      cleaned.append(text.substr(i, length));
      ++kept;
    }
    i += length;
  }
  return cleaned;
}

namespace {

constexpr std::string_view kLabel = "shared Dravik";

ConnectionEnd transient(std::string message) { return {ConnectionEnd::Kind::Transient, std::move(message)}; }

// Holds the state of one session and is used for one run() only. Its coroutines run one at a time,
// each awaited by its caller, so the members need no lock here.
class LiveConnection {
 public:
  LiveConnection(ws::Connection& socket, ConnectionLinks& links)
      : socket_(socket), links_(links), ledger_(Clock::now()), heartbeat_deadline_(Clock::now() + kOpenWindow) {}

  runtime::Task<ConnectionEnd> run() {
    // The executor is known only inside the running coroutine, so the timer is built here and not
    // in the constructor.
    timer_.emplace(co_await boost::asio::this_coro::executor);
    socket_.set_read_pacing(kReadPacing);
    for (;;) {
      publish_statuses();
      const Clock::time_point now = Clock::now();
      // Read afresh on each pass: steps that may change the ledger end in continue, so the checks
      // below do not work with old deadlines.
      const LedgerTimers timers = ledger_.timers();
      if (timers.ack && *timers.ack <= now) co_return transient("Dravik live subscription acknowledgement timed out");
      if (timers.retry && *timers.retry <= now) {
        auto end = co_await retry_due(now);
        if (end) co_return std::move(*end);
        continue;
      }
      // Checked before the socket, so that a feed with frames always waiting cannot hold back a
      // new list or a stop.
      if (links_.wanted.has_changed() || links_.wanted.writer_gone()) {
        auto end = co_await follow_wanted();
        if (end) co_return std::move(*end);
        continue;
      }
      // Frames that already wait are taken without a race: a busy feed costs no timers.
      if (auto ready = socket_.try_read()) {
        auto end = co_await handle_read(std::move(*ready));
        if (end) co_return std::move(*end);
        // Bounds the batch while frames keep coming without a pause; the pacer is passed over
        // here, but wake_subscribers still records the wake.
        if (routed_.events() >= kBurstEvents) wake_subscribers();
        looked_again_ = false;
        continue;
      }
      // Paced: bench_live (100,000 events a minute to 50 subscribers, release build,
      // loaded machine, runs side by side) measured the whole process at 7.7-7.9% of a
      // core with a wake per burst and 6.3-6.4% with a wake per interval: the
      // subscribers' tasks 3.1% against 1.6% (their thread's switches 190 against 60 a
      // second), the live thread 4.6-4.8% either way.
      std::optional<Clock::time_point> wake_due;
      if (!routed_.empty()) {
        const Clock::time_point now = Clock::now();
        // With a last wake at 100 ms, a burst ending at 105 ms is due at 116 ms, and one ending at
        // 120 ms is due at once.
        wake_due = pacer_.wake_at(now);
        if (*wake_due <= now) {
          // The next frame of a burst is usually one step of the socket's reader away:
          // give it that step before waking the subscribers, so that they wake once a
          // burst. A later wake needs no such step.
          if (!looked_again_) {
            // Lets this branch run once per quiet moment; without the flag the loop would keep
            // posting and never reach the wake.
            looked_again_ = true;
            auto executor = co_await boost::asio::this_coro::executor;
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
            continue;
          }
          wake_subscribers();
          // The batch is empty now; the past due time would otherwise become the deadline and skip
          // the wait.
          wake_due.reset();
        }
      }
      looked_again_ = false;
      Clock::time_point deadline = heartbeat_deadline_;
      if (timers.ack) deadline = std::min(deadline, *timers.ack);
      if (timers.retry) deadline = std::min(deadline, *timers.retry);
      if (wake_due) deadline = std::min(deadline, *wake_due);
      // One waiter on the socket, the wanted list and the deadline's timer; whichever
      // wakes it, the next pass looks at all three. A race of tasks here cancelled its
      // losers by exceptions on every wait: bench_live (100,000 events a minute, 50
      // subscribers, sanitizer build on a loaded machine) measured this thread at 19.6
      // CPU s with the race and 17.1 s with the one waiter, the double's own share equal.
      (void)timer_fired_.try_take();
      // A deadline already reached skips the wait and goes straight to the checks below.
      if (deadline > Clock::now()) {
        arm_timer(deadline);
        co_await runtime::ready_any(socket_, links_.wanted, timer_fired_);
      }
      const Clock::time_point after = Clock::now();
      if (deadline > after) continue;  // a frame, or the wanted list moved: the next pass follows
      if (timers.ack && *timers.ack <= after) co_return transient("Dravik live subscription acknowledgement timed out");
      // The next pass sends the retry near its top.
      if (timers.retry && *timers.retry <= after) continue;
      // Reached only after try_read found nothing, so a ping that was already waiting has renewed
      // the deadline first. If only the wake time has come, nothing here applies and the next pass
      // does the waking.
      if (heartbeat_deadline_ <= after) {
        co_return transient("Dravik live Engine.IO heartbeat timed out; reconnecting event feed");
      }
    }
  }

 private:
  using Step = runtime::Task<std::optional<ConnectionEnd>>;

  // The timer is set again only when the deadline moves (a ping, an acknowledgement, a
  // retry), not on every wait; it notifies timer_fired_ when it expires.
  void arm_timer(Clock::time_point deadline) {
    // An expired deadline is not armed again, because run() calls this only for a deadline still
    // ahead.
    if (armed_ == deadline) return;
    armed_ = deadline;
    timer_->expires_at(deadline);  // cancels the earlier wait, whose handler then does nothing
    // The handler holds its own copy of the wake handle and not this, so it may run after the
    // connection is gone. One already queued when the timer is moved still runs without an error,
    // which is why run() clears the notice before waiting.
    timer_->async_wait([fired = timer_fired_](const boost::system::error_code& ec) {
      if (!ec) fired.notify();
    });
  }

  void wake_subscribers() {
    // An empty flush must not count as a wake, or it would delay the next burst by up to an
    // interval.
    if (routed_.empty()) return;
    routed_.flush();
    pacer_.woke(Clock::now());
  }

  // Takes the text by value, so it lives in the coroutine while the write is pending. Callers add
  // their own prefix to the error text.
  runtime::Task<std::expected<void, std::string>> send_frame(std::string text) {
    wake_subscribers();  // a send may take a while; the subscribers should not wait for it
    auto sending = socket_.send_text(std::move(text));
    auto sent = co_await runtime::timeout(kSendTimeout, std::move(sending));
    // Two layers of result: the outer one is empty when the time ran out, the inner one carries
    // the socket's own error.
    if (!sent) co_return std::unexpected(std::string("socket write timed out"));
    if (!*sent) co_return std::unexpected(sent->error().text);
    co_return std::expected<void, std::string>();
  }

  // The result is ignored because the callers end the session either way; the timeout keeps a
  // silent peer from holding that up.
  runtime::Task<void> send_close() {
    wake_subscribers();
    auto closing = socket_.close(std::nullopt, {}, std::chrono::seconds(1));
    (void)co_await runtime::timeout(kSendTimeout, std::move(closing));
  }

  // The ledger hears of a subscription only once its frame is written, and with the time after the
  // write, so a slow send does not count against the acknowledgement. The pattern is held by
  // reference and must outlive the await.
  Step subscribe(const std::string& pattern) {
    std::string frame = socketio_event_frame("subscribe_events", pattern);
    auto sent = co_await send_frame(std::move(frame));
    if (!sent) co_return transient(fmt::format("Dravik live subscribe failed: {}", sent.error()));
    ledger_.subscribe_sent(pattern, Clock::now());
    co_return std::nullopt;
  }

  Step unsubscribe(const std::string& pattern) {
    std::string frame = socketio_event_frame("unsubscribe_events", pattern);
    auto sent = co_await send_frame(std::move(frame));
    if (!sent) co_return transient(fmt::format("Dravik live unsubscribe failed: {}", sent.error()));
    ledger_.unsubscribe_sent(pattern, Clock::now());
    co_return std::nullopt;
  }

  // Sends the same frame as subscribe() but records it with retry_sent, so the ledger can tell a
  // repeat from a first request.
  Step retry_due(Clock::time_point now) {
    for (const auto& pattern : ledger_.due_retries(now)) {
      std::string frame = socketio_event_frame("subscribe_events", pattern);
      auto sent = co_await send_frame(std::move(frame));
      if (!sent) co_return transient(fmt::format("Dravik live subscribe failed: {}", sent.error()));
      ledger_.retry_sent(pattern, Clock::now());
    }
    co_return std::nullopt;
  }

  // A vanished writer ends the session as Stopped and an empty list as NoPatterns, both after a
  // close. Otherwise the ledger's plan is sent, and the first failed send ends the session with
  // the rest of the plan unsent.
  Step follow_wanted() {
    if (links_.wanted.writer_gone()) {
      co_await send_close();
      co_return ConnectionEnd{ConnectionEnd::Kind::Stopped, {}};
    }
    // A copy, since the sends below suspend and the list may change meanwhile. Such a change is
    // marked again and handled on a later pass.
    const std::vector<std::string> list = links_.wanted.borrow_and_update();
    if (list.empty()) {
      co_await send_close();
      co_return ConnectionEnd{ConnectionEnd::Kind::NoPatterns, {}};
    }
    // The set also removes duplicate patterns.
    const std::set<std::string> wanted(list.begin(), list.end());
    PatternPlan plan = ledger_.plan_wanted(wanted);
    for (const auto& pattern : plan.unsubscribe) {
      auto end = co_await unsubscribe(pattern);
      if (end) co_return end;
    }
    for (const auto& pattern : plan.subscribe) {
      auto end = co_await subscribe(pattern);
      if (end) co_return end;
    }
    co_return std::nullopt;
  }

  // Called at the start of each pass, so what the last step changed is published before the loop
  // can sleep.
  void publish_statuses() {
    auto statuses = ledger_.take_statuses();
    if (!statuses) return;
    auto manager = links_.manager.lock();
    if (!manager) return;
    {
      // Held only for the assignment; the status and the subscription states are sent out after it
      // is released.
      std::lock_guard lock(manager->pattern_statuses_mutex_);
      manager->pattern_statuses_ = std::move(*statuses);
    }
    links_.status.send(LiveStatus::live());
    manager->publish_subscription_states();
  }

  void malformed(std::string_view text) {
    if (auto logged = warnings_.note(text, Clock::now())) {
      common::log::warn(kLogTarget, "Ignored malformed {} live frame: {}", kLabel, *logged);
    }
  }

  // Serves both "events_subscribed" and "event", as an event that names its subscription shows
  // that the subscription works. A payload without a string "subscription" is passed over.
  void acknowledged(const Json& payload) {
    if (!payload.is_object()) return;
    auto it = payload.find("subscription");
    if (it == payload.end() || !it->is_string()) return;
    // The backoff returns to 1 s only when the ledger accepts the acknowledgement, so merely
    // opening a socket does not reset it.
    if (ledger_.acknowledge(it->get_ref<const std::string&>()) && links_.backoff) {
      *links_.backoff = std::chrono::seconds(1);
    }
  }

  // Owns the frame until handle_text has finished, which lets that coroutine take the text by
  // reference.
  Step handle_read(std::expected<ws::Frame, ws::Error> read) {
    if (!read) {
      if (read.error().kind == ws::ErrorKind::connection_closed) co_return transient("Dravik live connection ended");
      co_return transient(fmt::format("Dravik live read failed: {}", read.error().text));
    }
    ws::Frame& frame = *read;
    switch (frame.kind) {
      case ws::FrameKind::close:
        co_return transient(fmt::format("Dravik live connection closed ({})",
                                        describe_close(frame.close_code, frame.data, true)));
      case ws::FrameKind::ping:  // the socket answered it with a pong of the same payload
      case ws::FrameKind::pong:
      case ws::FrameKind::binary: co_return std::nullopt;
      case ws::FrameKind::text: break;
    }
    co_return co_await handle_text(frame.data);
  }

  // Sorts packets by their leading digits: the first is the Engine.IO type, and after a "4" the
  // second is the Socket.IO type. Types without a branch are ignored and do not renew the
  // heartbeat.
  Step handle_text(const std::string& text) {
    if (text.starts_with('0')) {
      auto window = heartbeat_window(std::string_view(text).substr(1));
      if (!window) co_return transient(window.error());
      heartbeat_window_ = *window;
      // Replaces the 15 s allowed for the open packet since construction; from here each ping must
      // come within the server's own window.
      heartbeat_deadline_ = Clock::now() + heartbeat_window_;
      std::string connect = "40";
      auto sent = co_await send_frame(std::move(connect));
      if (!sent) co_return transient(fmt::format("Dravik live handshake failed: {}", sent.error()));
      co_return std::nullopt;
    }
    if (text == "41" || text == "1") co_return transient("Dravik live server closed the event session");
    // Unlike a lost or closed connection, a refused one ends as Permanent.
    if (text.starts_with("44")) {
      co_return ConnectionEnd{ConnectionEnd::Kind::Permanent, "Dravik live Socket.IO connection rejected"};
    }
    if (text == "2") {
      // Renewed on receipt, before the pong is sent, so the time the send takes counts as part of
      // the new window.
      heartbeat_deadline_ = Clock::now() + heartbeat_window_;
      std::string pong = "3";
      auto sent = co_await send_frame(std::move(pong));
      if (!sent) co_return transient(fmt::format("Dravik live heartbeat failed: {}", sent.error()));
      co_return std::nullopt;
    }
    if (text.starts_with("40")) {
      socketio_open_ = true;
      co_return std::nullopt;
    }
    if (!text.starts_with("42")) co_return std::nullopt;
    auto decoded = decode_live_event(text);
    if (!decoded) {
      malformed(decoded.error());
      co_return std::nullopt;
    }
    co_return co_await dispatch(std::move(*decoded));
  }

  Step dispatch(DecodedEvent event) {
    if (event.name == "connected") {
      // A "connected" event before the server's "40" is ignored, so nothing is subscribed until
      // the namespace is open.
      if (!socketio_open_) co_return std::nullopt;
      // Marks the list as seen, so the next pass does not plan the same list again through
      // follow_wanted().
      const std::vector<std::string> wanted = links_.wanted.borrow_and_update();
      for (const auto& pattern : ledger_.on_connected(wanted)) {
        auto end = co_await subscribe(pattern);
        if (end) co_return end;
      }
    } else if (event.name == "events_subscribed") {
      acknowledged(event.payload);
    } else if (event.name == "subscribe_error") {
      // Each stays empty when missing or not a string; the ledger decides what such a rejection
      // means.
      std::optional<std::string> subscription;
      std::optional<std::string> reason;
      if (event.payload.is_object()) {
        if (auto it = event.payload.find("subscription"); it != event.payload.end() && it->is_string()) {
          subscription = it->get<std::string>();
        }
        if (auto it = event.payload.find("reason"); it != event.payload.end() && it->is_string()) {
          reason = it->get<std::string>();
        }
      }
      RejectOutcome outcome = ledger_.reject(subscription, reason, Clock::now());
      if (auto* end = std::get_if<RejectEndPermanently>(&outcome)) {
        co_return ConnectionEnd{ConnectionEnd::Kind::Permanent, std::move(end->message)};
      }
      if (auto* bad = std::get_if<RejectMalformed>(&outcome)) malformed(bad->text);
    } else if (event.name == "event") {
      // Must come before the payload is moved into the shared event below.
      acknowledged(event.payload);
      auto manager = links_.manager.lock();
      if (!manager) {
        co_await send_close();
        co_return ConnectionEnd{ConnectionEnd::Kind::Stopped, {}};
      }
      // One immutable event is handed on by shared pointer, so routing need not copy the payload
      // for each receiver.
      auto shared = std::make_shared<const LiveEvent>(LiveEvent{std::move(event.name), std::move(event.payload)});
      auto key = record_perf_event(*manager, *shared);
      route_live_event(*manager, shared, routed_);
      // Comes after recording and routing, so whoever is notified finds the sample already
      // recorded.
      if (key) manager->notify_metric_change(*key);
    }
    co_return std::nullopt;
  }

  // Events at most one burst holds before its subscribers are woken.
  static constexpr std::size_t kBurstEvents = 64;

  ws::Connection& socket_;
  ConnectionLinks& links_;
  // Events already routed whose subscribers have not been woken yet; emptied by
  // wake_subscribers().
  RouteBatch routed_;
  WakePacer pacer_;
  bool looked_again_ = false;  // one step given to the reader since the last frame
  std::optional<boost::asio::steady_timer> timer_;
  // The deadline timer_ was last set to; empty until the first wait.
  std::optional<Clock::time_point> armed_;
  runtime::WakeHandle timer_fired_;
  PatternLedger ledger_;
  MalformedFrameLog warnings_;
  // Set by the server's "40" and not cleared, as the object serves a single session.
  bool socketio_open_ = false;
  Clock::duration heartbeat_window_ = kOpenWindow;
  Clock::time_point heartbeat_deadline_;
};

}  // namespace

// The connection lives in this coroutine's frame and keeps references to both arguments, so the
// caller must keep socket and links alive until the task is done.
runtime::Task<ConnectionEnd> run_live_connection(ws::Connection& socket, ConnectionLinks& links) {
  LiveConnection connection(socket, links);
  co_return co_await connection.run();
}

}  // namespace kavro::services::live
