/*
 * Finds the console's size and reads standard input so that another thread can interrupt the read.
 * read_stdin polls the input together with an eventfd that the stop callback writes to.
 */
#include "platform/console.hpp"

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kavro::platform::console {

std::optional<Size> size() {
  // Any of the three may be redirected, so the first with a nonzero size wins.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) return Size{ws.ws_row, ws.ws_col};
  }
  return std::nullopt;
}

std::expected<std::size_t, int> read_stdin(std::span<char> buffer, std::stop_token stop) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{wake};
  // If stop was already requested, the callback runs right here and the first poll returns at
  // once. It is destroyed before closer, so it cannot write to a closed descriptor.
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
  });
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Stop is checked before reading, so pending input stays unread.
    if (fds[1].revents != 0 || stop.stop_requested()) return std::unexpected(ECANCELED);
    // Readable, hung up or in error: read() tells which.
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    return std::unexpected(errno);
  }
}

}  // namespace kavro::platform::console
