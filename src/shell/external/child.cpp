#include "shell/external/child.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tui/io_error.hpp"

extern char** environ;

namespace kavro::shell::external {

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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // While the program runs the keyboard is its own: Ctrl+C must not end us.
  struct sigaction ignore {};
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t child = -1;
  int rc = posix_spawnp(&child, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  std::expected<int, std::string> result;
  if (rc != 0) {
    result = std::unexpected(platform::tui::io_error_text(rc));
  } else {
    int status = 0;
    pid_t waited = -1;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
      result = std::unexpected(platform::tui::io_error_text(errno));
    } else if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result = 128 + WTERMSIG(status);
    } else {
      result = 1;
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

}  // namespace kavro::shell::external
