#include "platform/terminal_input.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace kavro::platform::terminal_input {
namespace {

// Signals that end a process by default and can arrive while a password is typed:
// the terminal must not be left without echo when one of them ends it.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal state to put back, for the signal handler (set only while echo is off).
volatile std::sig_atomic_t g_restore_fd = -1;
struct termios g_saved_modes {};
std::array<struct sigaction, kEndingSignals.size()> g_previous_actions{};

void restore_and_reraise(int sig) {
  const int fd = g_restore_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved_modes);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous_actions[i], nullptr);
  }
  ::raise(sig);
}

std::string system_message(int err) { return std::generic_category().message(err); }

// Echo off for the life of the object, with handlers that restore it on the way out.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    struct termios modes {};
    if (::tcgetattr(fd, &modes) != 0) return;
    g_saved_modes = modes;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &g_previous_actions[i]);
    }
    g_restore_fd = fd;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // TCSANOW keeps what was typed ahead (a pasted user name and password arrive
    // together); it was echoed already, so discarding it would hide nothing.
    if (::tcsetattr(fd, TCSANOW, &modes) != 0) {
      restore();
      return;
    }
    fd_ = fd;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (fd_ >= 0) restore();
  }

 private:
  void restore() {
    const int fd = g_restore_fd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved_modes);
    g_restore_fd = -1;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &g_previous_actions[i], nullptr);
    }
    fd_ = -1;
  }
  int fd_ = -1;
};

}  // namespace

std::expected<std::string, std::string> read_line(int fd, bool hide_echo) {
  std::optional<EchoOff> echo_off;
  if (hide_echo && ::isatty(fd) == 1) echo_off.emplace(fd);

  // One byte at a time: buffering ahead would swallow the lines that later prompts
  // read from the same input.
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_message(errno));
    }
    if (n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
    if (line.size() >= kMaxLineBytes) {
      return std::unexpected(fmt::format("input line longer than {} bytes", kMaxLineBytes));
    }
  }
  return line;
}

}  // namespace kavro::platform::terminal_input
