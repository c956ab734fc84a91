#pragma once
// `kavro --add-auto-completion`: finds the user's shell, plans a managed block of shell
// code that loads `kavro completion SHELL` into the shell's start-up or completion file,
// asks, and writes it.
//
// Files are never edited in place. A start-up file that belongs to the user gets the
// block after its last byte, but the new content is written to a sibling temporary file
// (with the old file's mode) and renamed over it, so a failed write leaves the file as it
// was, byte for byte, and a half-written block can never be left behind. A file that
// changed between the last read and the rename is left alone.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::cli::completion::install {

enum class InstallShell { Bash, Zsh, Fish };

struct ShellInfo {
  std::string_view command;  // "bash": the program's name and the word after `kavro completion`
  std::string_view label;    // "Bash"
};
const ShellInfo& shell_info(InstallShell shell);

inline constexpr std::string_view kStartMarker = "# >>> kavro auto-completion >>>";
inline constexpr std::string_view kEndMarker = "# <<< kavro auto-completion <<<";

// The whole block for the shell, every line ending in a line feed.
std::string_view managed_block(InstallShell shell);

// A file the installer manages. A standalone file holds the block and nothing else; a
// shared start-up file belongs to the user and only ever gets the block appended.
struct InstallTarget {
  std::filesystem::path path;
  bool standalone = false;
};

namespace state {
struct Add {};      // the block has to be added; the file may be missing
struct Present {};  // completion is already enabled by this file
struct Replace {};  // a standalone file holds an older complete block
struct Refused {
  std::string message;
};
}  // namespace state
using TargetState = std::variant<state::Add, state::Present, state::Replace, state::Refused>;

struct InstallPlan {
  std::string platform;  // "linux", "macos", "windows" or the system's own name
  std::filesystem::path shell_executable;
  std::filesystem::path kavro;
  std::vector<InstallTarget> targets;
  InstallShell shell = InstallShell::Bash;
};

// The environment the run reads, once. An unset variable is absent; an empty one is
// present.
struct InstallEnv {
  std::optional<std::filesystem::path> home;  // HOME, else the account's home directory
  std::optional<std::filesystem::path> xdg_config_home;
  std::optional<std::filesystem::path> zdotdir;
  std::optional<std::string> shell;  // SHELL, else COMSPEC
  std::optional<std::string> path;   // PATH

  static InstallEnv capture();
};

// "Linux" for "linux", "macOS", "Windows"; another name unchanged.
std::string platform_label(std::string_view platform);

// The shell's program name from the value of SHELL or COMSPEC: trimmed, its last path
// component, leading '-' dropped (a login shell's "-bash"), ASCII lower case, without
// ".exe". Nothing for a blank value.
std::optional<std::string> shell_name(std::string_view value);

// The first executable regular file `name` in the directories of `path_value`; nothing
// without a PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::optional<std::string_view> path_value);

// The file's bytes; nothing when it does not exist; else "could not read {path}: {why}".
std::expected<std::optional<std::string>, std::string> read_existing(const std::filesystem::path& path);

bool has_managed_block(std::string_view bytes);
bool has_block_marker(std::string_view bytes);

// A shared start-up file's state from its current bytes (empty when missing): never
// Replace, since a block the user may have edited is left as it stands.
TargetState plan_startup_file(std::string_view bytes, InstallShell shell);
TargetState plan_block(const InstallTarget& target, InstallShell shell);

// Steps from the environment to the plan: the shell, its executable, kavro on PATH and
// the target file. The error is the text shown after "Could not enable ...: ".
std::expected<InstallPlan, std::string> detect(const InstallEnv& env, std::string_view platform);

// The dialogue's two streams. `write` returns the system's error text on failure;
// `read_line` returns the next line without its line feed, nothing at end of input, or
// the system's error text.
struct Console {
  std::function<std::expected<void, std::string>(std::string_view)> write;
  std::function<std::expected<std::optional<std::string>, std::string>()> read_line;
};

// Asks "Continue? [y/N] " until the answer is yes or no; end of input and a blank
// answer are no.
std::expected<bool, std::string> confirm(Console& console);

// Writes every target that is not already enabled, after checking each file again.
// True when something was enabled.
std::expected<bool, std::string> apply_block(const InstallPlan& plan);

// The whole dialogue; returns the exit status. `write_error` receives the failure line.
int run(const InstallEnv& env, std::string_view platform, Console& console,
        const std::function<void(std::string_view)>& write_error);

// The dialogue on the process's environment and standard streams.
int run_add_auto_completion();

}  // namespace kavro::cli::completion::install
