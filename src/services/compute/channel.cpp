#include "services/compute/channel.hpp"

#include <cerrno>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/os.hpp"
#include "services/compute/reader_gone.hpp"
#include "services/compute/retry.hpp"

namespace kavro::services::compute {
namespace {

namespace runtime = platform::runtime;
namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using platform::json::Value;

// What wakes the data phase, from the tasks that wait on each source for it. One queue
// for all of them: racing several waits that each take a value could drop the value of
// a wait that finished in the same instant as the winner.
struct StdinPiece {
  std::string bytes;  // empty at the end of input
  bool failed = false;
};
struct Interrupt {};
using Event = std::variant<std::expected<ws::Frame, ws::Error>, StdinPiece, Interrupt>;

// Room for a few events: a phase busy writing output stops the socket reader here, and
// the connection's own queue and then the transport slow the server down.
constexpr std::size_t kQueuedEvents = 4;

runtime::Task<void> read_socket(ws::Connection* connection, runtime::Sender<Event> out) {
  for (;;) {
    auto frame = co_await connection->read();
    const bool last = !frame || frame->kind == ws::FrameKind::close;
    if (!co_await runtime::send(out, Event(std::in_place_index<0>, std::move(frame))) || last) co_return;
  }
}

// Reads standard input in pieces of at most the payload limit, so that each read becomes
// exactly one frame; a piece waits in the queue until the phase takes it.
runtime::Task<void> read_stdin(runtime::Sender<Event> out, std::size_t payload_limit) {
  std::string buffer(payload_limit, '\0');
  for (;;) {
    auto got = co_await runtime::run_blocking(
        [&buffer](std::stop_token stop) { return platform::console::read_stdin(buffer, std::move(stop)); });
    StdinPiece piece;
    if (!got) {
      if (got.error() == ECANCELED) co_return;
      piece.failed = true;
    } else {
      piece.bytes.assign(buffer.data(), *got);
    }
    const bool last = piece.failed || piece.bytes.empty();
    if (!co_await runtime::send(out, Event(std::move(piece))) || last) co_return;
  }
}

runtime::Task<void> watch_ctrl_c(runtime::Sender<Event> out) {
  co_await runtime::ctrl_c();
  Event interrupt(Interrupt{});
  (void)co_await runtime::send(out, std::move(interrupt));
}

// Which local streams take a write at once. Those that can wait for a reader (a pipe, a
// terminal) are written from the blocking pool; a file or /dev/null is written in place,
// since the hop to a pool thread and back cost more than the write.
struct Sinks {
  bool stdout_in_place = false;
  bool stderr_in_place = false;
};

runtime::Task<std::expected<void, ComputeError>> write_output(Sink sink, std::string_view payload, Sinks sinks) {
  const int fd = sink == Sink::Stdout ? 1 : 2;
  const bool in_place = sink == Sink::Stdout ? sinks.stdout_in_place : sinks.stderr_in_place;
  std::expected<void, platform::os::WriteError> written;
  if (in_place) {
    written = platform::os::write_all(fd, payload);
  } else {
    auto write = [fd, payload] { return platform::os::write_all(fd, payload); };
    written = co_await runtime::run_blocking(std::move(write));
  }
  if (!written) {
    if (sink == Sink::Stdout && written.error().broken_pipe) {
      co_return std::unexpected(connection_failed(std::string(kStdoutReaderGone)));
    }
    co_return std::unexpected(connection_failed(fmt::format("{}{}: {}", kLocalWriteFailed,
                                                            sink == Sink::Stdout ? "output" : "error",
                                                            platform::os::to_string(written.error()))));
  }
  co_return std::expected<void, ComputeError>{};
}

using PhaseResult = std::expected<SessionOutcome, ComputeError>;

// One message of the socket: the result when it ends the phase, else nothing.
runtime::Task<std::optional<PhaseResult>> on_message(std::expected<ws::Frame, ws::Error> got, const ChannelId& channel,
                                                     std::size_t payload_limit, Sinks sinks) {
  if (!got) {
    if (got.error().kind == ws::ErrorKind::connection_closed) {
      co_return PhaseResult(std::unexpected(connection_failed("The connection to the computer was lost.")));
    }
    co_return PhaseResult(std::unexpected(connection_failed("compute connection failed")));
  }
  ws::Frame& frame = *got;
  switch (frame.kind) {
    case ws::FrameKind::text: {
      ChannelVerdict verdict = read_channel_text(frame.data, channel.text);
      if (auto* outcome = std::get_if<SessionOutcome>(&verdict)) co_return PhaseResult(std::move(*outcome));
      if (auto* error = std::get_if<ComputeError>(&verdict)) co_return PhaseResult(std::unexpected(std::move(*error)));
      co_return std::nullopt;
    }
    case ws::FrameKind::binary: {
      FrameVerdict verdict = read_frame(frame.data, channel.bytes, payload_limit, ChannelKind::Exec, true);
      if (auto* error = std::get_if<ComputeError>(&verdict)) co_return PhaseResult(std::unexpected(std::move(*error)));
      if (auto* output = std::get_if<Output>(&verdict)) {
        auto written = co_await write_output(output->sink, std::string_view(frame.data).substr(output->offset), sinks);
        if (!written) co_return PhaseResult(std::unexpected(std::move(written.error())));
      }
      co_return std::nullopt;
    }
    case ws::FrameKind::close:
      co_return PhaseResult(std::unexpected(close_error(frame.close_code)));
    default:
      co_return std::nullopt;  // pings are answered by the connection; pongs mean nothing here
  }
}

// How long a failed send waits for what the socket has to say: a close frame that has
// arrived is on its way through the queue.
constexpr auto kCloseWait = std::chrono::seconds(1);

// A send fails once the server has closed the connection. The close frame it sent (read
// by the socket task, perhaps queued behind the input that was being sent) says how the
// session ended, not the failed send: the send's own failure stands only when the socket
// has nothing to say.
runtime::Task<PhaseResult> after_failed_send(ComputeError failure, runtime::Receiver<Event>& events,
                                             const ChannelId& channel, std::size_t payload_limit, Sinks sinks) {
  const auto deadline = Clock::now() + kCloseWait;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return PhaseResult(std::unexpected(std::move(failure)));
    auto next = co_await runtime::timeout(left, runtime::receive(events));
    if (!next || !*next) co_return PhaseResult(std::unexpected(std::move(failure)));
    Event& event = **next;
    if (std::holds_alternative<Interrupt>(event)) co_return PhaseResult(std::unexpected(ComputeError::interrupted()));
    // Input read meanwhile has nowhere to go.
    if (!std::holds_alternative<std::expected<ws::Frame, ws::Error>>(event)) continue;
    auto ended = co_await on_message(std::move(std::get<0>(event)), channel, payload_limit, sinks);
    if (ended) co_return std::move(*ended);
  }
}

// The turns of the phase until it ends.
runtime::Task<PhaseResult> pump(ComputeSession& session, std::size_t payload_limit, Sinks sinks,
                                runtime::Receiver<Event>& events) {
  ws::Connection& connection = session.connection;
  const ChannelId& channel = session.channel;
  const auto silence = silence_limit(session.heartbeat_seconds);
  auto last_activity = Clock::now();
  for (;;) {
    const auto left = add_saturating(last_activity, silence) - Clock::now();
    std::optional<std::optional<Event>> next;
    if (left > Clock::duration::zero()) {
      // An event already queued is taken without arming the deadline: a timer per frame
      // (armed, then cancelled) cost more than the frame itself while output streams.
      auto queued = events.try_receive();
      if (queued) {
        next.emplace(std::move(*queued));
      } else if (queued.error() == runtime::TryReceiveFailure::closed) {
        next.emplace(std::nullopt);
      } else {
        next = co_await runtime::timeout(left, runtime::receive(events));
      }
    }
    if (!next) co_return std::unexpected(connection_failed("The connection to the computer stopped responding."));
    if (!*next) co_return std::unexpected(connection_failed("compute connection failed"));  // every source gone
    Event& event = **next;

    if (std::holds_alternative<Interrupt>(event)) {
      co_await send_close(connection, channel);
      co_return std::unexpected(ComputeError::interrupted());
    }
    if (auto* piece = std::get_if<StdinPiece>(&event)) {
      if (piece->failed) co_return std::unexpected(connection_failed("could not read stdin"));
      if (piece->bytes.empty()) {
        auto sent = co_await send_control(connection, channel_message("stdin_eof", channel));
        if (!sent) {
          ComputeError failed = std::move(sent.error());
          PhaseResult settled = co_await after_failed_send(std::move(failed), events, channel, payload_limit, sinks);
          co_return settled;
        }
        continue;
      }
      auto frame = DataFrame::encode(channel.bytes, piece->bytes);
      if (!frame) co_return std::unexpected(std::move(frame.error()));
      auto sent = co_await connection.send_binary(std::move(*frame));
      if (!sent) {
        ComputeError failed = connection_failed("compute connection failed");
        PhaseResult settled = co_await after_failed_send(std::move(failed), events, channel, payload_limit, sinks);
        co_return settled;
      }
      continue;
    }
    last_activity = Clock::now();
    auto ended = co_await on_message(std::move(std::get<0>(event)), channel, payload_limit, sinks);
    if (ended) co_return std::move(*ended);
  }
}

}  // namespace

Value channel_message(std::string_view type, const ChannelId& channel) {
  Value message = Value::object();
  message["type"] = std::string(type);
  message["channel"] = channel.text;
  return message;
}

runtime::Task<std::expected<void, ComputeError>> send_control(ws::Connection& connection, const Value& message) {
  auto text = encode_control(message);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto sent = co_await connection.send_text(std::move(*text));
  if (!sent) co_return std::unexpected(connection_failed("compute connection failed"));
  co_return std::expected<void, ComputeError>{};
}

runtime::Task<void> send_close(ws::Connection& connection, const ChannelId& channel, std::chrono::milliseconds wait) {
  auto sent = co_await send_control(connection, channel_message("close", channel));
  if (sent) {
    std::string no_reason;  // named: a braced temporary in a co_await expression is unsafe with g++ 12
    (void)co_await connection.close(1000, std::move(no_reason), wait);
  }
}

runtime::Task<std::expected<SessionOutcome, ComputeError>> run_channel(ComputeSession session) {
  const std::size_t payload_limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(session.payload_limit, kMaxClientPayload));

  // Keyboard input is never forwarded: a terminal on standard input counts as input that
  // has already ended.
  const bool stdin_is_terminal = platform::os::is_terminal(platform::os::Stream::in);
  if (stdin_is_terminal) {
    auto sent = co_await send_control(session.connection, channel_message("stdin_eof", session.channel));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  auto [tx, events] = runtime::channel<Event>(kQueuedEvents);
  std::vector<runtime::JoinHandle<void>> sources;
  // The Ctrl-C watch first, so that it takes the signal over before anything is read.
  sources.push_back(runtime::spawn(watch_ctrl_c(tx)));
  sources.push_back(runtime::spawn(read_socket(&session.connection, tx)));
  if (!stdin_is_terminal) sources.push_back(runtime::spawn(read_stdin(std::move(tx), payload_limit)));

  const Sinks sinks{platform::os::writes_without_waiting(1), platform::os::writes_without_waiting(2)};
  auto result = co_await pump(session, payload_limit, sinks, events);

  // The sources end before the phase does: they use the connection, and a task still
  // parked when the runtime shuts down would be torn down under the runtime's own lock.
  for (auto& source : sources) source.abort();
  for (auto& source : sources) (void)co_await runtime::join(source);
  co_return result;
}

}  // namespace kavro::services::compute
