#include "shell/external/child.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tui/external_guard.hpp"
#include "platform/tui/io_error.hpp"
#include "platform/tui/job_control.hpp"

extern char** environ;

namespace kavro::shell::external {
namespace {

// The terminal the program is given, when this process has it in the foreground: the
// program then runs in a process group of its own, which gets the terminal while it runs
// and ends with us (platform/tui/external_guard.hpp). Without one there is no terminal to
// hand over and it stays in ours.
int foreground_terminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  }
  return -1;
}

// tcsetpgrp from a group that is not (or no longer) in the foreground stops the caller
// with SIGTTOU unless it is blocked.
void give_terminal(int tty, pid_t group) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  ::tcsetpgrp(tty, group);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool stops_are_ignored() {
  struct sigaction current {};
  return ::sigaction(SIGTSTP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

// Waits for the program to end. A program stopped for reading the terminal before it was
// handed the terminal goes on at once; one the user suspended (Ctrl+Z) takes this process
// with it, as one process group would, and both go on together with the shell's fg.
std::expected<int, std::string> wait_for(pid_t child, int tty) {
  const pid_t own = ::getpgrp();
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(child, &status, tty >= 0 ? WUNTRACED : 0);
    if (waited < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::tui::io_error_text(errno));
    }
    if (WIFSTOPPED(status)) {
      const int why = WSTOPSIG(status);
      if (why != SIGTTIN && why != SIGTTOU && !stops_are_ignored()) {
        give_terminal(tty, own);
        platform::tui::suspend_process();
      }
      give_terminal(tty, child);
      ::kill(-child, SIGCONT);
      continue;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
  }
}

}  // namespace

std::expected<int, std::string> run_program(std::span<const std::string> argv,
                                             std::span<const std::pair<std::string, std::string>> extra_env) {
  if (argv.empty()) return std::unexpected(platform::tui::io_error_text(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return std::unexpected(platform::tui::io_error_text(EINVAL));
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra_env) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) env_storage.emplace_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr)) return std::unexpected(platform::tui::io_error_text(rc));
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  const int tty = foreground_terminal();
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (tty >= 0) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  // While the program runs the keyboard is its own: Ctrl+C must not end us.
  struct sigaction ignore {};
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t child = -1;
  // The program runs before posix_spawnp returns its pid: a signal that ends us in between
  // is held, and raised again below once it can end the program with us.
  platform::tui::begin_external_program();
  int rc = posix_spawnp(&child, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  std::expected<int, std::string> result;
  if (rc != 0) {
    if (const int held = platform::tui::guard_external_program(0)) ::raise(held);
    result = std::unexpected(platform::tui::io_error_text(rc));
  } else {
    if (const int held = platform::tui::guard_external_program(tty >= 0 ? -child : child)) ::raise(held);
    if (tty >= 0) give_terminal(tty, child);
    result = wait_for(child, tty);
    (void)platform::tui::guard_external_program(0);
    if (tty >= 0) give_terminal(tty, ::getpgrp());
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace kavro::shell::external
