/*
 * Puts text into a newly made file under a random name and returns the path with the descriptor
 * already closed, so another program can open it by name. The caller then owns the file and has to
 * unlink it. A failure after the file was made unlinks it and returns the error as text.
 */
#include "shell/external/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "common/private_files.hpp"
#include "platform/os.hpp"
#include "platform/tui/io_error.hpp"

namespace kavro::shell::external {

namespace {

std::string random_part() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // On the heap: every thread's static TLS block is zeroed when the thread starts,
  // and an engine held there would add its 2.5 KB to each.
  thread_local std::unique_ptr<std::mt19937_64> engine;
  if (!engine) engine = std::make_unique<std::mt19937_64>(std::random_device{}());
  // Both bounds are inclusive: 62 characters give picks from 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[pick(*engine)];
  return out;
}

}  // namespace

std::filesystem::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

std::string extension_suffix(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (last == "..") return {};
  const auto dot = last.rfind('.');
  // "a/notes.tar.gz" gives ".gz", while ".profile" and "notes." give nothing. The suffix is cut
  // after the last slash, so it cannot add a folder to the path.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  std::string suffix(last.substr(dot));
  return suffix;
}

std::expected<std::filesystem::path, std::string> create_temp_file(const std::filesystem::path& dir,
                                                                   std::string_view prefix, std::string_view suffix,
                                                                   std::string_view text) {
  for (int attempt = 0; attempt < 128; ++attempt) {
    std::filesystem::path path = dir / (std::string(prefix) + random_part() + std::string(suffix));
    // O_EXCL turns a name already in use, even by a dangling link, into EEXIST, which draws a new
    // name; other errors end the loop at once.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(platform::tui::io_error_text(errno));
    }
    if (auto written = platform::os::write_all(fd, text); !written) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(platform::tui::io_error_text(written.error().code));
    }
    // Some file systems report a failed write only at close. The errno is saved first because
    // unlink may overwrite it.
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(platform::tui::io_error_text(err));
    }
    return path;
  }
  return std::unexpected(std::string(common::private_files::kTooManyTempFiles));
}

}  // namespace kavro::shell::external
