#include "cli/jobs/output_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

namespace kavro::cli::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutputHead = ".kavro-output\\";
constexpr std::string_view kEarlierOutputHead = ".kavro-output-";
// A file this recent may belong to a run that has made it and not yet locked it.
constexpr std::time_t kStaleAfterSeconds = 60;
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The handler reads the path without locks: it is written only while the flag is clear.
char g_temporary[PATH_MAX];
std::atomic<bool> g_armed{false};
std::array<struct sigaction, kEndingSignals.size()> g_previous{};

void on_ending_signal(int sig) {
  const int saved = errno;
  if (g_armed.load()) ::unlink(g_temporary);
  // Ended by the same signal, as without the handler: the shell sees a Ctrl+C as one.
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  errno = saved;
  ::raise(sig);
}

}  // namespace

namespace {

bool is_head_and_digits(std::string_view file_name, std::string_view head) {
  if (file_name.size() != head.size() + 8 || !file_name.starts_with(head)) return false;
  return file_name.substr(head.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

bool is_output_temporary_name(std::string_view file_name) { return is_head_and_digits(file_name, kOutputHead); }

bool looks_like_output_temporary(std::string_view file_name) {
  return is_head_and_digits(file_name, kOutputHead) || is_head_and_digits(file_name, kEarlierOutputHead);
}

void remove_stale_outputs(const fs::path& folder) {
  const fs::path at = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  fs::directory_iterator it(at, ec);
  const std::time_t now = std::time(nullptr);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!is_output_temporary_name(it->path().filename().native())) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime >= kStaleAfterSeconds &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

OutputCleanup::OutputCleanup() {
  struct sigaction action {};
  action.sa_handler = &on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kEndingSignals[i], nullptr, &current);
    // A signal the parent set to be ignored stays ignored (nohup, a shell's background job).
    if (current.sa_handler == SIG_IGN) {
      g_previous[i] = current;
      continue;
    }
    ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
  }
}

OutputCleanup::~OutputCleanup() {
  g_armed.store(false);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void OutputCleanup::expect(const fs::path* temporary) {
  g_armed.store(false);
  if (!temporary) return;
  const std::string& native = temporary->native();
  if (native.size() >= sizeof g_temporary) return;
  std::memcpy(g_temporary, native.c_str(), native.size() + 1);
  g_armed.store(true);
}

void OutputCleanup::watch(const fs::path& temporary) {
  if (watching_) return;
  watching_ = true;
  // Normally expected already; disarming to re-point would leave a moment unguarded.
  if (!g_armed.load()) expect(&temporary);
  lock_fd_ = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
}

void OutputCleanup::release() {
  g_armed.store(false);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace kavro::cli::jobs
