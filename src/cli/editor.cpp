/*
 * Lets an outside editor change a text: the text is written to a new private temporary file, the
 * editor runs on it to its end, and the file is read back as the result. find_editor picks the
 * command from the environment and passes it to edit_with, which owns the temporary file from
 * creation to removal. The descriptor is closed before the editor starts and the result is read by
 * path, so an editor that saves by renaming a new file over the old one works too. Failures come
 * back as text for the user.
 */
#include "cli/editor.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace kavro::cli::editor {
namespace {

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Null means the variable is unset; one that is set to nothing comes back as an empty string, not
// as nullopt.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return platform::text::utf8_lossy(value);
}

// Six characters drawn by rejection: byte 247 gives 247 % 62 = 61, the last character '9', while
// 248 to 255 are dropped, because they would make the first eight characters more likely. When too
// many of the 16 bytes are dropped, the outer loop draws again.
std::string random_name_part() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string part;
  while (part.size() < 6) {
    unsigned char bytes[16];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // No kernel randomness: the name only has to be new, which O_EXCL checks.
      for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
      n = sizeof bytes;
    }
    for (ssize_t k = 0; k < n && part.size() < 6; ++k) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (bytes[k] < 248) part += kAlphabet[bytes[k] % kAlphabet.size()];
    }
  }
  return part;
}

struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

// A new owner-only file ".tmpXXXXXX" in the system's temporary directory; never an
// existing file or a link planted under the chosen name.
std::expected<TempFile, int> create_temp_file() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.value());
  // Only a name that is already taken is worth another draw. Any other error, such as a directory
  // that cannot be written, would come back each time and ends the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = dir / (".tmp" + random_name_part());
    // O_CLOEXEC keeps this descriptor out of programs started meanwhile. The caller gets it open
    // and has to close it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return TempFile{std::move(path), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Content that is not UTF-8 is refused, not repaired, so that edit_with can keep the file as the
// editor saved it.
std::expected<std::string, std::string> read_result(const std::filesystem::path& path) {
  auto content = platform::os::read_file(path);
  if (!content) return std::unexpected(os_error_text(content.error().code));
  if (!platform::text::is_valid_utf8(*content)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*content);
}

}  // namespace

EditorEnvironment current_environment() {
  return {environment_value("VISUAL"), environment_value("EDITOR"), environment_value("PATH")};
}

std::optional<std::string> editor_command(const EditorEnvironment& environment) {
  if (environment.visual) return environment.visual;
  if (environment.editor) return environment.editor;
  if (!environment.path) return std::nullopt;
  for (auto name : kFallbackEditors) {
    if (platform::os::find_program(name, *environment.path)) return std::string(name);
  }
  return std::nullopt;
}

// Only the last path component is compared, so "/usr/bin/vim" gets vim's options. "code --wait"
// matches no name as a whole and gets none, which leaves the user's own options alone. A command
// ending in a slash has no last component and is compared whole.
std::vector<std::string> editor_arguments(std::string_view command) {
  std::string name = std::filesystem::path(command).filename().string();
  std::string_view key = name.empty() ? command : std::string_view(name);
  if (key == "vim" || key == "gvim" || key == "vim.tiny" || key == "vim.basic") return {"-f", "-o"};
  if (key == "nano") return {"-R"};
  if (key == "code") return {"-w", "-n"};
  if (key == "emacs") return {"-nw"};
  if (key == "gedit") return {"-w", "--new-window"};
  return {};
}

std::vector<std::string> editor_argv(std::string_view command, const std::filesystem::path& file) {
  std::vector<std::string> arguments = editor_arguments(command);
  arguments.push_back(file.string());
  return platform::process::command_argv(command, arguments);
}

std::expected<std::string, std::string> edit_with(std::string_view command, std::string_view text) {
  auto created = create_temp_file();
  if (!created) return std::unexpected(fmt::format("Could not create editor file: {}", os_error_text(created.error())));
  TempFile file = std::move(*created);
  bool keep_file = false;
  // Removes the file on every return below. It holds references, so setting keep_file later still
  // counts, and it is declared after both objects so that it is destroyed before them.
  struct Remover {
    const std::filesystem::path& path;
    const bool& keep;
    ~Remover() {
      if (!keep) ::unlink(path.c_str());
    }
  } remover{file.path, keep_file};

  const auto written = platform::os::write_all(file.fd, text);
  int write_error = written ? 0 : written.error().code;
  // close comes first in the condition so that it runs even after a failed write. It can report a
  // write error of its own, but the earlier error is the one kept.
  if (::close(file.fd) != 0 && write_error == 0 && errno != EINTR) write_error = errno;
  if (write_error != 0) return std::unexpected(fmt::format("Could not prepare editor file: {}", os_error_text(write_error)));

  // Ctrl-C typed in the editor's terminal can reach this process as well; it has to outlive the
  // editor to read the file back and remove it.
  auto status = platform::process::run_and_wait(editor_argv(command, file.path), {.ignore_interrupts = true});
  if (!status) {
    return std::unexpected(
        fmt::format("Could not start editor `{}`: {}", command, os_error_text(status.error().value())));
  }
  // A shell that could not find or run the command has said why on standard error.
  if (platform::process::runs_through_shell(command) && status->code &&
      (*status->code == platform::process::kShellNotFound || *status->code == platform::process::kShellNotExecutable)) {
    const std::string_view cause =
        *status->code == platform::process::kShellNotFound ? "command not found" : "command could not be run";
    return std::unexpected(fmt::format("Could not start editor `{}`: {} (exit status {})", command, cause, *status->code));
  }
  // Otherwise the editor's exit status does not matter: what it saved is the result.

  auto content = read_result(file.path);
  if (!content) {
    // The user's edits are only in that file now: leave it and say where.
    std::error_code ec;
    // With ec the check does not throw. If the editor deleted the file, or the check itself fails,
    // the message names no path and the file is removed as usual.
    keep_file = std::filesystem::exists(file.path, ec);
    if (keep_file) {
      return std::unexpected(fmt::format("Could not read editor result: {} (the edited text is kept in {})",
                                         content.error(), file.path.string()));
    }
    return std::unexpected(fmt::format("Could not read editor result: {}", content.error()));
  }
  return content;
}

std::expected<std::string, std::string> find_editor(std::string_view text) {
  auto command = editor_command(current_environment());
  if (!command) {
    return std::unexpected(
        "Unable to find a viable editor on this system. Please consider setting your $EDITOR variable");
  }
  return edit_with(*command, text);
}

}  // namespace kavro::cli::editor
