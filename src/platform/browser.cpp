/*
 * Starts an opener program with a URL and lets the caller await its end. open_url checks both
 * strings, has SpawnSetup prepare the child's attributes and streams, spawns, and returns an
 * Opener that holds the pid and, where the kernel gives one, a process descriptor. wait_exit
 * sleeps on that descriptor or else polls waitpid, then marks the child as reaped. release, run on
 * destruction and before a move assignment, makes one last attempt to reap without waiting and
 * closes the descriptor.
 */
#include "platform/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>

extern char** environ;

namespace kavro::platform::browser {
namespace {

namespace asio = boost::asio;

std::string system_message(int err) { return std::generic_category().message(err); }

// Gives -1 when the headers or the kernel lack pidfd_open, which sends wait_exit to its polling
// branch.
int open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// Splits a raw waitpid status: an exit with 3 sets code to 3, a death by SIGTERM sets signal to
// 15. The field that does not apply keeps its default.
process::ExitStatus status_of(int raw) {
  process::ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// The child of a browser start: signals reset, a session of its own, and its standard
// streams on /dev/null so that its chatter never lands in the terminal.
class SpawnSetup {
 public:
  // The result is kept because only initialised actions may be destroyed; prepare() turns a
  // failure into ENOMEM.
  SpawnSetup() { actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno value. The posix_spawn functions return their error instead of setting
  // errno, so each result is passed on directly.
  int prepare() {
    if (!actions_ok_) return ENOMEM;
    if (int rc = attributes_.reset_signals(POSIX_SPAWN_SETSID)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return rc;
    return posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  const posix_spawnattr_t* attr() const { return attributes_.get(); }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  process::SpawnAttributes attributes_;
  posix_spawn_file_actions_t actions_{};
  bool actions_ok_ = false;
};

}  // namespace

Opener::Opener(Opener&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_) {
  // The source must forget both numbers, or its destructor would reap the child and close the
  // descriptor that this object now holds.
  other.pid_ = -1;
  other.pidfd_ = -1;
}

Opener& Opener::operator=(Opener&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    reaped_ = other.reaped_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

Opener::~Opener() { release(); }

void Opener::release() {
  // Once reaped, the pid may belong to another process, so it is not waited for again. WNOHANG
  // keeps the destructor from blocking on a running opener.
  if (pid_ > 0 && !reaped_) {
    int raw = 0;
    (void)::waitpid(pid_, &raw, WNOHANG);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

runtime::Task<process::ExitStatus> Opener::wait_exit() {
  // A moved-from object or a second call gets an empty status at once.
  if (pid_ <= 0 || reaped_) co_return process::ExitStatus{};
  if (pidfd_ >= 0) {
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor descriptor(executor, pidfd_);
    // The descriptor stays ours: it is only borrowed for the wait.
    struct Borrowed {
      // Declared after the descriptor and so destroyed before it, also when a cancelled wait
      // throws: release() gives the number back before the stream_descriptor's destructor would
      // close it.
      asio::posix::stream_descriptor& d;
      ~Borrowed() { d.release(); }
    } borrowed{descriptor};
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  } else {
    for (;;) {
      int raw = 0;
      const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        co_return status_of(raw);
      }
      // An error such as ECHILD will not go away, so polling stops with an empty status.
      if (got < 0 && errno != EINTR) {
        reaped_ = true;
        co_return process::ExitStatus{};
      }
      co_await runtime::sleep(std::chrono::milliseconds(100));
    }
  }
  // A process descriptor turns readable when the process ends, so this blocking waitpid returns
  // promptly and collects the status.
  int raw = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &raw, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  if (got != pid_) co_return process::ExitStatus{};
  co_return status_of(raw);
}

std::expected<Opener, std::string> open_url(std::string_view url, std::string_view opener) {
  const std::string program(opener);
  const std::string target(url);
  // The strings are passed on as C strings, which end at the first NUL: a URL with one inside
  // would reach the opener cut short.
  if (program.empty() || program.find('\0') != std::string::npos || target.find('\0') != std::string::npos) {
    return std::unexpected(system_message(EINVAL));
  }
  SpawnSetup setup;
  if (int rc = setup.prepare()) return std::unexpected(system_message(rc));
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return std::unexpected(system_message(rc));
  return Opener(pid, open_process_descriptor(pid));
}

}  // namespace kavro::platform::browser
