/*
 * Starts a program through two forks and reports whether the exec worked. spawn builds the
 * arguments and environment, opens a close-on-exec status pipe and, if asked, a pipe already
 * filled with the private input, then forks a middle process that forks the worker. The worker
 * runs exec_child, which sends errno through the status pipe if it fails; end of file there means
 * success. read_private_input is the started program's side.
 */
#include "platform/detached.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os.hpp"

extern char** environ;

namespace kavro::platform::detached {
namespace {

// The default capacity of a Linux pipe: spawn writes the input before any reader exists, so more
// could block for good.
constexpr std::size_t kMaxPrivateInput = 65536;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// Only async-signal-safe calls from here on: the process that runs this was forked from
// one that may have other threads.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int secret_fd, int status_fd) {
  // The status pipe must not sit where the private input is put.
  if (status_fd <= kPrivateInputFd) {
    // Takes the lowest free number from 4 up. The old number is overwritten or closed further
    // down.
    const int moved = fcntl(status_fd, F_DUPFD_CLOEXEC, kPrivateInputFd + 1);
    if (moved >= 0) status_fd = moved;
  }
  // The signal mask and ignored signals survive an exec, so both are reset here for the new
  // program.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) goto fail;
  if (dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) goto fail;
  if (secret_fd >= 0) {
    // dup2 onto the same number would leave close-on-exec set, so the flag is cleared by hand; a
    // dup2 to a different number yields a copy without it.
    if (secret_fd == kPrivateInputFd) {
      if (fcntl(secret_fd, F_SETFD, 0) < 0) goto fail;
    } else if (dup2(secret_fd, kPrivateInputFd) < 0) {
      goto fail;
    }
  }
  {
    // Every other descriptor is closed, except the status pipe (close-on-exec) so that a
    // failed exec can still be reported.
    const int first = secret_fd >= 0 ? kPrivateInputFd + 1 : 3;
    for (int fd = first; fd < 1024; ++fd) {
      if (fd != status_fd) close(fd);
    }
    syscall(SYS_close_range, 1024u, ~0u, 0u);
  }
  // Returns only on failure, and then runs on into the error report.
  execve(program, argv, envp);
fail:
  const int err = errno;
  (void)!write(status_fd, &err, sizeof err);
  // _exit skips the exit handlers and stdio buffers copied from the starter, which must not run or
  // be flushed twice.
  _exit(127);
}

}  // namespace

std::expected<void, std::error_code> spawn(const DetachedSpawn& request) {
  if (request.private_input && request.private_input->size() > kMaxPrivateInput) {
    return std::unexpected(errno_code(E2BIG));
  }
  // All strings and pointer arrays are built before the fork, because the child may not allocate.
  // Pointers are taken only once the store is complete, as growing it could move the strings.
  std::vector<std::string> arg_store;
  arg_store.push_back(request.program);
  arg_store.insert(arg_store.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' counts as a name as a whole, because substr accepts npos as the length.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : request.env) replaced |= n == name;
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& [n, v] : request.env) env_store.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int status[2] = {-1, -1};
  if (pipe2(status, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  int secret[2] = {-1, -1};
  if (request.private_input) {
    if (pipe2(secret, O_CLOEXEC) != 0) {
      const int err = errno;
      close(status[0]);
      close(status[1]);
      return std::unexpected(errno_code(err));
    }
    auto written = os::write_all(secret[1], *request.private_input);
    close(secret[1]);
    if (!written) {
      close(secret[0]);
      close(status[0]);
      close(status[1]);
      return std::unexpected(errno_code(EPIPE));
    }
  }

  const pid_t middle = fork();
  if (middle == 0) {
    // The worker is forked after this, so it belongs to the new session without leading it and
    // cannot pick up a controlling terminal by opening one.
    setsid();
    const pid_t worker = fork();
    if (worker == 0) exec_child(argv[0], argv.data(), envp.data(), secret[0], status[1]);
    if (worker < 0) {
      const int err = errno;
      (void)!write(status[1], &err, sizeof err);
    }
    _exit(0);
  }
  // Saved at once, since the close calls below may change errno.
  const int fork_errno = errno;
  // While this process held a write end, the read below would never see end of file.
  close(status[1]);
  if (secret[0] >= 0) close(secret[0]);
  if (middle < 0) {
    close(status[0]);
    return std::unexpected(errno_code(fork_errno));
  }
  int raw = 0;
  while (waitpid(middle, &raw, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t got = 0;
  do {
    // A successful exec closes the last write end and read gives 0. For a missing program the
    // worker sends ENOENT, and a full int arrives.
    got = read(status[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) return std::unexpected(errno_code(child_errno));
  return {};
}

// Meant to run before the program opens descriptors of its own: whatever is open at that number is
// read and closed.
std::optional<std::string> read_private_input(std::size_t limit) {
  const int flags = fcntl(kPrivateInputFd, F_GETFD);
  if (flags < 0) return std::nullopt;
  auto content = os::read_all(kPrivateInputFd, limit);
  close(kPrivateInputFd);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace kavro::platform::detached
