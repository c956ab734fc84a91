/*
 * Guards a run's temporary output by two means: a process-wide table of slots whose armed paths a
 * signal handler unlinks, and a file lock that tells other runs the file is in use. An
 * OutputCleanup claims a slot when built, arms it in expect before the file exists, takes the lock
 * in watch once it does, and gives up both in release. remove_stale_outputs works from the other
 * end of that lock and deletes a leftover only if it can lock it itself.
 */
#include "domain/jobs/output_files.hpp"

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
#include <mutex>
#include <ctime>
#include <string>
#include <system_error>

namespace kavro::domain::jobs {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutputHead = ".kavro-output\\";
constexpr std::string_view kEarlierOutputHead = ".kavro-output-";
// A file this recent may belong to a run that has made it and not yet locked it.
constexpr std::time_t kStaleAfterSeconds = 60;
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// A slot's path is read by the handler without locks: it is written only while the slot
// is not armed.
enum SlotState : int { kFree = 0, kTaken = 1, kArmed = 2 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<Slot, kMaxGuardedOutputs> g_slots;
std::once_flag g_installed;
std::array<struct sigaction, kEndingSignals.size()> g_previous{};

void on_ending_signal(int sig, siginfo_t* info, void* context) {
  // The handler may interrupt code between a failed call and its look at errno, and unlink can
  // change errno.
  const int saved = errno;
  for (Slot& slot : g_slots) {
    // An armed path may not exist yet, since expect runs before the file is made; unlink then
    // merely fails.
    if (slot.state.load() == kArmed) ::unlink(slot.path);
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] != sig) continue;
    const struct sigaction& before = g_previous[i];
    errno = saved;
    // A handler that was there (the terminal's restore) goes on with the signal itself;
    // else the process ends by it as without us, which the shell sees as such.
    if (before.sa_flags & SA_SIGINFO) {
      if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(sig);
      return;
    }
    ::sigaction(sig, &before, nullptr);
    ::raise(sig);
  }
  // A signal raised above stays blocked while its own handler runs, so it arrives after this
  // return, under the restored action.
  errno = saved;
}

void install_handlers() {
  struct sigaction action {};
  action.sa_sigaction = &on_ending_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kEndingSignals[i], nullptr, &current);
    // A signal the parent set to be ignored stays ignored (nohup, a shell's background job).
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) {
      g_previous[i] = current;
      continue;
    }
    ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
  }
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
  // A bare file name has an empty parent path, which the iterator could not open.
  const fs::path at = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  fs::directory_iterator it(at, ec);
  const std::time_t now = std::time(nullptr);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!is_output_temporary_name(it->path().filename().native())) continue;
    // O_NOFOLLOW turns away a symbolic link of that name, and O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    // The age covers a run that has not locked its file yet, the lock one that is still writing: a
    // file changed 59 seconds ago stays, one changed 60 seconds ago goes if its lock is free.
    const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime >= kStaleAfterSeconds &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

OutputCleanup::OutputCleanup() {
  std::call_once(g_installed, install_handlers);
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kTaken)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
}

OutputCleanup::~OutputCleanup() {
  release();
  // Freed last, or release could store kTaken into a slot that another object had claimed
  // meanwhile.
  if (slot_ >= 0) g_slots[static_cast<std::size_t>(slot_)].state.store(kFree);
}

void OutputCleanup::expect(const fs::path* temporary) {
  if (slot_ < 0) return;
  Slot& slot = g_slots[static_cast<std::size_t>(slot_)];
  // Disarmed before the path is touched and armed once it is whole, so the handler never reads
  // half a path.
  slot.state.store(kTaken);
  if (!temporary) return;
  const std::string& native = temporary->native();
  // A path that doesn't fit with its closing zero leaves the slot unarmed.
  if (native.size() >= sizeof slot.path) return;
  std::memcpy(slot.path, native.c_str(), native.size() + 1);
  slot.state.store(kArmed);
}

void OutputCleanup::watch(const fs::path& temporary) {
  // The flag is never reset, so one object watches one file in its life, even after release.
  if (watching_) return;
  watching_ = true;
  // Normally expected already; disarming to re-point would leave a moment unguarded.
  if (slot_ >= 0 && g_slots[static_cast<std::size_t>(slot_)].state.load() != kArmed) expect(&temporary);
  // The lock lives as long as this descriptor, which therefore stays open until release closes it.
  lock_fd_ = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
}

void OutputCleanup::release() {
  if (slot_ >= 0) g_slots[static_cast<std::size_t>(slot_)].state.store(kTaken);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::optional<FileSeen> file_seen(const fs::path& path) {
  struct stat info {};
  // Any failure of stat gives none, not only a missing file.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileSeen{.device = static_cast<std::uint64_t>(info.st_dev),
                  .inode = static_cast<std::uint64_t>(info.st_ino),
                  .size = static_cast<std::int64_t>(info.st_size),
                  .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace kavro::domain::jobs
