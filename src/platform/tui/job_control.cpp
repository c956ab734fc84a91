#include "platform/tui/job_control.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kavro::platform::tui {
namespace {

std::atomic<int> g_note_write{-1};
int g_note_read = -1;
std::atomic<bool> g_listening{false};
// Set just before the process stops itself: the SIGCONT that ends that
// stop is expected, and the loop takes the terminal back on its own.
std::atomic<bool> g_own_stop{false};

void note(char c) noexcept {
  int fd = g_note_write.load();
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
}

void on_winch(int) {
  int saved = errno;
  note(kNoteResized);
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  if (!g_own_stop.exchange(false)) note(kNoteContinued);
  errno = saved;
}

// `own`: the caller takes the terminal back itself once continued, so the
// continuation is not noted.
void stop_as_by_default(bool own) noexcept {
  int saved = errno;
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop_default, &ours);
  g_own_stop.store(own);
  ::raise(SIGTSTP);
  // Inside the SIGTSTP handler the signal is blocked: it stops the process
  // here, once unblocked.
  sigset_t tstp, previous;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, &previous);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  errno = saved;
}

void on_stop_request(int) {
  int saved = errno;
  if (g_listening.load()) {
    note(kNoteStop);
  } else {
    // Nobody to leave the full screen first (it may be on, half set up):
    // the next reader hears of the continuation and sets it up again.
    stop_as_by_default(false);
  }
  errno = saved;
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::expected<int, IoError> signal_pipe() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (g_note_read >= 0) return g_note_read;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(io_error_from_errno(errno));
  g_note_read = fds[0];
  g_note_write.store(fds[1]);
  handle(SIGWINCH, on_winch);
  handle(SIGCONT, on_continue);
  // Started with job control switched off (ignored SIGTSTP): it stays so.
  struct sigaction current {};
  if (::sigaction(SIGTSTP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == SIG_IGN) {
    return g_note_read;
  }
  handle(SIGTSTP, on_stop_request);
  return g_note_read;
}

void listen_for_stop(bool on) { g_listening.store(on); }

void suspend_process() noexcept { stop_as_by_default(true); }

}  // namespace kavro::platform::tui
