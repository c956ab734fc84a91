#pragma once
// Reading one typed line, optionally without echo for passwords and tokens.
#include <cstddef>
#include <expected>
#include <string>

namespace kavro::platform::terminal_input {

// A line longer than this is refused rather than held in memory without end.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

// Reads the bytes of `fd` up to and including the next line feed, or up to the end
// of input; never reads past that line feed, so the next read gets the next line.
// An empty result means the input had already ended. With `hide_echo` and `fd` a
// terminal, the typed characters are not echoed while the line is read (the line
// feed typed is not echoed either); the terminal's modes are restored afterwards,
// also when a signal ends the process meanwhile. When `fd` is not a terminal the line
// is read as it comes. Failures are the system's message.
std::expected<std::string, std::string> read_line(int fd, bool hide_echo);

}  // namespace kavro::platform::terminal_input
