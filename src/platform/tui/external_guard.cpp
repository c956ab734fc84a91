#include "platform/tui/external_guard.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kavro::platform::tui {
namespace {

// The program's kill() target, or one of the two marks below while it is being started.
// No pid or negated group id comes near INT_MIN.
constexpr int kStarting = INT_MIN;
constexpr int kHeldBase = INT_MIN + 1;  // + the held signal's number
std::atomic<int> g_program{0};

bool is_held(int value) { return value >= kHeldBase && value < kHeldBase + NSIG; }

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

void begin_external_program() noexcept { g_program.store(kStarting); }

int guard_external_program(int target) noexcept {
  const int previous = g_program.exchange(target);
  return is_held(previous) ? previous - kHeldBase : 0;
}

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

bool end_external_program(int sig) noexcept {
  int current = g_program.load();
  // The program may be running while its starter has not yet learnt its pid: hold the
  // signal for the starter, which raises it again once the program can be ended too. A
  // second signal meanwhile keeps the first.
  if (current == kStarting && g_program.compare_exchange_strong(current, kHeldBase + sig)) return true;
  if (is_held(current)) return true;
  const int saved = errno;
  if (const int target = g_program.exchange(0); target != 0 && target != kStarting && !is_held(target)) {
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
  return false;
}

}  // namespace kavro::platform::tui
