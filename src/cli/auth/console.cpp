/*
 * Writes sign-in text to standard output and turns stdio failures into readable system messages.
 */
#include "cli/auth/console.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kavro::cli::auth {

void say(std::string_view text) { (void)write_prompt(text); }

std::expected<void, std::string> write_prompt(std::string_view text) {
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || written != text.size()) {
    // errno may still be 0 after a failure, so EIO stands in to keep the message from describing
    // success.
    const int err = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return std::unexpected(std::generic_category().message(err));
  }
  return {};
}

}  // namespace kavro::cli::auth
