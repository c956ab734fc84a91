/*
 * Runs one terminal pane's session from connecting to its final event. Two tasks, read_frames and
 * forward_input, merge socket frames and pane input into one bounded queue, and pump handles the
 * entries one at a time, so sends to the connection during the session come from a single place.
 * Handlers return nothing to carry on, or a PhaseResult that ends the loop. Output is charged to
 * the shared OutputWindow before it reaches the view, and the view's release calls make room for
 * more.
 */
#include "services/compute/terminal_session.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "services/compute/channel.hpp"
#include "services/compute/connect.hpp"
#include "services/compute/error.hpp"
#include "services/compute/open_request.hpp"
#include "services/compute/retry.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {
namespace {

namespace runtime = platform::runtime;
namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using platform::json::Value;

using QueuedEvent = std::variant<std::expected<ws::Frame, ws::Error>, TerminalInput>;
using PhaseResult = std::expected<SessionOutcome, ComputeError>;

// Kept small so that a pump waiting for window credit soon blocks read_frames as well, which stops
// the socket from being read.
constexpr std::size_t kQueuedPaneEvents = 4;

// Passes on the failed read or close frame too, then stops, because pump needs that last entry to
// learn why the connection ended. A send that fails means the queue's receiver is gone.
runtime::Task<void> read_frames(ws::Connection* connection, runtime::Sender<QueuedEvent> out) {
  for (;;) {
    auto frame = co_await connection->read();
    const bool last = !frame || frame->kind == ws::FrameKind::close;
    const bool sent = co_await runtime::send(out, QueuedEvent(std::in_place_index<0>, std::move(frame)));
    if (!sent || last) co_return;
  }
}

// The pane's input in the order it was typed; a pane that went away counts as a close.
runtime::Task<void> forward_input(runtime::UnboundedReceiver<TerminalInput>* input, runtime::Sender<QueuedEvent> out) {
  for (;;) {
    auto next = co_await runtime::receive(*input);
    TerminalInput message = next ? std::move(*next) : TerminalInput{TerminalInput::Close{}};
    const bool last = std::holds_alternative<TerminalInput::Close>(message.value);
    const bool sent = co_await runtime::send(out, QueuedEvent(std::in_place_index<1>, std::move(message)));
    if (!sent || last) co_return;
  }
}

// The references belong to the caller's coroutine, so a Phase must not outlive run_phase.
struct Phase {
  ComputeSession& session;
  std::size_t payload_limit;
  const runtime::UnboundedSender<TerminalEvent>& events;
  const runtime::WakeHandle& wake;
  OutputWindow& window;
};

// An ending asked for by the pane counts as a success with a default outcome, not as a failure.
runtime::Task<PhaseResult> close_channel(Phase& phase) {
  co_await send_close(phase.session.connection, phase.session.channel);
  co_return PhaseResult(SessionOutcome{});
}

// Output for the view, after waiting for room in the window. A window closed meanwhile
// ends the session: nobody will take this output or return its credit.
runtime::Task<std::optional<PhaseResult>> deliver_output(Phase& phase, std::string bytes) {
  // Rechecks after each wake-up, since a release may return too little credit and a close uses the
  // same signal.
  while (phase.window.full() && !phase.window.closed()) {
    co_await runtime::notified(phase.window.credit());
  }
  if (phase.window.closed()) {
    PhaseResult closed = co_await close_channel(phase);
    co_return closed;
  }
  const std::uint64_t n = bytes.size();
  // Charged before sending, so the view cannot release bytes that were not yet counted. Only
  // full() holds output back, so one chunk may overshoot: at 262,143 outstanding, 1,000 more bytes
  // are still sent.
  phase.window.charge(n);
  TerminalEvent event{TerminalEvent::Output{std::move(bytes)}};
  if (!phase.events.send(std::move(event))) {
    // The event never reached the view, so nobody else would give this credit back.
    phase.window.release(n);
  } else {
    phase.wake.notify();
  }
  co_return std::nullopt;
}

runtime::Task<std::optional<PhaseResult>> on_input(Phase& phase, TerminalInput input) {
  ComputeSession& session = phase.session;
  if (std::holds_alternative<TerminalInput::Close>(input.value)) {
    PhaseResult closed = co_await close_channel(phase);
    co_return closed;
  }
  if (auto* resize = std::get_if<TerminalInput::Resize>(&input.value)) {
    Value message = channel_message("resize", session.channel);
    message["rows"] = clamp_side(resize->rows);
    message["cols"] = clamp_side(resize->cols);
    auto sent = co_await send_control(session.connection, message);
    if (!sent) co_return PhaseResult(std::unexpected(std::move(sent.error())));
    co_return std::nullopt;
  }
  const std::string& bytes = std::get<TerminalInput::Data>(input.value).bytes;
  // Splits input to fit the payload limit: 2,500 bytes under a limit of 1,000 go out as 1,000,
  // 1,000 and 500. Empty input sends nothing.
  for (std::size_t at = 0; at < bytes.size(); at += phase.payload_limit) {
    auto frame = DataFrame::encode(session.channel.bytes, std::string_view(bytes).substr(at, phase.payload_limit));
    if (!frame) co_return PhaseResult(std::unexpected(std::move(frame.error())));
    auto sent = co_await session.connection.send_binary(std::move(*frame));
    if (!sent) co_return PhaseResult(std::unexpected(connection_failed("compute connection failed")));
  }
  co_return std::nullopt;
}

// Only an error, a close frame or a verdict carrying an outcome or error ends the session; other
// messages yield nothing and pump continues.
runtime::Task<std::optional<PhaseResult>> on_message(Phase& phase, std::expected<ws::Frame, ws::Error> got) {
  if (!got) {
    if (got.error().kind == ws::ErrorKind::connection_closed) {
      co_return PhaseResult(std::unexpected(connection_failed("The connection to the computer was lost.")));
    }
    co_return PhaseResult(std::unexpected(connection_failed("compute connection failed")));
  }
  ws::Frame& frame = *got;
  switch (frame.kind) {
    case ws::FrameKind::text: {
      ChannelVerdict verdict = read_channel_text(frame.data, phase.session.channel.text);
      if (auto* outcome = std::get_if<SessionOutcome>(&verdict)) co_return PhaseResult(std::move(*outcome));
      if (auto* error = std::get_if<ComputeError>(&verdict)) co_return PhaseResult(std::unexpected(std::move(*error)));
      co_return std::nullopt;
    }
    case ws::FrameKind::binary: {
      FrameVerdict verdict =
          read_frame(frame.data, phase.session.channel.bytes, phase.payload_limit, ChannelKind::Pty, false);
      if (auto* error = std::get_if<ComputeError>(&verdict)) co_return PhaseResult(std::unexpected(std::move(*error)));
      if (auto* output = std::get_if<Output>(&verdict)) {
        std::string bytes = frame.data.substr(output->offset);
        // An empty payload is dropped here, so it neither waits for credit nor wakes the view.
        if (bytes.empty()) co_return std::nullopt;
        auto ended = co_await deliver_output(phase, std::move(bytes));
        co_return ended;
      }
      co_return std::nullopt;
    }
    case ws::FrameKind::close:
      // A shell's normal end arrives as a text message with an outcome, so a close frame that
      // comes first is reported as an error.
      co_return PhaseResult(std::unexpected(close_error(frame.close_code)));
    default:
      co_return std::nullopt;
  }
}

// A heartbeat of 15 seconds gives a silence limit of 30. The window is checked before each event
// is taken, so a closed pane does not have its remaining queue worked through.
runtime::Task<PhaseResult> pump(Phase& phase, runtime::Receiver<QueuedEvent>& queue) {
  const auto silence = silence_limit(phase.session.heartbeat_seconds);
  auto last_activity = Clock::now();
  for (;;) {
    if (phase.window.closed()) {
      PhaseResult closed = co_await close_channel(phase);
      co_return closed;
    }
    const auto left = add_saturating(last_activity, silence) - Clock::now();
    // The outer optional is empty when time ran out; the inner one is empty when the queue has
    // ended because both source tasks are gone.
    std::optional<std::optional<QueuedEvent>> next;
    if (left > Clock::duration::zero()) next = co_await runtime::timeout(left, runtime::receive(queue));
    if (!next) co_return std::unexpected(connection_failed("The connection to the computer stopped responding."));
    if (!*next) co_return std::unexpected(connection_failed("compute connection failed"));
    QueuedEvent& event = **next;
    std::optional<PhaseResult> ended;
    if (auto* input = std::get_if<TerminalInput>(&event)) {
      ended = co_await on_input(phase, std::move(*input));
    } else {
      // Only traffic from the connection renews the deadline. Typed input does not, otherwise a
      // user typing into a dead connection would keep it looking alive.
      last_activity = Clock::now();
      ended = co_await on_message(phase, std::move(std::get<0>(event)));
    }
    if (ended) co_return std::move(*ended);
  }
}

runtime::Task<PhaseResult> run_phase(ComputeSession& session, const runtime::UnboundedSender<TerminalEvent>& events,
                                     const runtime::WakeHandle& wake, OutputWindow& window,
                                     runtime::UnboundedReceiver<TerminalInput>& input) {
  // The lower bound of 1 matters: with a payload limit of 0 the sending loop in on_input would
  // never advance.
  const std::size_t payload_limit =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(session.payload_limit, 1, kMaxClientPayload));
  auto [tx, queue] = runtime::channel<QueuedEvent>(kQueuedPaneEvents);
  std::vector<runtime::JoinHandle<void>> sources;
  sources.push_back(runtime::spawn(read_frames(&session.connection, tx)));
  // Moves the last sender away, so the queue can end once both tasks have finished.
  sources.push_back(runtime::spawn(forward_input(&input, std::move(tx))));
  Phase phase{session, payload_limit, events, wake, window};
  PhaseResult result = co_await pump(phase, queue);
  // Both tasks hold pointers to the connection and the input receiver, so they are aborted and
  // then joined before this returns and the caller may destroy either.
  for (auto& source : sources) source.abort();
  for (auto& source : sources) (void)co_await runtime::join(source);
  co_return result;
}

}  // namespace

// The loop retries with the freshly loaded value if another thread changed the count. Releasing
// 150 with 100 outstanding gives 0; a plain subtraction would wrap to a huge number and leave the
// window full.
void OutputWindow::release(std::uint64_t bytes) {
  std::uint64_t now = outstanding_.load();
  while (!outstanding_.compare_exchange_weak(now, now > bytes ? now - bytes : 0)) {
  }
  credit_.notify();
}

void OutputWindow::close() {
  // Set before the signal, so a task woken by it finds the window closed.
  closed_.store(true);
  credit_.notify();
}

runtime::Task<void> run_terminal_session(TerminalSessionStart start, runtime::UnboundedSender<TerminalEvent> events,
                                         runtime::WakeHandle wake, WindowRef window,
                                         runtime::UnboundedReceiver<TerminalInput> input) {
  ComputeConnectRequest request;
  request.connect_limit = start.connect_limit;
  request.endpoint = std::move(start.endpoint);
  request.target = std::move(start.target);
  request.spec = SessionSpec{SessionSpec::Pty{clamp_side(start.rows), clamp_side(start.cols)}};
  // Captures by reference, which holds because both parameters live in this coroutine's frame
  // until connect has been awaited.
  request.notice = [&events, &wake] {
    events.send(TerminalEvent{TerminalEvent::Waiting{}});
    wake.notify();
  };
  PhaseResult result;
  auto session = co_await connect(std::move(request));
  if (!session) {
    result = std::unexpected(std::move(session.error()));
  } else if (window->closed() || events.is_closed()) {
    // The pane closed while the computer was starting: nobody is left to show a shell to.
    co_await send_close(session->connection, session->channel);
    result = SessionOutcome{};
  } else {
    events.send(TerminalEvent{TerminalEvent::Connected{}});
    wake.notify();
    result = co_await run_phase(*session, events, wake, *window, input);
  }
  // Each path above fills result and arrives here, so exactly one closing event is sent.
  // start.computer is still intact, as only the endpoint and target were moved out of start.
  TerminalEvent last = result ? TerminalEvent{TerminalEvent::Exited{*result}}
                              : TerminalEvent{TerminalEvent::Failed{
                                    with_computer_name(result.error().user_message(), start.computer)}};
  events.send(std::move(last));
  wake.notify();
}

}  // namespace kavro::services::compute
