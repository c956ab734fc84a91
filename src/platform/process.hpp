#pragma once
// Child programs started without a shell: the program and its arguments are passed as a
// vector, so no text in them is ever parsed as a command. The one exception is the
// user's own editor command, which is the user's shell text (command_argv).
#include <spawn.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kavro::platform::process {

// How a child ended. Both fields are empty when the status could not be collected
// (the child was reaped elsewhere, e.g. with SIGCHLD ignored).
struct ExitStatus {
  std::optional<int> code;    // exit code of a normal exit
  std::optional<int> signal;  // number of the signal that ended it
};

struct RunOptions {
  // Ignore Ctrl-C and Ctrl-\ in this process while the child runs, as system(3) does, so
  // that an interactive child (an editor) gets them and this process survives them.
  bool ignore_interrupts = false;
};

// posix_spawn attributes that give the child default signal dispositions and an empty
// signal mask: dispositions this process set to "ignore" (SIGPIPE, or SIGINT while waiting)
// would otherwise carry over into the child.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Sets the signal reset, plus `extra_flags` (POSIX_SPAWN_SETSID, ...); 0 or an errno value.
  int reset_signals(short extra_flags = 0);
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Starts `argv[0]` (looked up on PATH when it has no "/") with the arguments, the
// environment and the standard streams of this process, and waits until it ends. The child
// starts with default signal dispositions and an empty signal mask. Fails when the program
// cannot be started or waited for.
std::expected<ExitStatus, std::error_code> run_and_wait(std::span<const std::string> argv,
                                                        const RunOptions& options = {});

// Editor commands as users write them in EDITOR, VISUAL or a configuration file. A value
// that is a program as a whole (no blank or shell character in it, or the path of an
// executable file) runs as that program. Any other value is a small shell command
// ("code --wait", "vim -u NONE") and runs the way git runs it:
//   /bin/sh -c '<value> "$@"' '<value>' ARGUMENTS...
// so the arguments (a file name) reach it as "$@" and are never read as shell text.
bool runs_through_shell(std::string_view command);
std::vector<std::string> command_argv(std::string_view command, std::span<const std::string> arguments);

// The exit codes a shell gives a command it could not find (127) or could not run (126).
inline constexpr int kShellNotFound = 127;
inline constexpr int kShellNotExecutable = 126;

}  // namespace kavro::platform::process
