/*
 * Copies text to the clipboard by writing an escape sequence to a terminal. copy_via_terminal
 * checks the descriptor and the size before it encodes, so a refused text writes nothing.
 */
#include "platform/clipboard.hpp"

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/os.hpp"

namespace kavro::platform::clipboard {

// "hi" encodes as "aGk=", giving ESC "]52;c;aGk=" BEL.
std::string osc52_sequence(std::string_view text) {
  return fmt::format("\x1b]52;c;{}\x07", crypto::base64_encode(text));
}

std::expected<void, std::string> copy_via_terminal(int fd, std::string_view text) {
  if (!os::is_terminal_fd(fd)) return std::unexpected(std::string("Clipboard not available"));
  if (text.size() > kMaxBytes) {
    return std::unexpected(fmt::format("Text too large for the clipboard ({} bytes, at most {})", text.size(), kMaxBytes));
  }
  if (auto written = os::write_all(fd, osc52_sequence(text)); !written) {
    return std::unexpected(fmt::format("Clipboard: {}", os::to_string(written.error())));
  }
  return {};
}

}  // namespace kavro::platform::clipboard
