/*
 * Works out how wide tables may be: COLUMNS decides when it holds a number, then the terminal's
 * size, then a fixed fallback. The first two lose two columns; the fallback is used as it stands.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "cli/output.hpp"

namespace kavro::cli::output {
namespace {

constexpr std::size_t kFallbackWidth = 118;

std::optional<std::size_t> columns_of(int fd) {
  winsize size{};
  // A size of 0 columns means the width is unknown, so the next source gets its turn.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

// The terminal itself, so that the width is known also when standard output goes to a
// file or a pipe.
std::optional<std::size_t> terminal_columns() {
  int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    auto columns = columns_of(tty);
    ::close(tty);
    if (columns) return columns;
  }
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (auto columns = columns_of(fd)) return columns;
  }
  return std::nullopt;
}

std::optional<std::size_t> parse_unsigned(std::string_view text) {
  // from_chars accepts no plus sign, so one is taken off: "+80" reads as 80, while "++80", "80x"
  // and a number too large for size_t give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stops at 0 because an unsigned subtraction would wrap: 80 gives 78, 1 gives 0.
std::size_t less_two(std::size_t value) { return value > 2 ? value - 2 : 0; }

}  // namespace

std::size_t terminal_width_from(std::optional<std::string_view> columns_variable,
                                std::optional<std::size_t> terminal) {
  if (columns_variable) {
    if (auto value = parse_unsigned(*columns_variable)) return less_two(*value);
  }
  if (terminal) return less_two(*terminal);
  return kFallbackWidth;
}

std::size_t terminal_width() {
  const char* columns = std::getenv("COLUMNS");
  std::optional<std::string_view> variable;
  if (columns != nullptr) variable = columns;
  if (variable) {
    if (auto value = parse_unsigned(*variable)) return less_two(*value);
  }
  return terminal_width_from(std::nullopt, terminal_columns());
}

}  // namespace kavro::cli::output
