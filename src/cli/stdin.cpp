#include "cli/stdin.hpp"

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <mutex>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "platform/os.hpp"

namespace kavro::cli::stdin {
namespace {

// One reader of standard input at a time, for the whole read.
std::mutex& input_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Outcome value_or_fd(InputSlot& slot, int fd) {
  if (!slot) {
    if (platform::os::is_terminal_fd(fd)) return NoInput{};
    std::expected<std::string, platform::os::ReadError> bytes;
    {
      std::lock_guard guard(input_lock());
      bytes = platform::os::read_all(fd);
    }
    // No standard input at all reads as empty input.
    if (!bytes && bytes.error().code == EBADF) bytes = std::string();
    if (!bytes) return ReadError{fmt::format("Could not read stdin: {}", bytes.error().message)};
    slot = std::move(*bytes);
  }
  if (auto error = argv::first_utf8_error(*slot)) {
    return ReadError{fmt::format("stdin was not valid UTF-8: {}", argv::describe(*error))};
  }
  return std::string_view(*slot);
}

Outcome value_or_stdin(InputSlot& slot) { return value_or_fd(slot, STDIN_FILENO); }

}  // namespace kavro::cli::stdin
