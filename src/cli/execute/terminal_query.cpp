#include "cli/execute/terminal_query.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kavro::cli::execute {
namespace {

bool size_of(int fd, TerminalSize& size) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  size = TerminalSize{ws.ws_col, ws.ws_row};
  return true;
}

}  // namespace

std::expected<TerminalSize, std::string> read_terminal_size() {
  TerminalSize size;
  // Any standard stream that is the terminal will do, so that redirected output still fits.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    if (size_of(fd, size)) return size;
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
  const bool ok = size_of(tty, size);
  const int error = errno;
  ::close(tty);
  if (!ok) return std::unexpected(fmt::format("{} (os error {})", std::strerror(error), error));
  return size;
}

std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines,
                                              const std::expected<TerminalSize, std::string>& size) {
  if (!args.fullscreen) return std::nullopt;
  if (!size) return fmt::format("OSError: {}", size.error());
  const std::string prefix = args.qpr && !args.qpr->empty() ? *args.qpr + "," : std::string();
  // More prompt lines than the terminal has rows would ask the service for a negative
  // height; one row is the least a render can use.
  const std::int64_t rows = std::max<std::int64_t>(static_cast<std::int64_t>(size->rows) - prompt_lines, 1);
  args.qpr = fmt::format("{}cols={},rows={}", prefix, size->columns, rows);
  args.fullscreen = false;
  return std::nullopt;
}

std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines) {
  if (!args.fullscreen) return std::nullopt;
  return fit_terminal_query(args, prompt_lines, read_terminal_size());
}

}  // namespace kavro::cli::execute
