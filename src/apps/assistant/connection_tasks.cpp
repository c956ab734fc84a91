/*
 * Connects a socket to the engine through queues, with the reader and the writer sharing the
 * socket and the decoder sitting between them and the engine. Received texts and the errors of
 * both socket tasks travel through one queue to the decoder, which passes them on. Shutdown
 * spreads through those queues: a task that ends drops or closes its ends, and the others notice
 * at their next send or receive.
 */
#include "apps/assistant/connection_tasks.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "platform/runtime/async.hpp"

namespace kavro::apps::assistant {

namespace runtime = platform::runtime;
namespace ws = platform::ws;

namespace {

using Socket = std::shared_ptr<ws::Connection>;

// Errors take the same queue as the texts, so the decoder works through what arrived earlier
// before it meets the error. A failed send is ignored: the decoder has then already ended.
void report(const runtime::UnboundedSender<DecoderInput>& text, std::string error) {
  (void)text.send(DecoderError{std::move(error)});
}

runtime::Task<void> run_reader(Socket socket, runtime::UnboundedSender<WriterControl> control,
                               runtime::UnboundedSender<DecoderInput> text, std::chrono::milliseconds heartbeat) {
  // True from a ping until the next frame of whatever kind, not just a pong. With a 60 s heartbeat
  // and the last frame at 0 s, the ping goes out at 60 s and the connection ends at 120 s; a text
  // at 90 s clears the flag and moves the next ping to 150 s.
  bool ping_outstanding = false;
  for (;;) {
    auto reading = socket->read();
    auto got = co_await runtime::timeout(heartbeat, std::move(reading));
    if (!got) {
      if (ping_outstanding) {
        report(text, "Veltrin WebSocket heartbeat timed out");
        co_return;
      }
      if (!control.send(WriterPing{})) {
        report(text, "Veltrin WebSocket is no longer writable");
        co_return;
      }
      ping_outstanding = true;
      continue;
    }
    if (!*got) {
      const ws::Error& error = got->error();
      report(text, error.kind == ws::ErrorKind::connection_closed ? std::string("Veltrin WebSocket ended without a close frame")
                                                                  : ws::to_string(error));
      co_return;
    }
    ping_outstanding = false;
    ws::Frame& frame = **got;
    switch (frame.kind) {
      case ws::FrameKind::text:
        if (!text.send(DecoderText{std::move(frame.data)})) co_return;
        break;
      case ws::FrameKind::ping:
        // The writer does nothing for this item, but the send fails once the writer has gone, and
        // that ends the reader too.
        if (!control.send(WriterFlush{})) co_return;
        break;
      case ws::FrameKind::pong:
      // The contents are ignored; their arrival has already counted as a sign of life above.
      case ws::FrameKind::binary: break;
      case ws::FrameKind::close:
        report(text, frame.close_code ? fmt::format("Veltrin WebSocket closed ({}: {})", *frame.close_code, frame.data)
                                      : std::string("Veltrin WebSocket closed"));
        co_return;
    }
  }
}

// Control items first; nothing once either queue has closed.
runtime::Task<std::optional<std::variant<WriterControl, std::string>>> next_writer_item(
    runtime::Receiver<WriterControl>& control, runtime::Receiver<std::string>& writes) {
  using Item = std::variant<WriterControl, std::string>;
  for (;;) {
    auto c = control.try_receive();
    if (c) co_return Item(std::move(*c));
    // The control queue closes when the reader ends. Texts still waiting in `writes` are then left
    // unsent.
    if (c.error() == runtime::TryReceiveFailure::closed) co_return std::nullopt;
    auto w = writes.try_receive();
    if (w) co_return Item(std::move(*w));
    if (w.error() == runtime::TryReceiveFailure::closed) co_return std::nullopt;
    // Only waits and takes nothing, so the next round looks at the control queue first again even
    // if a text was what woke it.
    co_await runtime::ready_any(control, writes);
  }
}

runtime::Task<void> run_writer(Socket socket, runtime::Receiver<std::string> writes,
                               runtime::Receiver<WriterControl> control, runtime::UnboundedSender<DecoderInput> text,
                               std::chrono::milliseconds limit) {
  for (;;) {
    auto next = co_await next_writer_item(control, writes);
    if (!next) {
      // Reached when the reader has ended or the engine has released its write queue. The outer
      // timeout bounds the whole close even if the peer does not answer.
      auto closing = socket->close(std::nullopt, {}, limit);
      (void)co_await runtime::timeout(limit, std::move(closing));
      co_return;
    }
    if (auto* c = std::get_if<WriterControl>(&*next); c != nullptr && std::holds_alternative<WriterFlush>(*c)) {
      // The connection answers a ping by itself as soon as it reads it: nothing is held back.
      continue;
    }
    // A flush was skipped above, so whatever is not a text here is a ping.
    auto sending = std::holds_alternative<std::string>(*next) ? socket->send_text(std::move(std::get<std::string>(*next)))
                                                               : socket->send_ping(std::string());
    // The limit applies to each frame separately. After a stall or a failure the writer leaves
    // without a closing handshake, and its dropped control queue makes the reader's next control
    // send fail.
    auto sent = co_await runtime::timeout(limit, std::move(sending));
    if (!sent) {
      report(text, "Veltrin WebSocket write stalled");
      co_return;
    }
    if (!*sent) {
      report(text, fmt::format("Veltrin WebSocket write failed: {}", ws::to_string(sent->error())));
      co_return;
    }
  }
}

runtime::Task<std::expected<ServerMessage, std::string>> decode(std::string payload, std::size_t inline_limit) {
  // With the default limit of 262'144, a text of 262'143 bytes is decoded right here and one of
  // 262'144 goes to the pool, so that a long parse does not hold up the other tasks of the
  // runtime.
  if (payload.size() < inline_limit) {
    auto read = read_server_message(payload);
    if (!read) co_return std::unexpected(fmt::format("Invalid Veltrin WebSocket message: {}", platform::json::to_string(read.error())));
    co_return std::move(*read);
  }
  // A placeholder, needed because the result is assigned inside the try block; it is overwritten
  // before it is looked at.
  std::expected<ServerMessage, platform::json::Error> read = std::unexpected(platform::json::Error{});
  // The order of the handlers matters: system_error derives from std::exception, and caught by the
  // second handler a cancellation would be reported as a decoder failure.
  try {
    auto pooled = runtime::run_blocking([payload = std::move(payload)] { return read_server_message(payload); });
    read = co_await std::move(pooled);
  } catch (const boost::system::system_error&) {
    throw;  // cancelled: the connection was dropped
  } catch (const std::exception& e) {
    co_return std::unexpected(fmt::format("Veltrin WebSocket decoder stopped: {}", e.what()));
  }
  if (!read) co_return std::unexpected(fmt::format("Invalid Veltrin WebSocket message: {}", platform::json::to_string(read.error())));
  co_return std::move(*read);
}

runtime::Task<void> run_decoder(runtime::Receiver<DecoderInput> text, runtime::UnboundedSender<InboundItem> conversation,
                                runtime::UnboundedSender<InboundItem> machine, runtime::WakeHandle wake,
                                std::size_t inline_limit) {
  // A destructor covers each co_return as well as cancellation. It refers to two coroutine
  // parameters, which outlive the locals of the body.
  struct Ending {
    runtime::Receiver<DecoderInput>& text;
    runtime::WakeHandle& wake;
    // However the decoder ends, later reports are refused and the engine looks again.
    ~Ending() {
      text.close();
      wake.notify();
    }
  } ending{text, wake};
  for (;;) {
    auto input = co_await runtime::receive(text);
    // Both senders are gone and neither left an error, so the engine is given a general text
    // instead of silence.
    if (!input) {
      (void)conversation.send(InboundItem(std::string("Veltrin WebSocket processing stopped unexpectedly")));
      co_return;
    }
    if (auto* error = std::get_if<DecoderError>(&*input)) {
      (void)conversation.send(InboundItem(std::move(error->text)));
      co_return;
    }
    auto decoding = decode(std::move(std::get<DecoderText>(*input).payload), inline_limit);
    auto decoded = co_await std::move(decoding);
    // A message that cannot be decoded ends the connection; it is not skipped. The wake-up comes
    // from `ending`, after the text is in the inbox.
    if (!decoded) {
      (void)conversation.send(InboundItem(std::move(decoded.error())));
      co_return;
    }
    // Machine messages bypass run_session: those arriving before the acknowledgement wait in
    // machine_inbox, not in the backlog. Error texts go to the conversation inbox only.
    const auto& target = is_machine_message(*decoded) ? machine : conversation;
    if (!target.send(InboundItem(std::move(*decoded)))) co_return;
    // Notified after the send, so that the woken engine finds the item.
    wake.notify();
  }
}

}  // namespace

void spawn_connection(AssistantConnection& connection, ws::Connection socket, const Timings& timings) {
  // Reader and writer each hold a share, so the socket lives until the later of the two lets go.
  auto shared = std::make_shared<ws::Connection>(std::move(socket));
  // Only the engine's write queue is bounded; the other four accept items without limit, so the
  // reader does not wait for the decoder or the decoder for the engine.
  auto [write_tx, write_rx] = runtime::channel<std::string>(kWriteQueueFrames);
  auto [control_tx, control_rx] = runtime::unbounded_channel<WriterControl>();
  auto [text_tx, text_rx] = runtime::unbounded_channel<DecoderInput>();
  auto [conversation_tx, conversation_rx] = runtime::unbounded_channel<InboundItem>();
  auto [machine_tx, machine_rx] = runtime::unbounded_channel<InboundItem>();

  connection.write_queue = std::move(write_tx);
  connection.conversation_inbox = std::move(conversation_rx);
  connection.machine_inbox = std::move(machine_rx);
  connection.error_reported = false;

  // The writer has to be started first: it takes a copy of text_tx, which the reader's line then
  // moves from. With no sender left in this function, the text queue can close once both tasks
  // have ended.
  connection.writer_task =
      runtime::spawn(run_writer(shared, std::move(write_rx), std::move(control_rx), text_tx, timings.write));
  connection.reader_task = runtime::spawn(run_reader(shared, std::move(control_tx), std::move(text_tx), timings.heartbeat));
  connection.decoder_task = runtime::spawn(run_decoder(std::move(text_rx), std::move(conversation_tx),
                                                       std::move(machine_tx), connection.socket_wakeup,
                                                       timings.inline_decode_limit));
}

}  // namespace kavro::apps::assistant
