/*
 * Wraps POSIX calls for host and user lookup, program search, terminal checks and whole-file
 * reading and writing. Writes to standard output share two pieces of state: a flag, set by
 * open_missing_standard_streams, that the stream was closed at the start, and the first write
 * failure, kept under a mutex for a later query. That opening step has to run before other code
 * opens files, or those files could take descriptors 0 to 2. The readers come in pairs, one
 * returning the bare errno value and one adding its message.
 */
#include "platform/os.hpp"
#include "platform/read_code.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace kavro::platform::os {

namespace {

// Directories often carry execute permission too, hence the regular-file test. stat follows
// symbolic links, so a link to a program counts.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string hostname() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer) != 0) return {};
  // A name that was cut short may come back without its terminator.
  buffer[HOST_NAME_MAX] = '\0';
  return buffer;
}

std::optional<std::filesystem::path> home_directory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // Doubling stops at 1 MiB: 16384 grows to 32768 and so on up to 1048576, after which ERANGE
    // ends in nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // pw_dir points into buffer, so the path must be copied out before returning.
    return std::filesystem::path(found->pw_dir);
  }
}

// A name containing a slash is tested as a path and never searched for. Otherwise the first
// directory holding an executable file of that name wins. A given path_list replaces PATH even
// when it is empty.
std::optional<std::filesystem::path> find_program(std::string_view name, std::optional<std::string_view> path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string candidate(name);
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    return std::nullopt;
  }
  std::string_view dirs;
  if (path_list) {
    dirs = *path_list;
  } else if (const char* env = std::getenv("PATH")) {
    dirs = env;
  } else {
    return std::nullopt;
  }
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory, as the middle one in /usr/bin::/bin does, so the
    // bare name is tested.
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool is_terminal_fd(int fd) { return ::isatty(fd) == 1; }

// Pipes, sockets and terminals answer false, and so does a descriptor that cannot be examined.
bool writes_without_waiting(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  // Major 1 holds the memory devices (null, zero, full, random); no terminal lives there.
  return S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && major(info.st_rdev) == 1);
}

bool is_terminal(Stream stream) {
  switch (stream) {
    case Stream::in:
      return is_terminal_fd(STDIN_FILENO);
    case Stream::out:
      return is_terminal_fd(STDOUT_FILENO);
    case Stream::err:
      return is_terminal_fd(STDERR_FILENO);
  }
  return false;
}

namespace {

std::atomic<bool> stdout_closed_at_start{false};
std::mutex stdout_failure_mutex;
std::optional<WriteError> stdout_failure;

WriteError write_error(int code) { return WriteError{code == EPIPE, std::strerror(code), code}; }

std::unexpected<WriteError> stdout_failed(int code) {
  WriteError error = write_error(code);
  std::lock_guard lock(stdout_failure_mutex);
  // Later failures do not replace the first, though each caller still receives its own error.
  if (!stdout_failure) stdout_failure = error;
  return std::unexpected(std::move(error));
}

}  // namespace

bool standard_output_closed() { return stdout_closed_at_start.load(std::memory_order_relaxed); }

std::optional<WriteError> standard_output_failure() {
  std::lock_guard lock(stdout_failure_mutex);
  return stdout_failure;
}

std::expected<void, WriteError> write_all(int fd, std::string_view data) {
  // Descriptor 1 may by now lead to /dev/null, where writes succeed and the output vanishes.
  // Reporting EBADF keeps the loss visible, even for empty data.
  if (fd == STDOUT_FILENO && standard_output_closed()) return stdout_failed(EBADF);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because the calls that build the error may change errno.
      const int code = errno;
      if (fd == STDOUT_FILENO) return stdout_failed(code);
      return std::unexpected(write_error(code));
    }
    // write may take only part: if 4 of 10 bytes are accepted, the loop goes on with the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, WriteError> write_stdout(std::string_view data) { return write_all(STDOUT_FILENO, data); }

std::string to_string(const WriteError& error) { return fmt::format("{} (os error {})", error.message, error.code); }

std::expected<void, WriteError> write_stdout_after_stdio(std::string_view data) {
  if (standard_output_closed()) return stdout_failed(EBADF);
  // Cleared so that a stale value is not reported; if the flush fails without setting errno, EIO
  // stands in.
  errno = 0;
  // Text still buffered by stdio must go out first, or the direct write below would overtake it.
  if (std::fflush(stdout) != 0) {
    const int code = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return stdout_failed(code);
  }
  return write_all(STDOUT_FILENO, data);
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means that the descriptor is closed.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_closed_at_start.store(true, std::memory_order_relaxed);
    // The lowest free number: this one, since those below it are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

ReadError read_error(int code) { return ReadError{code, std::strerror(code)}; }

}  // namespace

std::expected<std::string, int> read_all_code(int fd, std::size_t max_bytes) {
  std::string bytes;
  struct stat info {};
  // The size is just a hint for reserving, capped by the limit. Files that report 0 are still read
  // to their end.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), max_bytes));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // bytes.size() never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, reading 3 fails because 3 > 2, while reading 2 fits exactly.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return std::unexpected(EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, ReadError> read_all(int fd, std::size_t max_bytes) {
  auto bytes = read_all_code(fd, max_bytes);
  if (!bytes) return std::unexpected(read_error(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::string, int> read_file_code(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Closed on every way out, a failed allocation included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The result, error code included, is built before closer runs, so close cannot alter it.
  return read_all_code(fd, max_bytes);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = read_file_code(path, max_bytes);
  if (!bytes) return std::unexpected(read_error(bytes.error()));
  return std::move(*bytes);
}

}  // namespace kavro::platform::os
