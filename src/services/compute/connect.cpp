/*
 * Opens a compute channel: the request is validated, a WebSocket is upgraded, and the service must
 * announce its limits before "open" is sent and "ready" awaited. Two loops are folded into one in
 * connect: a failed upgrade or hello costs a new socket, while a refused "open" is repeated on the
 * socket already held. Both share one deadline, one growing pause and one waiting notice. Message
 * contents are judged by the read_* functions, and the code here only acts on their verdicts. On
 * success the connection moves into the returned session together with the channel and the
 * announced limits.
 */
#include "services/compute/connect.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "services/client/tls.hpp"
#include "services/client/ws_connect.hpp"
#include "services/compute/messages.hpp"
#include "services/compute/retry.hpp"
#include "services/compute/upgrade.hpp"

namespace kavro::services::compute {
namespace {

namespace runtime = platform::runtime;
namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The budget for the whole wait, shared by all frames that arrive before the hello; it does not
// restart with each read.
constexpr auto kHelloWait = 10s;
struct Attempt {
  ws::Connection connection;
  HelloLimits limits;
};

// Translates the socket layer's error kinds into the client's own, so that later text and retry
// decisions need not know the socket library. A kind without a case of its own counts as Io.
client::ConnectFailure::Kind failure_kind(ws::ErrorKind kind) {
  using Kind = client::ConnectFailure::Kind;
  switch (kind) {
    case ws::ErrorKind::connection_closed: return Kind::ConnectionClosed;
    case ws::ErrorKind::already_closed: return Kind::AlreadyClosed;
    case ws::ErrorKind::tls: return Kind::Tls;
    case ws::ErrorKind::protocol: return Kind::Protocol;
    case ws::ErrorKind::url: return Kind::Url;
    case ws::ErrorKind::http_status: return Kind::HttpStatus;
    case ws::ErrorKind::http_format: return Kind::HttpFormat;
    case ws::ErrorKind::capacity: return Kind::Capacity;
    default: return Kind::Io;
  }
}

// Collects what upgrade_failure needs from a failed upgrade: the kind, the text, the HTTP status
// and the response headers. TLS details are filled in only for TLS errors, so their presence tells
// the two apart.
UpgradeRefusal refusal_of(const ws::Error& error) {
  UpgradeRefusal refusal;
  refusal.failure.kind = failure_kind(error.kind);
  refusal.failure.text = ws::to_string(error);
  refusal.failure.http_status = error.http_status;
  if (error.kind == ws::ErrorKind::tls) {
    client::TlsFailure tls{error.text, std::nullopt};
    // A TLS failure need not come from certificate checking; without a verify result the
    // certificate field stays empty.
    if (error.verify_result) tls.certificate = client::certificate_problem(*error.verify_result);
    refusal.failure.tls = std::move(tls);
  }
  for (const auto& header : error.response_headers) refusal.headers.emplace_back(header.name, header.value);
  return refusal;
}

void write_stderr_line(const std::string& line) { (void)platform::os::write_all(2, line + '\n'); }

// Reads frames until one settles the matter. Text that read_hello ignores falls through both
// checks to the next read, still under the same fixed deadline.
runtime::Task<std::expected<HelloLimits, ComputeError>> await_hello(ws::Connection& connection) {
  const auto deadline = Clock::now() + kHelloWait;
  for (;;) {
    const auto left = deadline - Clock::now();
    std::optional<std::expected<ws::Frame, ws::Error>> got;
    // No read is started once the time is used up. An empty `got` therefore covers both cases, a
    // deadline that has already passed and a read that timed out.
    if (left > Clock::duration::zero()) got = co_await runtime::timeout(left, connection.read());
    if (!got) {
      // The wait of 0 ms keeps a peer that never said hello from delaying the error any further.
      auto closing = connection.close(std::nullopt, {}, 0ms);
      (void)co_await std::move(closing);
      co_return std::unexpected(connection_failed("compute connection did not send hello"));
    }
    if (!*got) {
      if (got->error().kind == ws::ErrorKind::connection_closed) {
        co_return std::unexpected(connection_failed("compute connection did not send hello"));
      }
      co_return std::unexpected(connection_failed("compute connection could not be established"));
    }
    ws::Frame& frame = **got;
    if (frame.kind == ws::FrameKind::close) co_return std::unexpected(close_error(frame.close_code));
    if (frame.kind != ws::FrameKind::text) continue;  // pings are answered by the connection
    HelloVerdict verdict = read_hello(frame.data);
    if (auto* limits = std::get_if<HelloLimits>(&verdict)) co_return *limits;
    if (auto* error = std::get_if<ComputeError>(&verdict)) co_return std::unexpected(std::move(*error));
  }
}

// One complete try, from building the upgrade request to a checked hello. Any failure drops the
// socket with this frame, so an Attempt exists only with valid limits. The endpoint is held by
// reference and must outlive the task; connect awaits it at once.
runtime::Task<std::expected<Attempt, ComputeError>> attempt(const client::ComputeEndpoint& endpoint) {
  auto request = upgrade_request(endpoint.url, endpoint.token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto roots = client::websocket_roots(request->url, endpoint.ca_bundle);
  if (!roots) co_return std::unexpected(connection_failed(std::move(roots.error())));

  ws::ConnectOptions options;
  options.url = request->url;
  for (auto& [name, value] : request->headers) {
    // The comparison is exact, so the header must be spelled this way where the request is built,
    // or it is added without the sensitive mark.
    const bool sensitive = name == "Authorization";
    options.headers.add(name, value, sensitive);
  }
  options.roots = std::move(*roots);
  options.max_message_bytes = kMaxIncomingMessage;
  auto connected = co_await ws::connect(std::move(options));
  if (!connected) co_return std::unexpected(upgrade_failure(endpoint, refusal_of(connected.error())));

  // Checked before any frame is read, because a server that accepted the upgrade without this
  // protocol cannot be expected to send a hello.
  if (!negotiated_protocol(connected->response_headers().get("Sec-WebSocket-Protocol"))) {
    co_return std::unexpected(connection_failed("compute connection did not negotiate the expected protocol"));
  }
  if (endpoint.flag) write_stderr_line(fmt::format("WS: {} ({})", endpoint.url, kProtocol));
  auto hello = co_await await_hello(*connected);
  if (!hello) co_return std::unexpected(std::move(hello.error()));
  co_return Attempt{std::move(*connected), *hello};
}

// "ready", or the error that ends the exchange; a server error is the service's answer
// to this request.
runtime::Task<std::expected<ChannelId, ComputeError>> open_exchange(ws::Connection& connection,
                                                                    const ComputeConnectRequest& request,
                                                                    std::uint64_t heartbeat_seconds) {
  // Each "open" gets a fresh id. After a retry on the same connection, a late error for the
  // earlier request no longer matches and is ignored instead of ending the new one.
  const std::string request_id = new_request_id();
  auto open = open_request(request.spec, request_id, request.target);
  if (!open) co_return std::unexpected(std::move(open.error()));
  auto text = encode_control(*open);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto sent = co_await connection.send_text(std::move(*text));
  if (!sent) co_return std::unexpected(connection_failed("compute connection failed"));

  // Unlike the hello wait, this limit slides: it bounds the gap between frames, not the total time
  // to "ready". A slow start is tolerated as long as the service keeps sending something.
  const auto silence = silence_limit(heartbeat_seconds);
  auto last_activity = Clock::now();
  for (;;) {
    // With a silence limit of 30 s and the last frame 12 s ago, the next read may take 18 s. The
    // saturating sum keeps a huge heartbeat from overflowing the time point.
    const auto left = add_saturating(last_activity, silence) - Clock::now();
    std::optional<std::expected<ws::Frame, ws::Error>> got;
    if (left > Clock::duration::zero()) got = co_await runtime::timeout(left, connection.read());
    if (!got) co_return std::unexpected(connection_failed("The connection to the computer stopped responding."));
    if (!*got) {
      if (got->error().kind == ws::ErrorKind::connection_closed) {
        co_return std::unexpected(connection_failed("The connection to the computer was lost."));
      }
      co_return std::unexpected(connection_failed("compute connection failed"));
    }
    // Updated before the frame is looked at, so frames that are then skipped or ignored also prove
    // that the peer is alive.
    last_activity = Clock::now();
    ws::Frame& frame = **got;
    if (frame.kind == ws::FrameKind::close) co_return std::unexpected(close_error(frame.close_code));
    if (frame.kind != ws::FrameKind::text) continue;
    AnswerVerdict verdict = read_answer(frame.data, request_id);
    if (auto* ready = std::get_if<Ready>(&verdict)) co_return std::move(ready->channel);
    if (auto* error = std::get_if<ComputeError>(&verdict)) co_return std::unexpected(std::move(*error));
  }
}

// Shared by both kinds of retry within one connect call. The backoff is not reset when a socket is
// finally opened, and the notice is shown at most once.
struct CallState {
  Clock::time_point deadline;
  std::chrono::nanoseconds backoff = kFirstBackoff;
  bool notice_shown = false;
};

void show_wait_notice(const WaitNotice& notice, bool& notice_shown) {
  if (notice_shown) return;
  notice_shown = true;
  if (notice) {
    notice();
  } else {
    write_stderr_line("kavro: waiting for the computer connection...");
  }
}

}  // namespace

runtime::Task<std::expected<ComputeSession, ComputeError>> connect(ComputeConnectRequest request) {
  // The placeholder id lets a bad spec or target fail here, before any network traffic and outside
  // the retry loop; the real id is made for each "open".
  if (auto valid = open_request(request.spec, kPlaceholderRequestId, request.target); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }
  CallState call;
  // A negative limit counts as zero, and a very large one saturates instead of wrapping into the
  // past.
  call.deadline = add_saturating(Clock::now(), std::max(request.connect_limit, std::chrono::nanoseconds::zero()));

  // Empty means the next round must connect first. Once set, it is kept for the rest of the call,
  // since every failure that would spoil the socket returns.
  std::optional<Attempt> current;
  for (;;) {
    if (!current) {
      auto made = co_await attempt(request.endpoint);
      if (!made) {
        ComputeError error = std::move(made.error());
        // The plan weighs the error, the current backoff and the time left; without a pause the
        // error goes to the caller unchanged.
        const auto plan = plan_reconnect(error, call.backoff, call.deadline - Clock::now());
        if (!plan.pause) co_return std::unexpected(std::move(error));
        show_wait_notice(request.notice, call.notice_shown);
        co_await runtime::sleep(*plan.pause);
        call.backoff = next_backoff(call.backoff);
        continue;
      }
      current = std::move(*made);
    }
    auto answer = co_await open_exchange(current->connection, request, current->limits.heartbeat_seconds);
    if (answer) {
      co_return ComputeSession{std::move(current->connection), std::move(*answer), current->limits.payload_limit,
                               current->limits.heartbeat_seconds};
    }
    ComputeError error = std::move(answer.error());
    // Only the service's own refusal of this request may be tried again on the same
    // connection; everything else ends the call.
    const auto now = Clock::now();
    // With a limit of zero the deadline equals the start, so the time check already fails after
    // the first refusal and exactly one "open" is sent.
    if (!error.is_server() || !is_retryable(error) || now >= call.deadline) {
      co_return std::unexpected(std::move(error));
    }
    show_wait_notice(request.notice, call.notice_shown);
    // The pause is cut at the deadline: with a backoff of 2 s and 500 ms left it sleeps 500 ms.
    // One last "open" then follows, and its refusal ends the call because the deadline has passed.
    co_await runtime::sleep(std::min<Clock::duration>(call.backoff, call.deadline - now));
    call.backoff = next_backoff(call.backoff);
  }
}

}  // namespace kavro::services::compute
