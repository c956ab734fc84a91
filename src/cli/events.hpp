#pragma once
// `kavro --events PATTERN...`: the service's live events for resource-path patterns,
// over Socket.IO on Engine.IO 4 on one WebSocket, printed as they arrive (JSON lines
// with --json, else text lines) until Ctrl-C, reconnecting after a drop with a delay
// that doubles from 1 s to 30 s.
//
// Patterns are sent as typed (trimmed); their normalised forms only count distinct
// patterns and match acknowledgements. Everything but the events goes to standard error.
#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/argv.hpp"
#include "platform/runtime/async.hpp"
#include "platform/socketio.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::events {

inline constexpr std::size_t kMaxDistinctPatterns = 64;

inline constexpr std::string_view kTokenMessage =
    " ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init";

// "KavroCli/1.0.1" and the platform word: the event feed's peers have always seen this.
inline constexpr std::string_view kUserAgent = "KavroCli/1.0.1 Rust";

// One pattern or subscription name in its normal form: "/u/alice/p/sales/" and
// "u/alice/p/sales:@bob" give "u.alice.p.sales.e.*"; "u.alice.e.created" stays.
std::string parse_fqnp(std::string_view text);

// The number of distinct normal forms.
std::size_t count_distinct_patterns(const std::vector<std::string>& patterns);

// The --events values trimmed, the empty ones dropped; order and repeats kept.
std::vector<std::string> raw_patterns(const std::vector<std::string>& values);

// The event feed's URL for an API root: ws for http, wss for https (ws and wss stay),
// path "/ws/", query "EIO=4&transport=websocket". Errors: "Invalid API root '{}': {}",
// "Unsupported API scheme '{}'", "Could not construct event URL".
std::expected<std::string, std::string> event_url(std::string_view api_root);

// "scheme://host[:port]" of the API root, for the --debug lines.
std::expected<std::string, std::string> api_origin(std::string_view api_root);

using EventPacket = platform::socketio::Event;

// An event packet, nothing for a frame that is no event, or the decoding error.
std::expected<std::optional<EventPacket>, std::string> decode_event_packet(std::string_view frame);

struct Rejection {
  bool fatal = true;
  std::string message;
};
// A "subscribe_error" reason: not_authenticated gives the token message (fatal);
// bind_failed, channel_unavailable and subscription_cap are worth another try.
Rejection subscribe_error_text(std::string_view reason);

// The reconnection delay: 1 s at first, doubled after every wait up to 30 s, back to
// 1 s on an event or a complete set of acknowledgements.
class Backoff {
 public:
  std::chrono::seconds current() const { return delay_; }
  // The wait to make now; the next one doubles.
  std::chrono::seconds next_wait();
  void reset() { delay_ = std::chrono::seconds(1); }

 private:
  std::chrono::seconds delay_{1};
};

// The normal forms not acknowledged yet on this connection.
struct PendingAcks {
  std::set<std::string> pending;  // byte-wise ascending
  bool done = false;
};
PendingAcks pending_acks(const std::vector<std::string>& patterns);

// One "subscribe_ok"/"events_subscribed" payload.
void note_subscription(PendingAcks& acks, const nlohmann::ordered_json& payload, Backoff& backoff);

// "42[\"subscribe_events\",{\"subscription\":pattern}]".
std::string subscription_packet(std::string_view pattern);

// The pattern list for --debug: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& patterns);

// The text line of an event (without its line feed); service text is made safe for a
// terminal. `now` fills in when "ts" is missing.
std::string event_line(const nlohmann::ordered_json& payload, bool colour, std::chrono::system_clock::time_point now);

// Writes one event (a JSON line, or the text line) and flushes, unless the caller will
// flush itself (`flush` false: the stream flushes before it waits, so a burst of events
// costs one write rather than one per event). Errors: "Could not format event: {}",
// "Could not flush event output: {}".
std::expected<void, std::string> print_event(std::FILE* out, bool json, bool colour,
                                             const nlohmann::ordered_json& payload, bool flush = true);

// Flushes the events written so far. Error: "Could not flush event output: {}".
std::expected<void, std::string> flush_events(std::FILE* out);

// Whether the last failure of print_event or flush_events on this thread was a reader
// that went away (a broken pipe).
bool output_reader_gone();

// What the command waits on, replaceable in tests.
struct StreamHooks {
  // The reconnection wait; the default sleeps.
  std::function<platform::runtime::Task<void>(std::chrono::seconds)> sleep;
  // Completes on an interrupt; the default waits for Ctrl-C.
  std::function<platform::runtime::Task<void>()> interrupted;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // The read deadline when the Engine.IO open packet names no heartbeat.
  std::chrono::milliseconds default_read_deadline{45'000};
};

// The whole command: 0 after an interrupt, 1 after a final error; the error value for
// an API root the event URL cannot be made from.
platform::runtime::Task<std::expected<int, std::string>> run_event_stream(const argv::RawCliArgs& args,
                                                                          const services::config::Profile& profile,
                                                                          StreamHooks hooks = {});

}  // namespace kavro::cli::events
