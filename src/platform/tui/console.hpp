#pragma once
// The terminal device: raw mode, the alternate screen, focus reporting,
// bracketed paste, mouse capture, keyboard protocols and the window size.
//
// Whatever was switched on is switched off again on every way out: leave(),
// the destructor, a fatal signal and std::terminate (see
// install_restore_handlers). Restoring twice is harmless.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/io_error.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::platform::tui {

// How keys reach us: the kitty protocol when the terminal answers its
// query, else xterm's modifyOtherKeys (which tmux passes on with
// `extended-keys`), else plain legacy sequences (which cannot tell
// Ctrl+I from Tab, Ctrl+H from Backspace or Shift+Enter from Enter).
enum class KeyboardProtocol : std::uint8_t { Legacy, ModifyOtherKeys, Kitty };

struct ConsoleOptions {
  // Ask for kitty/modifyOtherKeys reporting when entering.
  bool keyboard_enhancement = true;
  // How long to wait for the terminal to answer the protocol query.
  int query_timeout_ms = 1000;
};

class Console {
 public:
  // The process's terminal: output on standard output, input on standard
  // input when it is a terminal, else on /dev/tty.
  static Console& process();
  // A console on given descriptors (not owned), e.g. a pseudo-terminal.
  Console(int input_fd, int output_fd, ConsoleOptions options = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int input_fd() const;
  int output_fd() const;

  // Columns and rows of the window; 0x0 when the terminal says so.
  std::expected<Size, IoError> size() const;
  // Whether both the input and the output are a terminal.
  bool is_terminal() const;
  // Writes everything (retrying short writes and interruptions).
  std::expected<void, IoError> write(std::string_view bytes) const;
  // A TerminalOutput drawing on this console.
  TerminalOutput output();

  // Full-screen mode, step by step in this order: raw mode, alternate
  // screen, focus reporting, bracketed paste (written with one flush), then
  // the keyboard protocol. Stops at the first failure.
  std::expected<void, IoError> enter();
  // Undoes enter(): keyboard protocol off, raw mode off, then bracketed
  // paste off, alternate screen left, focus reporting off, cursor shown
  // (and mouse capture off when on), written with one flush. Stops at the
  // first failure. Harmless when nothing is on.
  std::expected<void, IoError> leave();

  std::expected<void, IoError> enable_raw_mode();
  std::expected<void, IoError> disable_raw_mode();
  bool is_raw_mode() const;
  // The single steps, each written at once (enter() and leave() batch them).
  std::expected<void, IoError> enter_alternate_screen();
  std::expected<void, IoError> leave_alternate_screen();
  std::expected<void, IoError> enable_focus_reporting();
  std::expected<void, IoError> disable_focus_reporting();
  std::expected<void, IoError> enable_bracketed_paste();
  std::expected<void, IoError> disable_bracketed_paste();
  std::expected<void, IoError> enable_mouse_capture();
  std::expected<void, IoError> disable_mouse_capture();
  // Queries the terminal (once per console; later calls reuse the answer)
  // and switches the best protocol on. Needs raw mode.
  std::expected<KeyboardProtocol, IoError> enable_keyboard_enhancement();
  std::expected<void, IoError> disable_keyboard_enhancement();
  KeyboardProtocol keyboard_protocol() const;

  // Events typed while the console waited for the protocol answer; the
  // next event stream delivers them first.
  std::vector<Event> take_pending_events();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Installs handlers that restore the active console before the process
// dies (restore, then the previous disposition runs): the faults (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), every other signal
// that ends a process by default (SIGINT, SIGQUIT, SIGTERM, SIGHUP, ...,
// the real-time ones) as long as it is neither ignored nor handled by
// someone else, and std::terminate. Installing twice is harmless.
void install_restore_handlers();

// Best-effort, async-signal-safe restore of whatever console is active:
// the terminal modes written back and the saved line settings put back.
// Does nothing when no console is in full-screen mode.
void restore_terminal() noexcept;

}  // namespace kavro::platform::tui
