#pragma once
// The system clipboard, as the terminal offers it: the OSC 52 "set selection"
// sequence. It needs no display server and reaches the user's own clipboard
// over ssh, and inside tmux when tmux's `set-clipboard` is on. Writing is all
// we can do: whether the terminal honoured the sequence cannot be known.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kavro::platform::clipboard {

// Terminals refuse (or cut) very long sequences; more text than this is not sent.
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

// ESC "]52;c;" base64(text) BEL.
std::string osc52_sequence(std::string_view text);

// Sends the text to the clipboard through the terminal on `fd`. Errors:
// "Clipboard not available" (fd is no terminal), "Text too large for the
// clipboard ({} bytes, at most {})", "Clipboard: {}" with the write error.
std::expected<void, std::string> copy_via_terminal(int fd, std::string_view text);

}  // namespace kavro::platform::clipboard
