/*
 * Sets up tab completion for the user's shell, from reading the environment to writing the hook
 * that loads it. `run` leads the dialogue: `detect` turns the captured environment into a plan of
 * target files, `plan_block` judges each target without touching it, `confirm` asks, and
 * `apply_block` judges again before it writes. Bash and Zsh start-up files belong to the user, so
 * the block is appended to them; the Fish file is wholly kavro's and is written as one piece. Both
 * ways end in `replace_file`, which gives up when the content is no longer what was read. Failures
 * travel up as text in `std::expected`, and `run` prints them once and turns them into exit code
 * 1.
 */
#include "cli/completion/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/env_snapshot.hpp"
#include "common/private_files.hpp"
#include "platform/os.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::completion::install {
namespace fs = std::filesystem;
namespace {

// The BASH_VERSION test keeps another shell that reads this file from evaluating Bash code, and
// `command -v` keeps start-up quiet once kavro is gone. A start-up file is judged by its markers,
// not by this text, so a changed wording does not reach files that already hold a block.
constexpr std::string_view kBashBlock =
    "# >>> kavro auto-completion >>>\n"
    "# Managed by `kavro --add-auto-completion`.\n"
    "if [ -n \"${BASH_VERSION:-}\" ] && command -v kavro >/dev/null 2>&1; then\n"
    "    eval \"$(kavro completion bash)\"\n"
    "fi\n"
    "# <<< kavro auto-completion <<<\n";

// The script printed by `kavro completion zsh` is evaluated after `compdef` exists: `compinit` is
// loaded here if the user's own file has not done so, and is not run a second time if it has.
constexpr std::string_view kZshBlock =
    "# >>> kavro auto-completion >>>\n"
    "# Managed by `kavro --add-auto-completion`.\n"
    "if command -v kavro >/dev/null 2>&1; then\n"
    "    if ! (( $+functions[compdef] )); then\n"
    "        autoload -Uz compinit\n"
    "        compinit\n"
    "    fi\n"
    "    eval \"$(kavro completion zsh)\"\n"
    "fi\n"
    "# <<< kavro auto-completion <<<\n";

// This is the entire content of the Fish file. `plan_block` compares it byte for byte, so changing
// even one character here makes files with the former text count as `Replace`.
constexpr std::string_view kFishBlock =
    "# >>> kavro auto-completion >>>\n"
    "# Managed by `kavro --add-auto-completion`.\n"
    "if type -q kavro\n"
    "    kavro completion fish | source\n"
    "end\n"
    "# <<< kavro auto-completion <<<\n";

constexpr std::string_view kHomeError = "the home directory could not be determined; set HOME and try again.";

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// An `os_code` of 0 means there is no system error number to translate, so the error's own message
// is used.
std::string io_error_text(const common::private_files::IoError& error) {
  return error.os_code != 0 ? os_error_text(error.os_code) : error.message;
}

// A fixed ASCII set: the result does not depend on the locale, and bytes of multi-byte characters
// are never taken for blanks.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  // Links are followed, and a path that cannot be examined counts as no regular file instead of
  // raising an error.
  return fs::is_regular_file(path, ec);
}

// A usable home is an absolute path: an empty or relative HOME would put the start-up
// file wherever the command happens to run.
std::optional<fs::path> usable_home(const InstallEnv& env) {
  if (env.home && env.home->is_absolute()) return env.home;
  return std::nullopt;
}

// The outer optional is empty when the variable is unset. One set to "" gives a filled value, so
// an empty SHELL still keeps `capture` from turning to COMSPEC.
std::optional<std::optional<std::string>> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::optional<std::string>(value);
}

// A variable set to "" gives an empty path, not an absent one: with HOME="" `capture` does not ask
// for the account's home, and `usable_home` then turns the empty path down.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

// The bytes the file should hold after the block is appended.
std::string appended(std::string_view current, InstallShell shell) {
  std::string text(current);
  if (!text.empty()) {
    // An unfinished last line is closed first, or the start marker would be glued to it. Both "a"
    // and "a\n" become "a\n\n" plus the block; an empty file gets the block alone.
    if (text.back() != '\n') text += '\n';
    text += '\n';
  }
  text += managed_block(shell);
  return text;
}

mode_t default_file_mode() {
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the result is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Replaces `target` with `text` through a sibling temporary file and one rename. The new
// file keeps the old one's mode (and owner where the system allows); a link is kept and
// the file it names is replaced. `based_on` is what planning read: when the file holds
// something else by the time of the rename, nothing is replaced.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text,
                                              const std::optional<std::string>& based_on) {
  fs::path real = target;
  std::error_code ec;
  // A rename onto a link would replace the link itself. The path is resolved first, so that the
  // temporary file and the rename both work in the directory of the file behind it.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    real = fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected(fmt::format("could not open {}: {}", target.string(), os_error_text(ec.value())));
  }

  // Holds for a file that does not exist yet; an existing one overrides it below.
  mode_t mode = default_file_mode();
  std::optional<struct stat> old;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    old = st;
    // Keeps the permission, set-id and sticky bits and drops the file type bits, which `fchmod`
    // does not take.
    mode = st.st_mode & 07777;
    // Renaming over a file needs only the directory's permission; a file its owner made
    // read-only stays as it is.
    const int probe = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return std::unexpected(fmt::format("could not open {}: {}", target.string(), os_error_text(errno)));
    ::close(probe);
  } else if (errno != ENOENT) {
    return std::unexpected(fmt::format("could not open {}: {}", target.string(), os_error_text(errno)));
  }

  // The temporary file must lie in the target's own directory, since a rename cannot cross file
  // systems. A bare file name has no parent, hence ".".
  fs::path dir = real.parent_path();
  if (dir.empty()) dir = ".";
  // For ".bashrc" the prefix is "..bashrc.kavro-", so the temporary file is hidden and shows which
  // file it was meant for.
  const std::string prefix = "." + real.filename().string() + ".kavro-";
  auto temp = common::private_files::create_temp_file(dir, prefix, ".tmp", 8);
  if (!temp) return std::unexpected(fmt::format("could not open {}: {}", target.string(), io_error_text(temp.error())));

  auto update_error = [&](int err) {
    return std::unexpected(fmt::format("could not update {}: {}", target.string(), os_error_text(err)));
  };
  if (auto w = temp->write_all(text); !w) {
    return std::unexpected(fmt::format("could not update {}: {}", target.string(), io_error_text(w.error())));
  }
  // Ownership comes before the mode, because changing the owner can clear the set-id bits that
  // `fchmod` then puts back.
  if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Only a privileged user can give the file back; others keep their own ownership.
    (void)::fchown(temp->fd(), old->st_uid, old->st_gid);
  }
  // `fchmod` ignores the umask, which is why `default_file_mode` has already taken it out.
  if (::fchmod(temp->fd(), mode) != 0) return update_error(errno);
  // The data is flushed before the rename, so that a crash does not leave the file's name pointing
  // at content that never reached the disk.
  if (auto s = temp->sync(); !s) {
    return std::unexpected(fmt::format("could not update {}: {}", target.string(), io_error_text(s.error())));
  }

  // Read again as late as possible, just before the rename. Absent and empty differ here: an empty
  // file that has appeared where planning found none also counts as a change.
  auto now = read_existing(real);
  if (!now) return std::unexpected(now.error());
  if (*now != based_on) {
    return std::unexpected(fmt::format("{} changed before it could be updated; it was left unchanged.", target.string()));
  }
  if (auto p = temp->persist(real); !p) {
    return std::unexpected(fmt::format("could not update {}: {}", target.string(), io_error_text(p.error())));
  }
  // Flushing the directory makes the rename itself durable. Its failure is ignored, as the new
  // file is already in place.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

// Gives true when the block was written and false when the file already loads completion. The file
// is read and judged afresh, since it may have changed while the prompt was waiting.
std::expected<bool, std::string> apply_startup_file(const InstallTarget& target, InstallShell shell) {
  auto current = read_existing(target.path);
  if (!current) return std::unexpected(current.error());
  const std::string bytes = current->value_or("");
  const TargetState now = plan_startup_file(bytes, shell);
  if (auto* refused = std::get_if<state::Refused>(&now)) return std::unexpected(refused->message);
  if (std::holds_alternative<state::Present>(now)) return false;
  // `bytes` treats a missing file as empty, but `*current` is passed on as read, so that
  // `replace_file` can still tell the two apart. `plan_startup_file` never answers `Replace`, so
  // only `Add` is left here.
  auto written = replace_file(target.path, appended(bytes, shell), *current);
  if (!written) return std::unexpected(written.error());
  return true;
}

// Writes the block as the file's whole content, where `apply_startup_file` appends it.
std::expected<void, std::string> apply_standalone(const InstallTarget& target, InstallShell shell) {
  const fs::path dir = target.path.parent_path();
  if (dir.empty()) {
    return std::unexpected(fmt::format("the parent directory for {} could not be determined", target.path.string()));
  }
  std::error_code ec;
  // Directories that already exist are no error, so a first installation and a later update take
  // the same path.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", dir.string(), os_error_text(ec.value())));
  auto current = read_existing(target.path);
  if (!current) return std::unexpected(current.error());
  // A missing file compares unequal and goes on to be written; one that already holds exactly this
  // block needs nothing.
  if (*current == managed_block(shell)) return {};
  // Content without both markers is not kavro's to replace, so a file that has turned into one
  // since planning is left alone.
  if (*current && !has_managed_block(**current)) {
    return std::unexpected(
        fmt::format("{} changed before it could be updated; it was left unchanged.", target.path.string()));
  }
  return replace_file(target.path, managed_block(shell), *current);
}

std::expected<void, std::string> say(Console& console, std::string_view text) {
  auto written = console.write(text);
  if (!written) return std::unexpected(fmt::format("could not write output: {}", written.error()));
  return {};
}

std::string this_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  // Other systems are named by their lower-cased kernel name, "FreeBSD" becoming "freebsd";
  // `platform_label` shows such a name unchanged.
  struct utsname name {};
  if (::uname(&name) == 0) return platform::text::to_ascii_lower(name.sysname);
  return "unknown";
#endif
}

}  // namespace

const ShellInfo& shell_info(InstallShell shell) {
  // Indexed by the enumerator's value, so the rows must stand in the order of `InstallShell`.
  // `command` is what is looked up on PATH and matched in hooks, while the label is for messages.
  static const ShellInfo table[] = {{"bash", "Bash"}, {"zsh", "Zsh"}, {"fish", "Fish"}};
  return table[static_cast<int>(shell)];
}

std::string_view managed_block(InstallShell shell) {
  switch (shell) {
    case InstallShell::Bash: return kBashBlock;
    case InstallShell::Zsh: return kZshBlock;
    case InstallShell::Fish: return kFishBlock;
  }
  // Reached only by a value that none of the cases names.
  return kBashBlock;
}

InstallEnv InstallEnv::capture() {
  InstallEnv env;
  env.home = env_path("HOME");
  if (!env.home) env.home = common::account_home_dir();
  env.xdg_config_home = env_path("XDG_CONFIG_HOME");
  env.zdotdir = env_path("ZDOTDIR");
  auto shell = env_text("SHELL");
  // COMSPEC counts only when SHELL is unset.
  if (!shell) shell = env_text("COMSPEC");
  if (shell) env.shell = *shell;
  if (auto path = env_text("PATH")) env.path = *path;
  return env;
}

std::string platform_label(std::string_view platform) {
  if (platform == "windows") return "Windows";
  if (platform == "linux") return "Linux";
  if (platform == "macos") return "macOS";
  return std::string(platform);
}

// Reduces a SHELL value to a bare lower-case program name: "/usr/bin/zsh" gives "zsh", "-bash"
// (the login shell form) gives "bash", and "C:\Windows\cmd.exe" gives "cmd".
std::optional<std::string> shell_name(std::string_view value) {
  std::string_view v = trim(value);
  if (v.empty()) return std::nullopt;
  // Both separators: a COMSPEC or a Windows-style SHELL names its program after a '\'.
  if (v.find_first_of("/\\") != std::string_view::npos) {
    std::string_view dir = v;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    if (dir.empty()) return std::nullopt;  // a root names no program
    // Without a separator left, `find_last_of` gives npos and npos + 1 wraps to 0, so "bash/"
    // yields the whole of "bash".
    const std::string_view last = dir.substr(dir.find_last_of("/\\") + 1);
    // With an invalid last part, `v` stays the whole path; that still holds a separator and so
    // matches no supported shell.
    if (platform::text::is_valid_utf8(last)) v = last;
  }
  while (!v.empty() && v.front() == '-') v.remove_prefix(1);
  std::string name = platform::text::to_ascii_lower(v);
  // Comes after the lower-casing, so "BASH.EXE" loses its ending too.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::optional<fs::path> find_on_path(std::string_view name, std::optional<std::string_view> path_value) {
  // A name with a slash would be a path, not something to search for, and an unset PATH finds
  // nothing.
  if (!path_value || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return platform::os::find_program(name, path_value);
}

// Three outcomes: the bytes, an empty optional for a missing file, or an error text. Callers rely
// on the difference between missing and empty.
std::expected<std::optional<std::string>, std::string> read_existing(const fs::path& path) {
  auto bytes = platform::os::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().code == ENOENT) return std::optional<std::string>();
  return std::unexpected(fmt::format("could not read {}: {}", path.string(), os_error_text(bytes.error().code)));
}

// The markers are ASCII, so searching the raw bytes finds what a search of the text with
// invalid sequences replaced would find.
bool has_managed_block(std::string_view bytes) {
  return bytes.find(kStartMarker) != std::string_view::npos && bytes.find(kEndMarker) != std::string_view::npos;
}

// Also true for a complete block, so callers ask `has_managed_block` first; what remains is a file
// with just one of the two markers.
bool has_block_marker(std::string_view bytes) {
  return bytes.find(kStartMarker) != std::string_view::npos || bytes.find(kEndMarker) != std::string_view::npos;
}

TargetState plan_startup_file(std::string_view bytes, InstallShell shell) {
  // The order matters: a complete block settles it, and half a block is refused before the line
  // search, as appending beside it would leave a stray marker in the file.
  if (has_managed_block(bytes)) return state::Present{};
  if (has_block_marker(bytes)) {
    return state::Refused{
        "the shell startup file contains an incomplete kavro managed block; repair or remove that block and try "
        "again."};
  }
  const std::string hook = fmt::format("kavro completion {}", shell_info(shell).command);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline empties `rest`, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    line = trim(line);
    // A hook that is commented out loads nothing, so it does not count.
    if (line.starts_with('#')) continue;
    if (line.find(hook) == std::string_view::npos) continue;
    // A hook the user wrote counts as present, so completion is not loaded twice: `eval "$(kavro
    // completion bash)"`, or for Zsh `source <(kavro completion zsh)`. A line that merely mentions
    // the command, such as an `echo`, does not count, and for Bash neither does one with `source`
    // alone.
    const bool loads = line.find("eval") != std::string_view::npos ||
                       (shell != InstallShell::Bash && line.find("source") != std::string_view::npos);
    if (loads) return state::Present{};
  }
  return state::Add{};
}

// Only reads, so it can run both before the prompt and again when applying. A read failure becomes
// `Refused`, which leaves callers a single kind of failure to handle.
TargetState plan_block(const InstallTarget& target, InstallShell shell) {
  auto current = read_existing(target.path);
  if (!current) return state::Refused{current.error()};
  if (!*current) return state::Add{};
  const std::string& bytes = **current;
  if (!target.standalone) return plan_startup_file(bytes, shell);
  if (bytes == managed_block(shell)) return state::Present{};
  // The markers are there but the bytes differ, for example after the block's wording changed: the
  // file is kavro's and may be rewritten.
  if (has_managed_block(bytes)) return state::Replace{};
  const std::string where = target.path.string();
  if (has_block_marker(bytes)) {
    return state::Refused{
        fmt::format("{} contains an incomplete kavro managed block; repair or remove that block and try again.", where)};
  }
  return state::Refused{fmt::format("{} already exists and is not managed by kavro; it was left unchanged.", where)};
}

// Checks run from the shell's name to its executable, then kavro, then the target file, and the
// first failure is the one reported. Nothing is written.
std::expected<InstallPlan, std::string> detect(const InstallEnv& env, std::string_view platform) {
  constexpr std::string_view kSupported = "Supported shells: Bash, Zsh, and Fish.";
  std::optional<std::string> name;
  if (env.shell) name = shell_name(*env.shell);
  if (!name) return std::unexpected(fmt::format("the current shell could not be detected. {}", kSupported));
  InstallPlan plan;
  plan.platform = std::string(platform);
  if (*name == "bash") {
    plan.shell = InstallShell::Bash;
  } else if (*name == "zsh") {
    plan.shell = InstallShell::Zsh;
  } else if (*name == "fish") {
    plan.shell = InstallShell::Fish;
  } else {
    return std::unexpected(fmt::format("shell `{}` is not supported. {}", *name, kSupported));
  }
  const ShellInfo& info = shell_info(plan.shell);

  const fs::path given(trim(*env.shell));
  // SHELL's own path is taken if it is absolute and names an existing file. Otherwise PATH is
  // searched, so SHELL=bash, or a path that no longer exists, still works when the shell is found
  // there.
  if (given.is_absolute() && shell_name(given.native()) == info.command && names_regular_file(given)) {
    plan.shell_executable = given;
  } else if (auto found = find_on_path(info.command, env.path)) {
    plan.shell_executable = *found;
  } else {
    return std::unexpected(fmt::format(
        "{0} was selected by SHELL, but its executable is unavailable. Install {0} or correct SHELL and try again.",
        info.label));
  }

  // The blocks call kavro by its bare name, so it has to be on PATH for them to do anything.
  auto kavro = find_on_path("kavro", env.path);
  if (!kavro) {
    return std::unexpected(
        "kavro is not available on PATH. Install it or add its bin directory to PATH before enabling completion.");
  }
  plan.kavro = *kavro;

  // A missing home is not an error yet: Zsh with ZDOTDIR and Fish with an absolute XDG_CONFIG_HOME
  // do without it.
  const auto home = usable_home(env);
  switch (plan.shell) {
    case InstallShell::Bash:
      if (!home) return std::unexpected(std::string(kHomeError));
      plan.targets.push_back({*home / ".bashrc", false});
      break;
    case InstallShell::Zsh:
      if (env.zdotdir) {
        // There is no falling back to the home directory here: Zsh reads its start-up file from
        // ZDOTDIR when that is set, so a block in ~/.zshrc would have no effect.
        if (!env.zdotdir->is_absolute()) {
          return std::unexpected(
              "ZDOTDIR is relative, so its startup file cannot be updated safely. Use an absolute ZDOTDIR and try "
              "again.");
        }
        plan.targets.push_back({*env.zdotdir / ".zshrc", false});
      } else {
        if (!home) return std::unexpected(std::string(kHomeError));
        plan.targets.push_back({*home / ".zshrc", false});
      }
      break;
    case InstallShell::Fish: {
      fs::path config;
      // Unlike ZDOTDIR, a relative XDG_CONFIG_HOME is passed over in favour of ~/.config.
      if (env.xdg_config_home && env.xdg_config_home->is_absolute()) {
        config = *env.xdg_config_home;
      } else if (home) {
        config = *home / ".config";
      } else {
        return std::unexpected(
            "the Fish configuration directory could not be determined; set HOME or an absolute XDG_CONFIG_HOME and "
            "try again.");
      }
      // Fish loads a command's completions from a file of that name in this directory, so no
      // start-up file is edited. The `true` marks the file as standalone, wholly kavro's.
      plan.targets.push_back({config / "fish" / "completions" / "kavro.fish", true});
      break;
    }
  }
  return plan;
}

// Asks until the answer is clear. A plain Enter and the end of input both mean no, so a run
// without anyone to answer changes nothing.
std::expected<bool, std::string> confirm(Console& console) {
  for (;;) {
    if (auto w = console.write("Continue? [y/N] "); !w) {
      return std::unexpected(fmt::format("could not write prompt: {}", w.error()));
    }
    auto line = console.read_line();
    if (!line) return std::unexpected(fmt::format("could not read confirmation: {}", line.error()));
    if (!*line) return false;
    if (!platform::text::is_valid_utf8(**line)) {
      return std::unexpected(std::string("could not read confirmation: stream did not contain valid UTF-8"));
    }
    const std::string answer = platform::text::to_ascii_lower(trim(**line));
    if (answer.empty() || answer == "n" || answer == "no") return false;
    if (answer == "y" || answer == "yes") return true;
    if (auto w = say(console, "Please answer yes or no.\n"); !w) return std::unexpected(w.error());
  }
}

// Plans each target anew instead of taking over what `run` found, as time has passed at the
// prompt. The first failure ends the loop, and targets already written stay written. The result is
// false when no target needed anything.
std::expected<bool, std::string> apply_block(const InstallPlan& plan) {
  bool enabled = false;
  for (const InstallTarget& target : plan.targets) {
    const TargetState planned = plan_block(target, plan.shell);
    if (auto* refused = std::get_if<state::Refused>(&planned)) return std::unexpected(refused->message);
    if (std::holds_alternative<state::Present>(planned)) continue;
    enabled = true;
    if (target.standalone) {
      if (auto done = apply_standalone(target, plan.shell); !done) return std::unexpected(done.error());
    } else {
      auto done = apply_startup_file(target, plan.shell);
      if (!done) return std::unexpected(done.error());
    }
  }
  return enabled;
}

// Returns 0 when completion was enabled, was already there or was declined, and 1 on a failure.
int run(const InstallEnv& env, std::string_view platform, Console& console,
        const std::function<void(std::string_view)>& write_error) {
  // A lambda, so that each step can leave with its error text and the prefix is added in one place
  // below.
  auto dialogue = [&]() -> std::expected<void, std::string> {
    auto plan = detect(env, platform);
    if (!plan) return std::unexpected(plan.error());
    const ShellInfo& info = shell_info(plan->shell);

    // Points into `plan->targets`, which must not change while this list is in use. All targets
    // are judged before the prompt, so a refusal is reported before anything is written.
    std::vector<const InstallTarget*> pending;
    bool replacing = false;
    for (const InstallTarget& target : plan->targets) {
      const TargetState planned = plan_block(target, plan->shell);
      if (auto* refused = std::get_if<state::Refused>(&planned)) return std::unexpected(refused->message);
      if (std::holds_alternative<state::Present>(planned)) continue;
      if (std::holds_alternative<state::Replace>(planned)) replacing = true;
      pending.push_back(&target);
    }

    if (pending.empty()) {
      std::string text = fmt::format("kavro autocompletion is already enabled for {} in:\n", info.label);
      for (const InstallTarget& target : plan->targets) text += fmt::format("  {}\n", target.path.string());
      return say(console, text);
    }

    std::string text = fmt::format("Detected {} on {}.\n", info.label, platform_label(plan->platform));
    text += fmt::format("Shell: {}\n", plan->shell_executable.string());
    text += fmt::format("kavro: {}\n", plan->kavro.string());
    text += fmt::format("This will add {} autocompletion for kavro to:\n", info.label);
    for (const InstallTarget* target : pending) text += fmt::format("  {}\n", target->path.string());
    if (replacing) text += "The existing kavro managed block will be updated.\n";
    // If the summary cannot be shown, the question is not asked either.
    if (auto w = say(console, text); !w) return w;

    auto yes = confirm(console);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) return say(console, "No changes made.\n");

    auto enabled = apply_block(*plan);
    if (!enabled) return std::unexpected(enabled.error());
    if (*enabled) {
      return say(console, fmt::format("Enabled {0} autocompletion for kavro.\nOpen a new {0} shell to activate it.\n",
                                      info.label));
    }
    // Reached when the block was put in by something else while the prompt was waiting.
    return say(console, "kavro autocompletion was already enabled; no changes were needed.\n");
  };

  auto outcome = dialogue();
  if (outcome) return 0;
  write_error(fmt::format("Could not enable kavro autocompletion: {}\n", outcome.error()));
  return 1;
}

int run_add_auto_completion() {
  Console console;
  console.write = [](std::string_view text) -> std::expected<void, std::string> {
    auto written = platform::os::write_stdout_after_stdio(text);
    if (!written) return std::unexpected(platform::os::to_string(written.error()));
    return {};
  };
  // One byte at a time, so that nothing after the answer's line is taken from a shared input.
  console.read_line = []() -> std::expected<std::optional<std::string>, std::string> {
    std::string line;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0) {
        // A signal that interrupts the read does not end the dialogue.
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      if (n == 0) {
        // End of input after some text still gives that text, so "y" without a newline counts as
        // an answer; with nothing read, the empty optional tells `confirm` that the input is over.
        if (line.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(line));
      }
      if (c == '\n') return std::optional<std::string>(std::move(line));
      line += c;
    }
  };
  return run(InstallEnv::capture(), this_platform(), console, [](std::string_view text) {
    (void)platform::os::write_all(STDERR_FILENO, text);
  });
}

}  // namespace kavro::cli::completion::install
