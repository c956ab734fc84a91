/*
 * Switches terminal modes through termios and escape sequences while keeping a ready-made undo for
 * them in one global slot. A console marks each mode in its State, and publish() turns those marks
 * into an undo string and saved line settings in the slot. restore_terminal() plays the slot back
 * from a fatal signal or std::terminate, whereas leave() works from the marks themselves. A
 * sequence's mark goes up before it is written and comes down only after its undo was written, so
 * a failed write still gets undone. The slot belongs to the process, so it describes the console
 * that published last.
 */
#include "platform/tui/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "platform/tui/external_guard.hpp"
#include "platform/tui/input_decoder.hpp"

namespace kavro::platform::tui {
namespace {

constexpr std::string_view kEnterModes = "\x1b[?1049h\x1b[?1004h\x1b[?2004h";
// 1000 reports button presses, 1002 adds motion while a button is held, and 1006 selects the SGR
// encoding, whose decimal coordinates are not limited to one byte. The off string undoes them in
// reverse.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view kKeyboardQuery = "\x1b[?u\x1b[c";
// Disambiguate escape codes (1) and report event types (2).
constexpr std::string_view kKittyPush = "\x1b[>3u";
constexpr std::string_view kKittyPop = "\x1b[<u";
constexpr std::string_view kModifyOtherKeysOn = "\x1b[>4;2m";
constexpr std::string_view kModifyOtherKeysOff = "\x1b[>4;0m";

IoError last_error() { return io_error_from_errno(errno); }

// Loops until every byte is out. On a non-blocking descriptor it waits for room in turns of 100 ms
// and has no overall limit, so a terminal that takes no output holds the caller here.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    // A zero count leaves errno unset, so it gets an error of its own instead of last_error().
    if (n == 0) return std::unexpected(IoError{0, "failed to write whole buffer"});
    return std::unexpected(last_error());
  }
  return {};
}

// What a fatal signal needs to put the terminal back, kept ready in plain
// memory because a signal handler may neither allocate nor lock.
struct RestoreSlot {
  std::atomic<bool> armed{false};
  int input_fd = -1;
  int output_fd = -1;
  bool have_termios = false;
  termios saved{};
  // With every mode on, the undo takes 65 bytes: 7 for modifyOtherKeys, 24 for the mouse, 8 each
  // for paste, screen and focus, and 10 for style and cursor.
  char sequence[256]{};
  std::size_t length = 0;
};

RestoreSlot g_slot;

// Uses nothing but write(), which a signal handler may call. Errors other than an interruption end
// it, EAGAIN included, because a dying process must not hang on its terminal.
void write_raw(int fd, const char* data, std::size_t len) noexcept {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

// The flags say what still has to be undone, and saved is meaningful only while raw is set. Code
// that changes a flag must call publish() afterwards, or the signal handlers act on the old state.
struct Console::State {
  int input_fd = -1;
  int output_fd = -1;
  ConsoleOptions options;
  bool raw = false;
  termios saved{};
  bool alternate_screen = false;
  bool focus = false;
  bool paste = false;
  bool mouse = false;
  // Empty until the terminal was queried, and protocol() reads as Legacy until then. It outlives
  // switching the protocol off, so the query is sent once.
  std::optional<KeyboardProtocol> detected;
  bool keyboard_on = false;
  std::vector<Event> pending;

  KeyboardProtocol protocol() const { return detected.value_or(KeyboardProtocol::Legacy); }

  bool anything_on() const { return raw || alternate_screen || focus || paste || mouse || keyboard_on; }

  // Puts this console's undo sequence where the signal handlers find it.
  void publish() {
    // Disarmed while the fields change, so that a signal landing in between skips the restore
    // instead of replaying a half-written slot. With nothing on, the slot stays disarmed.
    g_slot.armed.store(false);
    if (!anything_on()) return;
    std::string seq;
    // Comes before the alternate screen is left, because kitty keeps a separate keyboard stack for
    // each screen and the pop must reach the one that was pushed to.
    if (keyboard_on) seq += protocol() == KeyboardProtocol::Kitty ? kKittyPop : kModifyOtherKeysOff;
    if (mouse) seq += kMouseOff;
    if (paste) seq += "\x1b[?2004l";
    if (alternate_screen) seq += "\x1b[?1049l";
    if (focus) seq += "\x1b[?1004l";
    // Added whenever anything is on: the process may die in the middle of drawing, with a colour
    // set or the cursor hidden.
    seq += "\x1b[0m\x1b[?25h";
    g_slot.input_fd = input_fd;
    g_slot.output_fd = output_fd;
    g_slot.have_termios = raw;
    g_slot.saved = saved;
    g_slot.length = std::min(seq.size(), sizeof g_slot.sequence);
    std::memcpy(g_slot.sequence, seq.data(), g_slot.length);
    // Armed last, once all the fields it vouches for are in place.
    g_slot.armed.store(true);
  }
};

namespace {

// With standard input redirected, keys can still come from the controlling terminal. If that
// cannot be opened, standard input is returned anyway and is_terminal() reports false.
int process_input_fd() {
  if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
  // Kept open for the life of the process.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  return fd >= 0 ? fd : STDIN_FILENO;
}

}  // namespace

Console& Console::process() {
  // Built on the first call; its destructor leaves full-screen mode on a normal exit.
  static Console console(process_input_fd(), STDOUT_FILENO);
  return console;
}

Console::Console(int input_fd, int output_fd, ConsoleOptions options) : state_(std::make_unique<State>()) {
  state_->input_fd = input_fd;
  state_->output_fd = output_fd;
  state_->options = options;
}

Console::~Console() {
  if (!state_) return;
  // A destructor has nobody to report to, so the error is dropped.
  if (state_->anything_on()) (void)leave();
}

int Console::input_fd() const { return state_->input_fd; }
int Console::output_fd() const { return state_->output_fd; }

std::expected<Size, IoError> Console::size() const {
  // A terminal may report 0x0 for a moment (a container's pseudo-terminal
  // before it is sized): that is a size, and drawing waits for the resize.
  std::optional<Size> zero;
  winsize ws{};
  // A real size from either descriptor beats a zero one: if the output says 0x0 and the input
  // 80x24, the result is 80x24. /dev/tty is asked only when both ioctl calls fail.
  for (int fd : {state_->output_fd, state_->input_fd}) {
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) continue;
    if (ws.ws_col > 0 && ws.ws_row > 0) return Size{ws.ws_col, ws.ws_row};
    zero = Size{ws.ws_col, ws.ws_row};
  }
  if (zero) return *zero;
  int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  int rc = ::ioctl(fd, TIOCGWINSZ, &ws);
  // Kept because close() may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(io_error_from_errno(err));
  return Size{ws.ws_col, ws.ws_row};
}

bool Console::is_terminal() const { return ::isatty(state_->input_fd) == 1 && ::isatty(state_->output_fd) == 1; }

std::expected<void, IoError> Console::write(std::string_view bytes) const {
  return write_all(state_->output_fd, bytes);
}

// Both callbacks hold this console's address, so the console must outlive the TerminalOutput.
TerminalOutput Console::output() {
  return TerminalOutput{[this](std::string_view bytes) { return write(bytes); }, [this] { return size(); }};
}

std::expected<void, IoError> Console::enable_raw_mode() {
  // A second call must not reach tcgetattr: it would save the raw settings as the ones to go back
  // to.
  if (state_->raw) return {};
  termios t{};
  if (::tcgetattr(state_->input_fd, &t) != 0) return std::unexpected(last_error());
  state_->saved = t;
  ::cfmakeraw(&t);
  if (::tcsetattr(state_->input_fd, TCSANOW, &t) != 0) return std::unexpected(last_error());
  state_->raw = true;
  state_->publish();
  return {};
}

std::expected<void, IoError> Console::disable_raw_mode() {
  if (!state_->raw) return {};
  // On failure raw stays set, so a later leave() or a fatal signal tries again.
  if (::tcsetattr(state_->input_fd, TCSANOW, &state_->saved) != 0) return std::unexpected(last_error());
  state_->raw = false;
  state_->publish();
  return {};
}

bool Console::is_raw_mode() const { return state_->raw; }

namespace {

// Switches one mode: marked on before its sequence is written (so that a
// failed write is still undone on the way out), off only once its undo
// sequence went through.
std::expected<void, IoError> switch_mode(Console& console, Console::State& state, bool& flag, bool on,
                                         std::string_view on_seq, std::string_view off_seq) {
  if (flag == on) return {};
  if (on) {
    flag = true;
    state.publish();
    return console.write(on_seq);
  }
  auto r = console.write(off_seq);
  if (!r) return r;
  flag = false;
  state.publish();
  return {};
}

}  // namespace

std::expected<void, IoError> Console::enter_alternate_screen() {
  return switch_mode(*this, *state_, state_->alternate_screen, true, "\x1b[?1049h", "");
}
std::expected<void, IoError> Console::leave_alternate_screen() {
  return switch_mode(*this, *state_, state_->alternate_screen, false, "", "\x1b[?1049l");
}
std::expected<void, IoError> Console::enable_focus_reporting() {
  return switch_mode(*this, *state_, state_->focus, true, "\x1b[?1004h", "");
}
std::expected<void, IoError> Console::disable_focus_reporting() {
  return switch_mode(*this, *state_, state_->focus, false, "", "\x1b[?1004l");
}
std::expected<void, IoError> Console::enable_bracketed_paste() {
  return switch_mode(*this, *state_, state_->paste, true, "\x1b[?2004h", "");
}
std::expected<void, IoError> Console::disable_bracketed_paste() {
  return switch_mode(*this, *state_, state_->paste, false, "", "\x1b[?2004l");
}

std::expected<void, IoError> Console::enable_mouse_capture() {
  return switch_mode(*this, *state_, state_->mouse, true, kMouseOn, kMouseOff);
}

std::expected<void, IoError> Console::disable_mouse_capture() {
  return switch_mode(*this, *state_, state_->mouse, false, kMouseOn, kMouseOff);
}

// Sends the query and reads the input itself until the answer or the deadline, so no event stream
// may be reading the same descriptor meanwhile. Without raw mode the line discipline would hold
// the reply back until a newline.
std::expected<KeyboardProtocol, IoError> Console::enable_keyboard_enhancement() {
  State& s = *state_;
  if (!s.options.keyboard_enhancement) return KeyboardProtocol::Legacy;
  if (s.keyboard_on) return s.protocol();
  if (!s.detected) {
    if (auto r = write(kKeyboardQuery); !r) return std::unexpected(r.error());
    // The answer to "CSI ? u" comes before the device attributes only from
    // terminals that speak the kitty protocol; every terminal answers the
    // device attributes query, so its answer ends the wait.
    InputDecoder decoder;
    std::vector<InputItem> items;
    bool kitty = false, answered = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.options.query_timeout_ms);
    char buf[512];
    while (!answered) {
      // Worked out anew on each pass, so interruptions and unrelated input do not stretch the wait
      // beyond query_timeout_ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{s.input_fd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      // A timeout or a poll failure is not an error for the caller; the choice below is made from
      // what has arrived.
      if (rc <= 0) break;
      ssize_t n = ::read(s.input_fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      items.clear();
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), items);
      for (auto& item : items) {
        if (std::holds_alternative<KeyboardFlagsReply>(item)) kitty = true;
        if (std::holds_alternative<DeviceAttributesReply>(item)) answered = true;
        // Keys typed during the wait come through the same descriptor and are kept for
        // take_pending_events().
        if (auto* e = std::get_if<Event>(&item)) s.pending.push_back(std::move(*e));
      }
    }
    items.clear();
    // Input still unfinished when the wait ends is turned into events too, since this decoder goes
    // away with its state.
    decoder.flush(items);
    for (auto& item : items) {
      if (auto* e = std::get_if<Event>(&item)) s.pending.push_back(std::move(*e));
    }
    // Silence also counts as ModifyOtherKeys, and it is remembered, so a terminal that never
    // answers costs the timeout once. Legacy is returned only when the option is off.
    s.detected = kitty ? KeyboardProtocol::Kitty : KeyboardProtocol::ModifyOtherKeys;
  }
  s.keyboard_on = true;
  s.publish();
  auto r = write(s.protocol() == KeyboardProtocol::Kitty ? kKittyPush : kModifyOtherKeysOn);
  if (!r) return std::unexpected(r.error());
  return s.protocol();
}

std::expected<void, IoError> Console::disable_keyboard_enhancement() {
  State& s = *state_;
  if (!s.keyboard_on) return {};
  auto r = write(s.protocol() == KeyboardProtocol::Kitty ? kKittyPop : kModifyOtherKeysOff);
  if (!r) return r;
  s.keyboard_on = false;
  s.publish();
  return {};
}

KeyboardProtocol Console::keyboard_protocol() const { return state_->protocol(); }

std::vector<Event> Console::take_pending_events() {
  std::vector<Event> out;
  // The swap empties the stored list, so each event is handed out once.
  out.swap(state_->pending);
  return out;
}

std::expected<void, IoError> Console::enter() {
  // Raw mode comes first because the keyboard query at the end needs its reply unbuffered and
  // unechoed.
  if (auto r = enable_raw_mode(); !r) return r;
  State& s = *state_;
  // Marked together before the single write below. If that fails, enter() returns with the marks
  // set, and leave() or the destructor undoes them.
  s.alternate_screen = s.focus = s.paste = true;
  s.publish();
  if (auto r = write(kEnterModes); !r) return r;
  if (auto r = enable_keyboard_enhancement(); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, IoError> Console::leave() {
  State& s = *state_;
  // The keyboard protocol goes off while the alternate screen is still showing. Each step
  // republishes the slot, so a signal between two steps undoes just what is left.
  if (auto r = disable_keyboard_enhancement(); !r) return r;
  if (auto r = disable_raw_mode(); !r) return r;
  if (!s.anything_on()) return {};
  std::string seq;
  if (s.mouse) seq += kMouseOff;
  if (s.paste) seq += "\x1b[?2004l";
  if (s.alternate_screen) seq += "\x1b[?1049l";
  if (s.focus) seq += "\x1b[?1004l";
  seq += "\x1b[?25h";
  if (auto r = write(seq); !r) return r;
  // Cleared only after the write went through; the publish that follows then finds nothing on and
  // leaves the slot disarmed.
  s.mouse = s.paste = s.alternate_screen = s.focus = false;
  s.publish();
  return {};
}

void restore_terminal() noexcept {
  // The exchange claims the slot, so a second call, or a signal arriving during the restore, does
  // nothing.
  if (!g_slot.armed.exchange(false)) return;
  write_raw(g_slot.output_fd, g_slot.sequence, g_slot.length);
  if (g_slot.have_termios) ::tcsetattr(g_slot.input_fd, TCSANOW, &g_slot.saved);
}

namespace {

// Faults: whatever handled them before (a sanitizer's report, say) still
// runs after the restore.
constexpr int kFaultSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// Signals whose default action ends the process. They are taken only while
// nobody else handles or ignores them: an ignored SIGHUP under nohup must
// not give the terminal back while the program goes on, and a profiler's
// SIGPROF is not ours to end.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,  SIGPWR, SIGSTKFLT};
// Indexed by signal number and filled by take_signal(); on_fatal_signal() puts the entry back
// before raising the signal again.
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;

// The signal is blocked while its handler runs, so the one raised here is delivered on return,
// under the previous disposition. For SIGTERM at its default, that restores the terminal and then
// ends the process.
void on_fatal_signal(int sig) {
  int saved_errno = errno;
  // An editor the terminal was handed to would go on without us, on a terminal the shell
  // takes back.
  // A program being started holds the signal: its starter raises it again.
  if (end_external_program(sig)) {
    errno = saved_errno;
    return;
  }
  restore_terminal();
  // The disposition that was there before takes the signal again.
  ::sigaction(sig, &g_previous[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  restore_terminal();
  // A terminate handler is not supposed to return; abort() covers one that does, or none. If that
  // reaches on_fatal_signal(), the slot is already disarmed.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void take_signal(int sig, bool only_from_default) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  // With SA_SIGINFO the handler is stored in sa_sigaction, so the flag is tested before sa_handler
  // is compared.
  const bool handled = (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL;
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
  if (only_from_default && handled) return;
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  // After a stack overflow the handler can run only on an alternate stack, where the thread has
  // set one up.
  sa.sa_flags = SA_ONSTACK;
  ::sigaction(sig, &sa, &g_previous[sig]);
}

}  // namespace

void install_restore_handlers() {
  static std::atomic<bool> installed{false};
  // A second pass would record on_fatal_signal as the previous handler of the faults, and raising
  // the signal again would come straight back here.
  if (installed.exchange(true)) return;
  for (int sig : kFaultSignals) take_signal(sig, false);
  for (int sig : kEndingSignals) take_signal(sig, true);
  // A loop instead of a table entry, because glibc determines SIGRTMIN and SIGRTMAX at run time.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_signal(sig, true);
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace kavro::platform::tui
