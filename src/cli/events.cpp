/*
 * Keeps a websocket subscription to the service's events open and prints each event as a line of
 * text or JSON. run_event_stream checks patterns and token, then runs two coroutines over one
 * Command: loop, which connects again and again, and watch, which answers Ctrl-C. attempt handles
 * one connection from dialling to its end and returns an Outcome, from which loop decides whether
 * to wait and reconnect or to finish. The coroutines meet in three fields: interrupted, the
 * interrupt wake and the live connection pointer. Printed events stay buffered until no further
 * frame is at hand, so a burst costs few flushes.
 */
#include "cli/events.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "cli/auth/credentials.hpp"
#include "cli/palette.hpp"
#include "common/debug_text.hpp"
#include "platform/json/write.hpp"
#include "platform/os.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/terminal_safe.hpp"
#include "platform/timefmt.hpp"
#include "platform/ws.hpp"
#include "services/client/proxy.hpp"
#include "services/client/tls.hpp"
#include "services/client/url.hpp"
#include "services/client/ws_connect.hpp"

namespace kavro::cli::events {

namespace runtime = platform::runtime;
namespace ws = platform::ws;
using Json = nlohmann::ordered_json;

namespace {

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- Patterns -------------------------------------------------------------------

std::string parse_fqnp(std::string_view input) {
  // Brings the spellings of a pattern to one form, so that patterns and acknowledgements can be
  // compared as strings. "/a//b/:me" loses ":me" and the outer slashes, its empty segment becomes
  // "*", and the result is "a.*.b.e.*". A lone "/" gives "*.e.*". A ":@name" ending is dropped
  // too, but only with at least one character after the "@".
  std::string_view text = trim(input);
  if (text.size() >= 3 && text.ends_with(":me")) {
    text.remove_suffix(3);
  } else if (auto colon = text.rfind(':');
             colon != std::string_view::npos && colon + 2 < text.size() && text[colon + 1] == '@') {
    text = text.substr(0, colon);
  }
  std::string result;
  if (text.find('/') == std::string_view::npos) {
    result = std::string(text);
  } else {
    std::string_view inner = text;
    while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = inner.find('/', start);
      std::string_view segment = inner.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (!result.empty() || start > 0) result += '.';
      result += segment.empty() ? std::string_view("*") : segment;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  // A pattern that already has an "e" part, or ends in "#", is complete: "a/b/e/made" becomes
  // "a.b.e.made" and stays so, while "a.b" gets ".e.*" added.
  if (result.find(".e.") != std::string::npos || result.ends_with(".e") || result.ends_with('#')) return result;
  return result + ".e.*";
}

// Counted in the common form: "a/b" and "a.b" both become "a.b.e.*" and are one pattern.
std::size_t count_distinct_patterns(const std::vector<std::string>& patterns) {
  std::set<std::string> distinct;
  for (const auto& pattern : patterns) distinct.insert(parse_fqnp(pattern));
  return distinct.size();
}

// Blank values are dropped, but the user's spelling is kept, because that is what is sent to the
// server; the common form serves only for comparing and counting.
std::vector<std::string> raw_patterns(const std::vector<std::string>& values) {
  std::vector<std::string> patterns;
  for (const auto& value : values) {
    std::string_view trimmed = trim(value);
    if (!trimmed.empty()) patterns.emplace_back(trimmed);
  }
  return patterns;
}

// ---- URLs -------------------------------------------------------------------------

std::expected<std::string, std::string> event_url(std::string_view api_root) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  std::string scheme;
  if (url->scheme == "http" || url->scheme == "ws") {
    scheme = "ws";
  } else if (url->scheme == "https" || url->scheme == "wss") {
    scheme = "wss";
  } else {
    return std::unexpected(fmt::format("Unsupported API scheme '{}'", url->scheme));
  }
  if (url->cannot_be_a_base || !url->host) return std::unexpected(std::string("Could not construct event URL"));
  // The port stays only where it is not the new scheme's default.
  const auto port = services::client::effective_port(*url);
  url->scheme = scheme;
  url->port = port && port != services::client::default_port(scheme) ? port : std::nullopt;
  url->path = "/ws/";
  // Engine.IO protocol 4, started directly on a websocket instead of by HTTP long polling.
  url->query = "EIO=4&transport=websocket";
  url->fragment.reset();
  return services::client::to_string(*url);
}

std::expected<std::string, std::string> api_origin(std::string_view api_root) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root '{}': {}", api_root, url.error()));
  // "null" is how the URL standard writes an origin that has no scheme, host and port to show.
  if (!services::client::is_special_scheme(url->scheme) || url->scheme == "file" || !url->host) return std::string("null");
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += fmt::format(":{}", *url->port);
  return origin;
}

// ---- Packets ------------------------------------------------------------------------

std::expected<std::optional<EventPacket>, std::string> decode_event_packet(std::string_view frame) {
  // An error makes attempt give up the connection and retry; an empty optional is a frame it
  // passes over.
  return platform::socketio::decode_event(frame);
}

// Matching ignores case and treats spaces and hyphens as underscores, so "Not Authenticated" is
// found as "not_authenticated". Only the three transient reasons lead to a retry; a reason not
// known here is final. The user sees the server's own wording, trimmed, not the normalised one.
Rejection subscribe_error_text(std::string_view reason) {
  std::string normal(reason);
  for (char& c : normal) {
    c = platform::text::ascii_lower(c);
    if (c == ' ' || c == '-') c = '_';
  }
  if (normal.find("not_authenticated") != std::string::npos) return {true, std::string(kTokenMessage)};
  std::string_view shown = trim(reason);
  if (shown.empty()) shown = "unknown reason";
  const bool transient = normal.find("bind_failed") != std::string::npos ||
                         normal.find("channel_unavailable") != std::string::npos ||
                         normal.find("subscription_cap") != std::string::npos;
  return {!transient, fmt::format("Event subscription denied: {}", shown)};
}

// Returns the current delay and doubles the next one up to 30 seconds: after a wait of 16 comes
// 30, not 32.
std::chrono::seconds Backoff::next_wait() {
  const auto wait = delay_;
  delay_ = std::min(delay_ * 2, std::chrono::seconds(30));
  return wait;
}

// A set of common forms, so two spellings of one pattern wait for a single acknowledgement.
PendingAcks pending_acks(const std::vector<std::string>& patterns) {
  PendingAcks acks;
  for (const auto& pattern : patterns) acks.pending.insert(parse_fqnp(pattern));
  return acks;
}

// Ticks off one acknowledgement, and resets the backoff once when the last one is in. Until then a
// server that accepts connections but drops them before confirming still meets growing waits,
// unless an event arrives. An acknowledgement naming a pattern that is not awaited is ignored; one
// without a name counts for whichever pattern comes first in the set.
void note_subscription(PendingAcks& acks, const Json& payload, Backoff& backoff) {
  if (acks.done) return;
  const Json* name = nullptr;
  if (payload.is_object()) {
    auto it = payload.find("subscription");
    if (it != payload.end() && it->is_string()) name = &*it;
  }
  if (name) {
    if (acks.pending.erase(parse_fqnp(name->get_ref<const std::string&>())) == 0) return;
  } else if (!acks.pending.empty()) {
    acks.pending.erase(acks.pending.begin());
  }
  if (acks.pending.empty()) {
    acks.done = true;
    backoff.reset();
  }
}

std::string subscription_packet(std::string_view pattern) {
  Json payload = Json::object();
  payload["subscription"] = std::string(pattern);
  return platform::socketio::encode_event("subscribe_events", payload);
}

std::string debug_list(const std::vector<std::string>& patterns) {
  std::string out = "[";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::debug_quoted(patterns[i]);
  }
  out += ']';
  return out;
}

// ---- Printing -------------------------------------------------------------------------

namespace {

std::string painted(bool colour, std::string_view code, std::string_view text) {
  if (!colour) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

// Null covers a payload that is no object, a missing member and one that is not a string. The
// pointer leads into payload and is valid only as long as that is neither changed nor destroyed.
const std::string* text_member(const Json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string local_time(std::chrono::sys_seconds instant) {
  return platform::timefmt::format(instant, platform::timefmt::TimeZone::local(), "%Y-%m-%d %H:%M:%S %Z");
}

std::string safe(std::string_view text) { return platform::text::terminal_safe(text); }

}  // namespace

// Every text taken from the payload goes through safe, so that control sequences in an event do
// not reach the terminal. A timestamp that cannot be parsed is shown as it came, a missing one is
// replaced by now, and a missing or empty actor reads "system".
std::string event_line(const Json& payload, bool colour, std::chrono::system_clock::time_point now) {
  std::string time;
  if (const std::string* ts = text_member(payload, "ts")) {
    if (auto parsed = platform::timefmt::parse_rfc3339(*ts)) {
      time = local_time(parsed->seconds);
    } else {
      time = safe(*ts);
    }
  } else {
    time = local_time(std::chrono::floor<std::chrono::seconds>(now));
  }
  const std::string* type = text_member(payload, "event_type");
  const std::string* actor = text_member(payload, "actor");
  const std::string* target = text_member(payload, "target_fqnp");

  std::string line = painted(colour, "2", time);
  line += "  ";
  // The two codes nest to give bold yellow; both resets stand after the text, so the inner one
  // does not cut the bold short.
  line += painted(colour, "1", painted(colour, "33", type ? safe(*type) : std::string("unknown")));
  line += "  ";
  line += painted(colour, "32", actor && !actor->empty() ? safe(*actor) : std::string("system"));
  if (target && !target->empty()) {
    line += "  ";
    line += painted(colour, "2", "→");
    line += "  ";
    line += painted(colour, "36", safe(*target));
  }
  return line;
}

namespace {

// The print functions return only a text, so this carries whether the failure was a closed pipe.
// output_failed sets it and success does not clear it: ask right after a failed write, on the same
// thread.
thread_local bool last_failure_was_broken_pipe = false;

std::unexpected<std::string> output_failed(int error) {
  last_failure_was_broken_pipe = error == EPIPE;
  return std::unexpected(fmt::format("Could not flush event output: {}", std::strerror(error)));
}

// Descriptor 1 holds /dev/null in place of a standard output that was closed.
bool closed_standard_output(std::FILE* out) { return out == stdout && platform::os::standard_output_closed(); }

}  // namespace

bool output_reader_gone() { return last_failure_was_broken_pipe; }

std::expected<void, std::string> flush_events(std::FILE* out) {
  if (closed_standard_output(out)) return output_failed(EBADF);
  if (std::fflush(out) != 0) {
    // errno is saved before another library call can change it. clearerr then drops the stream's
    // lasting error mark, which would otherwise outlive this failure into the next connection.
    const int error = errno;
    std::clearerr(out);
    return output_failed(error);
  }
  return {};
}

// The line is built whole before anything is written, so a payload that cannot be formatted leaves
// no partial output. Without flush, success only means that the stream took the bytes; a full disk
// or closed pipe may show up only in a later flush_events.
std::expected<void, std::string> print_event(std::FILE* out, bool json, bool colour, const Json& payload,
                                             bool flush) {
  std::string line;
  if (json) {
    try {
      platform::json::dump_to(line, payload);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Could not format event: {}", e.what()));
    }
  } else {
    line = event_line(payload, colour, std::chrono::system_clock::now());
  }
  line += '\n';
  if (closed_standard_output(out)) return output_failed(EBADF);
  // fflush runs only if fwrite took the whole line, so errno belongs to the call that failed.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || (flush && std::fflush(out) != 0)) {
    const int error = errno;
    std::clearerr(out);
    return output_failed(error);
  }
  return {};
}

// ---- The command ------------------------------------------------------------------------

namespace {

// What loop does next: retry shows the message and reconnects, disconnected reconnects with only a
// debug line, fatal shows the message and exits with 1, and interrupted and reader_gone exit with
// 0.
enum class OutcomeKind { retry, fatal, disconnected, interrupted, reader_gone };

// How long a close frame waits for the server's answer: a server that never answers must
// not hold up Ctrl-C.
constexpr auto kCloseGrace = std::chrono::milliseconds(250);

struct Outcome {
  OutcomeKind kind;
  std::string message;
};

Outcome retry(std::string message) { return {OutcomeKind::retry, std::move(message)}; }
Outcome fatal(std::string message) { return {OutcomeKind::fatal, std::move(message)}; }

void write_err(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

// State shared by loop and watch. It holds references to the arguments, profile and hooks, so
// those must outlive both coroutines. run_event_stream fills it by position, so a field moved or
// inserted here changes what that initialiser means.
struct Command {
  const argv::RawCliArgs& args;
  const services::config::Profile& profile;
  StreamHooks& hooks;
  std::vector<std::string> patterns;
  std::string url;
  std::string origin;
  runtime::WakeHandle interrupt;
  Backoff backoff;
  bool colour = false;
  bool interrupted = false;
  // Set only while attempt holds a connection; null while connecting and between attempts.
  ws::Connection* live = nullptr;

  void debug(std::string_view text) const {
    if (args.debug) write_err(hooks.err, text);
  }

  // The next frame, or nothing after an interrupt. The interrupt watcher closes the
  // live connection itself, which ends a read that waits.
  runtime::Task<std::optional<std::expected<ws::Frame, ws::Error>>> next(ws::Connection& conn) {
    // Checked on both sides of the read. Before it, because the interrupt may have come while
    // nothing was being read; after it, because a read ended by the watcher's close would
    // otherwise pass for a lost connection and lead to a reconnect.
    if (interrupted) co_return std::nullopt;
    auto frame = co_await conn.read();
    if (interrupted) co_return std::nullopt;
    co_return frame;
  }

  // Each Ctrl-C: noted, and the live connection closed with a close frame without a code.
  runtime::Task<void> watch() {
    // Runs until run_event_stream aborts it. The flag is set before anything is woken, so whoever
    // wakes sees it. The notify ends a wait between attempts and the close ends a pending read; an
    // interrupt while connecting finds neither and is noticed through the flag afterwards.
    for (;;) {
      co_await hooks.interrupted();
      interrupted = true;
      interrupt.notify();
      if (live) {
        auto closing = live->close(std::nullopt, {}, kCloseGrace);
        (void)co_await std::move(closing);
      }
    }
  }

  // A reader that went away (`| head -1`) has had what it wanted: the command ends, as
  // listings do. Other output failures are retried.
  Outcome output_failure(std::string message) const {
    if (output_reader_gone()) return Outcome{OutcomeKind::reader_gone, {}};
    return retry(std::move(message));
  }

  // The order on the wire: the server opens with "0...", gets "40" back, confirms with "40..." and
  // sends a "connected" event, which is answered with one subscribe_events per pattern.
  // Acknowledgements and events follow, with "2" heartbeats in between. Each way out is an
  // Outcome; this coroutine neither waits before a retry nor prints errors itself.
  runtime::Task<Outcome> attempt() {
    debug(fmt::format("Connecting to {}/ws\n", origin));
    debug(fmt::format("Patterns: {}\n", debug_list(patterns)));

    if (!ws::parse_url(url)) co_return fatal(fmt::format("Could not build event request: URL error: {}", url));
    // run_event_stream has already refused a missing or empty token, so there is a value here.
    const std::string& token = *profile.token;
    if (!services::client::valid_credential(token)) {
      co_return fatal("Invalid event credential: failed to parse header value");
    }
    ws::ConnectOptions options;
    options.url = url;
    options.headers.add("Authorization", "Bearer " + token, true);
    options.headers.add("User-Agent", std::string(kUserAgent));
    auto roots = services::client::websocket_roots(url, profile.ca_bundle);
    if (!roots) co_return fatal(roots.error());
    options.roots = std::move(*roots);
    auto proxies = services::client::env_proxies();
    if (!proxies) co_return fatal(proxies.error());
    options.proxy = ws::proxy_for(*proxies, url);

    auto connecting = ws::connect(std::move(options));
    auto connected = co_await std::move(connecting);
    if (!connected) {
      const ws::Error& error = connected.error();
      // The same token would be refused again, so this is final. The fixed message lets loop print
      // it without the "Connection error" prefix.
      if (error.kind == ws::ErrorKind::http_status && error.http_status == 401) {
        co_return fatal(std::string(kTokenMessage));
      }
      auto described = services::client::describe_connect_error("Event", profile.ca_bundle, url, services::client::connect_failure(error));
      co_return Outcome{described.permanent ? OutcomeKind::fatal : OutcomeKind::retry, std::move(described.text)};
    }
    ws::Connection conn = std::move(*connected);
    // conn is a local, so the pointer has to be cleared before it dies, or a later Ctrl-C would
    // close a destroyed connection. Unlive is declared after conn and therefore destroyed first,
    // on every return path.
    live = &conn;
    struct Unlive {
      ws::Connection*& live;
      ~Unlive() { live = nullptr; }
    } unlive{live};
    debug(fmt::format("Connected to {}\n", origin));
    // A half-open connection sends nothing, not even the service's heartbeat: it is
    // given up after the heartbeat's interval and grace instead of being waited on.
    conn.set_read_deadline(hooks.default_read_deadline);

    PendingAcks acks = pending_acks(patterns);
    bool joined = false;
    for (;;) {
      // Frames that already arrived are taken without waiting; the events printed so far
      // reach the output before the stream waits for more.
      std::optional<std::expected<ws::Frame, ws::Error>> next_frame;
      // After an interrupt, frames that are already waiting are left unread: the output is
      // flushed, next returns nothing, and the connection is closed below.
      if (!interrupted) next_frame = conn.try_read();
      if (!next_frame) {
        if (auto flushed = flush_events(hooks.out); !flushed) co_return output_failure(std::move(flushed.error()));
        next_frame = co_await next(conn);
      }
      if (!next_frame) {
        // A close that the watcher has not sent yet (the interrupt came between reads).
        std::string no_reason;  // named: a braced temporary in a co_await expression is unsafe with g++ 12
        (void)co_await conn.close(std::nullopt, std::move(no_reason), kCloseGrace);
        co_return Outcome{OutcomeKind::interrupted, {}};
      }
      if (!*next_frame) {
        const ws::Error& error = next_frame->error();
        if (error.kind == ws::ErrorKind::connection_closed) co_return Outcome{OutcomeKind::disconnected, {}};
        co_return retry(fmt::format("event read failed: {}", error.text));
      }
      ws::Frame& frame = **next_frame;
      switch (frame.kind) {
        case ws::FrameKind::close: co_return Outcome{OutcomeKind::disconnected, {}};
        case ws::FrameKind::ping:  // answered by the connection itself
        case ws::FrameKind::pong:
        case ws::FrameKind::binary: continue;
        case ws::FrameKind::text: break;
      }
      const std::string& text = frame.data;
      if (text.empty()) continue;
      if (text.front() == '0') {
        // The server's own figures replace the default deadline: an interval of 25000 ms and a
        // timeout of 20000 ms give 45000 ms. If the packet cannot be parsed or either figure is
        // not positive, the default stays.
        if (auto settings = platform::socketio::parse_open(text);
            settings && settings->ping_interval_ms > 0 && settings->ping_timeout_ms > 0) {
          conn.set_read_deadline(std::chrono::milliseconds(settings->ping_interval_ms + settings->ping_timeout_ms));
        }
        // "4" marks an Engine.IO message and "0" inside it a Socket.IO connect, here to the
        // default namespace.
        if (auto sent = co_await conn.send_text("40"); !sent) {
          co_return retry(fmt::format("event handshake failed: {}", sent.error().text));
        }
        continue;
      }
      // In Engine.IO 4 the server sends the ping, "2", and drops a client that does not answer
      // with "3" in time.
      if (text == "2") {
        if (auto sent = co_await conn.send_text("3"); !sent) {
          co_return retry(fmt::format("event heartbeat failed: {}", sent.error().text));
        }
        continue;
      }
      if (text.starts_with("40")) {
        joined = true;
        continue;
      }
      // The server left the namespace (python-socketio's disconnect(sid)) but kept the
      // connection: nothing more will come on it.
      if (text == "41") {
        std::string no_reason;  // named: a braced temporary in a co_await expression is unsafe with g++ 12
        (void)co_await conn.close(std::nullopt, std::move(no_reason), kCloseGrace);
        co_return Outcome{OutcomeKind::disconnected, {}};
      }
      auto decoded = decode_event_packet(text);
      if (!decoded) co_return retry(std::move(decoded.error()));
      if (!*decoded) continue;
      EventPacket& packet = **decoded;
      if (packet.name == "event") {
        // An event proves that the subscription works, so the next lost connection is retried
        // after the short first wait again.
        backoff.reset();
        if (auto printed = print_event(hooks.out, args.json_output, colour, packet.payload, false); !printed) {
          co_return output_failure(std::move(printed.error()));
        }
      } else if (packet.name == "connected") {
        // Subscribing waits for both the "40" confirmation and this event; a "connected" that
        // comes before the confirmation is passed over.
        if (!joined) continue;
        debug(fmt::format("Server ack: {}\n", platform::json::dump(packet.payload)));
        // Sent as typed, repeats included. The second acknowledgement of a repeated pattern finds
        // nothing pending and is ignored.
        for (const auto& pattern : patterns) {
          if (auto sent = co_await conn.send_text(subscription_packet(pattern)); !sent) {
            co_return retry(fmt::format("event subscription failed: {}", sent.error().text));
          }
          debug(fmt::format("Subscribed: {}\n", pattern));
        }
      } else if (packet.name == "subscribe_ok" || packet.name == "events_subscribed") {
        if (joined) note_subscription(acks, packet.payload, backoff);
      } else if (packet.name == "subscribe_error") {
        std::string reason = "unknown reason";
        if (const std::string* given = text_member(packet.payload, "reason")) reason = *given;
        Rejection rejection = subscribe_error_text(reason);
        // One refused pattern ends the whole connection, even if others were already accepted.
        co_return Outcome{rejection.fatal ? OutcomeKind::fatal : OutcomeKind::retry, std::move(rejection.message)};
      }
    }
  }

  // 0 after an interrupt, 1 after a final error.
  runtime::Task<int> loop() {
    // Each round is one connection followed by one wait. Only an interrupt, a reader that went
    // away or a fatal outcome leaves the loop.
    for (;;) {
      Outcome outcome = co_await attempt();
      // The events of a burst that ended with the connection go out before the message or
      // the wait that follows it.
      if (auto flushed = flush_events(hooks.out); !flushed && outcome.kind == OutcomeKind::disconnected) {
        outcome = output_failure(std::move(flushed.error()));
      }
      switch (outcome.kind) {
        case OutcomeKind::interrupted:
        case OutcomeKind::reader_gone: co_return 0;
        case OutcomeKind::fatal:
          // The token message is a complete instruction and is printed as it stands; other
          // messages may quote the server and go through safe first.
          if (outcome.message == kTokenMessage) {
            write_err(hooks.err, outcome.message + "\n");
          } else {
            write_err(hooks.err, fmt::format("Connection error: {}\n", safe(outcome.message)));
          }
          co_return 1;
        case OutcomeKind::retry:
          write_err(hooks.err, fmt::format("Connection error: {}\n", safe(outcome.message)));
          break;
        case OutcomeKind::disconnected: debug("Disconnected\n"); break;
      }
      using namespace boost::asio::experimental::awaitable_operators;
      // The flag is checked before the stored wake is dropped, so a real interrupt is not lost
      // with it. There is no co_await between this check and the race below.
      if (interrupted) co_return 0;
      (void)interrupt.try_take();
      auto sleeping = hooks.sleep(backoff.next_wait());
      auto woken = runtime::notified(interrupt);
      // The first to finish cancels the other: index 0 is the elapsed wait, index 1 the interrupt.
      // The flag is checked as well, for a Ctrl-C that arrives just as the wait runs out.
      auto race = std::move(sleeping) || std::move(woken);
      auto first = co_await std::move(race);
      if (first.index() == 1 || interrupted) co_return 0;
    }
  }
};

}  // namespace

// An error text comes back only for an API root that gives no event URL; the other refusals are
// printed here and return 1. args and profile are references and must stay alive until the task
// ends, while hooks is kept in the coroutine itself.
runtime::Task<std::expected<int, std::string>> run_event_stream(const argv::RawCliArgs& args,
                                                                const services::config::Profile& profile, StreamHooks hooks) {
  std::vector<std::string> patterns = raw_patterns(args.events);
  if (patterns.empty()) {
    write_err(hooks.err, "Error: No event patterns provided.\n");
    co_return 1;
  }
  // The limit applies to distinct patterns, so repeating one or spelling it differently does not
  // use it up.
  if (const std::size_t distinct = count_distinct_patterns(patterns); distinct > kMaxDistinctPatterns) {
    write_err(hooks.err, fmt::format("Error: event connections accept at most {} distinct patterns (found {}).\n",
                                     kMaxDistinctPatterns, distinct));
    co_return 1;
  }
  if (!profile.token || profile.token->empty()) {
    write_err(hooks.err, "Error: No authentication token found. Run kavro --init first.\n");
    co_return 1;
  }
  auto url = event_url(profile.api_root);
  if (!url) co_return std::unexpected(std::move(url.error()));
  // Hooks that the caller set are kept. The defaults must be in place before watch is spawned,
  // because it calls hooks.interrupted first thing.
  if (!hooks.sleep) hooks.sleep = [](std::chrono::seconds wait) { return runtime::sleep(wait); };
  if (!hooks.interrupted) hooks.interrupted = [] { return runtime::ctrl_c(); };

  Command command{args, profile, hooks, std::move(patterns), std::move(*url), {}, {}, {}, false};
  auto origin = api_origin(profile.api_root);
  // The origin is used only in debug lines, so a failure's text can stand in for it without
  // stopping the command.
  command.origin = origin ? *origin : origin.error();
  command.colour = output::palette(args.color) != output::kPlainPalette;

  // Started before the first attempt so that Ctrl-C counts while still connecting. It never
  // returns by itself and works on the local command, so it is aborted once loop has its exit
  // code.
  auto watcher = runtime::spawn(command.watch());
  int code = co_await command.loop();
  watcher.abort();
  co_return code;
}

}  // namespace kavro::cli::events
