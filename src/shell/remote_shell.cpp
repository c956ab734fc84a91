/*
 * Bridges the real terminal and a remote terminal session through two channels: one carries
 * keystrokes, resizes and the close request to the session, the other brings its output and its
 * end back. Three tasks share the work: the session, a keyboard reader, and the loop that writes
 * output and watches the terminal size. The loop runs until the session reports that it exited or
 * failed. Only then are the reader and the session joined and raw mode switched off.
 */
#include "shell/remote_shell.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/console.hpp"
#include "platform/os.hpp"
#include "platform/tui/console.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/run_session.hpp"
#include "services/compute/terminal_session.hpp"

namespace kavro::shell {
namespace {

namespace rt = platform::runtime;
namespace vc = view_contract;
using services::compute::TerminalEvent;
using services::compute::TerminalInput;

// The longest wait between two looks at the terminal size, which is polled, so a quiet session
// still notices a resize.
constexpr auto kSizeCheck = std::chrono::milliseconds(200);

vc::RemoteShellOutcome failure(std::string text) { return vc::RemoteShellOutcome{std::move(text), false, 0}; }

// The keyboard, piece by piece, as the session's input; ends with the input.
rt::Task<void> read_keys(rt::UnboundedSender<TerminalInput> input) {
  // Lives in the coroutine's frame, so the reference the blocking read holds stays valid while
  // this task is suspended.
  std::array<char, 4096> buffer{};
  for (;;) {
    auto got = co_await rt::run_blocking(
        [&buffer](std::stop_token stop) { return platform::console::read_stdin(buffer, std::move(stop)); });
    // A failed read ends the reader just as the end of input does. The session goes on, because
    // run_remote_shell keeps its own sender.
    if (!got || *got == 0) co_return;
    if (!input.send(TerminalInput{TerminalInput::Data{std::string(buffer.data(), *got)}})) co_return;
  }
}

// The parameters are taken by value because the task runs on after its starter has returned.
rt::Task<vc::RemoteShellOutcome> run_remote_shell(services::client::Connection connection, std::string computer_path,
                                                  std::string command) {
  if (!command.empty()) co_return failure("Only an interactive shell can be opened here");
  // Only the first slash divides: "owner/lab/box" gives "owner" and "lab/box".
  const auto slash = computer_path.find('/');
  if (slash == std::string::npos) co_return failure("Could not construct compute URL");
  auto target = services::compute::computer_target(computer_path.substr(0, slash), computer_path.substr(slash + 1));
  if (!target) co_return failure(std::move(target.error()));
  auto endpoint = services::client::websocket_base_url(connection.api_root, connection.token, connection.ca_bundle, false);
  if (!endpoint) co_return failure(std::move(endpoint.error()));

  auto& console = platform::tui::Console::process();
  // Comes after every check that can refuse, so those returns leave the terminal untouched. Past
  // this point there is no early return, and the end of the function undoes it.
  if (auto raw = console.enable_raw_mode(); !raw) co_return failure("Could not switch the terminal to raw mode");

  const auto size = platform::console::size().value_or(platform::console::Size{24, 80});
  auto [input_tx, input_rx] = rt::unbounded_channel<TerminalInput>();
  auto [event_tx, events] = rt::unbounded_channel<TerminalEvent>();
  auto window = std::make_shared<services::compute::OutputWindow>();
  rt::WakeHandle wake;
  services::compute::TerminalSessionStart start{*endpoint, std::move(*target), std::chrono::seconds(30), size.rows, size.cols,
                                      computer_path.substr(slash + 1)};
  // The session gets a copy of wake, as the loop below waits on the same handle. The output window
  // is shared as well.
  auto session = rt::spawn(services::compute::run_terminal_session(std::move(start), std::move(event_tx), wake, window,
                                                         std::move(input_rx)));
  auto keys = rt::spawn(read_keys(input_tx));

  vc::RemoteShellOutcome outcome = failure("Shell could not be opened");
  platform::console::Size shown = size;
  bool ended = false;
  while (!ended) {
    (void)co_await rt::timeout(kSizeCheck, rt::notified(wake));
    // If the size can't be read, the last known one stays; a resize is sent only when rows or
    // columns differ.
    if (auto now = platform::console::size(); now && (now->rows != shown.rows || now->cols != shown.cols)) {
      shown = *now;
      input_tx.send(TerminalInput{TerminalInput::Resize{shown.rows, shown.cols}});
    }
    // One wake may stand for several events, so the queue is emptied before the next wait.
    while (auto event = events.try_receive()) {
      if (auto* output = std::get_if<TerminalEvent::Output>(&event->value)) {
        window->release(output->bytes.size());
        if (!platform::os::write_all(1, output->bytes)) {
          outcome = failure("Could not write to standard output");
          // Only asks the session to close; the loop keeps running until the session reports its
          // end.
          input_tx.send(TerminalInput{TerminalInput::Close{}});
        }
      } else if (auto* exited = std::get_if<TerminalEvent::Exited>(&event->value)) {
        // Code 0 counts as success; code 3, say, gives false and 3.
        const auto code = exited->outcome.code;
        // The reply has no form for an end without an exit code: it carries the words.
        outcome = exited->outcome.signal ? failure("Shell closed by a signal")
                                         : vc::RemoteShellOutcome{std::nullopt, code == 0, static_cast<std::int32_t>(code)};
        ended = true;
        break;
      } else if (auto* failed = std::get_if<TerminalEvent::Failed>(&event->value)) {
        outcome = failure(std::move(failed->text));
        ended = true;
        break;
      }
    }
  }
  // The reader may be waiting for a key, so it is aborted before the join; left running, it would
  // compete for the keyboard with the screen that comes back.
  keys.abort();
  (void)co_await rt::join(keys);
  (void)co_await rt::join(session);
  (void)console.disable_raw_mode();
  co_return outcome;
}

}  // namespace

rt::JoinHandle<vc::RemoteShellOutcome> start_remote_shell(const services::client::Connection& connection,
                                                          std::string computer_path, std::string command) {
  return rt::spawn(run_remote_shell(connection, std::move(computer_path), std::move(command)));
}

}  // namespace kavro::shell
