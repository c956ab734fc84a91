/*
 * Starts a child program from an argument vector, waits for its end, and turns a user's command
 * text into such a vector. run_and_wait checks the arguments, prepares the signal attributes,
 * ignores the keyboard interrupts if asked, then spawns and reaps the child. command_argv asks
 * runs_through_shell whether the text needs /bin/sh and builds an argv that run_and_wait can take.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace kavro::platform::process {

SpawnAttributes::SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }

SpawnAttributes::~SpawnAttributes() {
  if (ok_) posix_spawnattr_destroy(&attr_);
}

// The setters only record the two signal sets; the flags set at the end make the spawn apply them.
// Attributes that failed to initialise are not touched and give ENOMEM.
int SpawnAttributes::reset_signals(short extra_flags) {
  if (!ok_) return ENOMEM;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
  if (int rc = posix_spawnattr_setsigmask(&attr_, &none)) return rc;
  return posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
}

namespace {

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

// Saves the dispositions of SIGINT and SIGQUIT and puts them back in the destructor, so each way
// out of run_and_wait restores them. Dispositions belong to the whole process, so other threads
// ignore the two signals as well meanwhile.
class IgnoredInterrupts {
 public:
  explicit IgnoredInterrupts(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~IgnoredInterrupts() {
    if (!active_) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoredInterrupts(const IgnoredInterrupts&) = delete;
  IgnoredInterrupts& operator=(const IgnoredInterrupts&) = delete;

 private:
  bool active_;
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

}  // namespace

std::expected<ExitStatus, std::error_code> run_and_wait(std::span<const std::string> argv, const RunOptions& options) {
  if (argv.empty()) return std::unexpected(errno_code(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    // A NUL inside an argument would silently cut it short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(errno_code(EINVAL));
    // The pointers refer to the caller's strings, so argv must stay unchanged until the spawn
    // returns.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  SpawnAttributes attributes;
  if (int rc = attributes.reset_signals()) return std::unexpected(errno_code(rc));

  // Set before the spawn, so that a Ctrl-C just after the child starts cannot end this process.
  IgnoredInterrupts ignored(options.ignore_interrupts);
  pid_t child = -1;
  if (int rc = posix_spawnp(&child, args[0], nullptr, attributes.get(), args.data(), environ)) {
    return std::unexpected(errno_code(rc));
  }

  int status = 0;
  for (;;) {
    pid_t reaped = waitpid(child, &status, 0);
    if (reaped == child) break;
    // A signal handler cut the wait short; the child has not been reaped yet, so wait again.
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0 && errno == ECHILD) return ExitStatus{};
    return std::unexpected(errno_code(errno));
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return ExitStatus{std::nullopt, WTERMSIG(status)};
  return ExitStatus{};
}

bool runs_through_shell(std::string_view command) {
  // The characters git takes as the sign of a shell command.
  static constexpr std::string_view kShellCharacters = "|&;<>()$`\\\"' \t\n*?[#~=%";
  if (command.find_first_of(kShellCharacters) == std::string_view::npos) return false;
  // A path with blanks or such characters in its names is still one program.
  if (command.find('/') != std::string_view::npos) {
    const std::string path(command);
    struct stat info {};
    // "/opt/my tools/ed" passes here if it is an executable file and runs directly; "/usr/bin/vi
    // -R" normally names no file and goes to the shell.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) return false;
  }
  return true;
}

std::vector<std::string> command_argv(std::string_view command, std::span<const std::string> arguments) {
  std::vector<std::string> argv;
  if (runs_through_shell(command)) {
    // The shell takes the word after the script as $0, so the command is given twice and the
    // arguments begin at $1. With "code --wait" and the argument "a b.txt", the script is code
    // --wait "$@" and the file name stays one word.
    argv = {"/bin/sh", "-c", std::string(command) + " \"$@\"", std::string(command)};
  } else {
    argv = {std::string(command)};
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace kavro::platform::process
