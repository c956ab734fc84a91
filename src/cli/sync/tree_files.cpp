#include "cli/sync/tree_files.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os.hpp"

namespace kavro::cli::sync {
namespace fs = std::filesystem;

std::expected<void, std::error_code> write_file_whole(const fs::path& target, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const fs::path temp = target.parent_path() /
                        fmt::format(".{}.kavro-{}-{}", target.filename().string(), ::getpid(), counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto written = platform::os::write_all(fd, text);
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  std::error_code failure;
  if (!written) failure = std::error_code(written.error().code, std::generic_category());
  else if (close_error != 0) failure = std::error_code(close_error, std::generic_category());
  else if (::rename(temp.c_str(), target.c_str()) != 0) failure = std::error_code(errno, std::generic_category());
  if (failure) {
    ::unlink(temp.c_str());
    return std::unexpected(failure);
  }
  return {};
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The PID inside a temporary name that is_dump_temporary_name accepted.
std::optional<long> temporary_owner(std::string_view file_name) {
  const auto mark = file_name.rfind(".kavro-");
  const std::string_view tail = file_name.substr(mark + 7);
  const auto dash = tail.find('-');
  long pid = 0;
  for (const char c : tail.substr(0, dash)) {
    if (pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

bool is_dump_temporary_name(std::string_view file_name) {
  if (file_name.size() < 2 || file_name.front() != '.') return false;
  const auto mark = file_name.rfind(".kavro-");
  // ".{}" with a non-empty name, then ".kavro-PID-N".
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view tail = file_name.substr(mark + 7);
  const auto dash = tail.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1));
}

void remove_stale_temporaries(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_dump_temporary_name(name)) continue;
    std::error_code status_error;
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    const auto owner = temporary_owner(name);
    // A process by that number still runs: perhaps another dump into the same folder.
    if (owner && *owner > 0 && (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH)) continue;
    ::unlink(it->path().c_str());
  }
}

std::optional<fs::path> linked_folder_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  fs::path at = root;
  for (const auto& part : relative) {
    if (part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return at;
  }
  return std::nullopt;
}

}  // namespace kavro::cli::sync
