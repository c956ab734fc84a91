#include "platform/tui/external_guard.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kavro::platform::tui {
namespace {

std::atomic<int> g_program{0};

struct GuardedFile {
  char path[4096];
  char kept[4352];
  std::size_t kept_len = 0;
  off_t size = 0;
  timespec modified{};
};
GuardedFile g_file;
std::atomic<bool> g_file_set{false};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void guard_external_program(int target) noexcept { g_program.store(target); }

void guard_external_file(const std::string& path, const std::string& kept) {
  g_file_set.store(false);
  if (path.empty() || path.size() >= sizeof g_file.path) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::memcpy(g_file.path, path.c_str(), path.size() + 1);
  g_file.kept_len = std::min(kept.size(), sizeof g_file.kept);
  std::memcpy(g_file.kept, kept.data(), g_file.kept_len);
  g_file.size = st.st_size;
  g_file.modified = st.st_mtim;
  g_file_set.store(true);
}

void end_external_program(int sig) noexcept {
  const int saved = errno;
  if (const int target = g_program.exchange(0); target != 0) {
    const bool from_terminal = sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM;
    ::kill(target, from_terminal ? sig : SIGTERM);
    ::kill(target, SIGCONT);
  }
  if (g_file_set.exchange(false)) {
    struct stat st {};
    if (::stat(g_file.path, &st) == 0) {
      if (st.st_size == g_file.size && same_time(st.st_mtim, g_file.modified)) {
        ::unlink(g_file.path);
      } else {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, g_file.kept, g_file.kept_len);
      }
    }
  }
  errno = saved;
}

}  // namespace kavro::platform::tui
