#include "platform/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/tui/console.hpp"

namespace kavro::platform::fatal {
namespace {

// Straight to the descriptor: stdio may be in any state when an invariant breaks.
void write_fully(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void stop(std::string_view text) noexcept {
  tui::restore_terminal();
  write_fully(text);
  write_fully("\n");
  std::abort();
}

}  // namespace kavro::platform::fatal
