#include "cli/sync/tree_files.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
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
