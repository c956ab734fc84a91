/*
 * Keeps one log file for the whole process, held in a Sink behind a mutex, with the recorded level
 * in an atomic beside it. Installing opens and checks the new file completely before swapping it
 * in and raising the level. Writing tests the level without the lock, formats the line, then masks
 * secrets and writes it under the lock. Uninstalling can overtake a writer that has already passed
 * the level test; that writer then finds no descriptor and drops its record.
 */
#include "common/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/os.hpp"
#include "platform/tui/io_error.hpp"

namespace kavro::common::log {
namespace {

std::atomic<std::uint8_t> g_max_level{0};
std::atomic<std::uint64_t> g_next_thread{1};

struct Sink {
  std::mutex mutex;
  int fd = -1;
  std::vector<std::string> secrets;
};

Sink& sink() {
  static Sink* s = new Sink();  // outlives every thread that may still log at exit
  return *s;
}

// Each thread draws its number on its first call and keeps it, so numbers follow the order in
// which threads first log.
std::uint64_t thread_number() {
  thread_local std::uint64_t number = g_next_thread.fetch_add(1);
  return number;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string io_text(int err) { return platform::tui::to_string(platform::tui::io_error_from_errno(err)); }

void mask(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    std::size_t at = 0;
    // Needs non-empty secrets: an empty one would match at every position and the loop would not
    // end. The minimum length in add_secret ensures this.
    while ((at = text.find(secret, at)) != std::string::npos) {
      text.replace(at, secret.size(), "***");
      // Steps over the stars just written, so they are not searched again.
      at += 3;
    }
  }
}

}  // namespace

std::uint8_t max_level() { return g_max_level.load(std::memory_order_relaxed); }

bool enabled(Level level, std::string_view) { return max_level() >= static_cast<std::uint8_t>(level); }

std::expected<void, std::string> install_file_logger(const std::filesystem::path& path) {
  (void)thread_number();
  // Never follow a link and never block on a FIFO someone left in our place.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_text(errno));
  // The argument is built before the body runs, so the error text is taken from errno before close
  // can change it.
  auto fail = [fd](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  struct stat st {};
  // Examines the open descriptor rather than the path, so the file checked is the one that will be
  // written.
  if (::fstat(fd, &st) != 0) return fail(io_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("log file is not a regular file");
  if (st.st_uid != ::geteuid()) return fail("log file is not owned by the current user");
  // The mode given to open applies only to a file it creates; an existing one may be wider.
  if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(io_text(errno));
  // Emptied only now, not with O_TRUNC at opening, so that a refused file keeps its content.
  if (::ftruncate(fd, 0) != 0) return fail(io_text(errno));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_APPEND);

  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // A former logger stays in use until this point, so a failed install leaves it working.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  g_max_level.store(static_cast<std::uint8_t>(Level::Debug));
  return {};
}

void uninstall() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  g_max_level.store(0);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.secrets.clear();
}

void add_secret(std::string_view secret) {
  if (secret.size() < 4) return;
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  for (const auto& known : s.secrets) {
    if (known == secret) return;
  }
  s.secrets.emplace_back(secret);
  // Longer secrets first, so that one containing another is masked whole.
  std::sort(s.secrets.begin(), s.secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string format_record(Level level, std::uint64_t thread, std::string_view target, std::string_view message,
                          std::int64_t utc_seconds_of_day) {
  // The double remainder accepts a full Unix time as well as negative values: -1 becomes 86399,
  // shown as 23:59:59.
  const std::int64_t t = ((utc_seconds_of_day % 86400) + 86400) % 86400;
  std::string line = fmt::format("{:02}:{:02}:{:02} [{}] ", t / 3600, t / 60 % 60, t % 60, level_name(level));
  if (level == Level::Debug) fmt::format_to(std::back_inserter(line), "({}) {}: ", thread, target);
  line.append(message);
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (max_level() < static_cast<std::uint8_t>(level)) return;
  const std::uint64_t thread = thread_number();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::string line = format_record(level, thread, target, message, now);
  // A record is one line: a line break inside the message would let it pass
  // for records of its own.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Added after the loop above, which would otherwise turn it into a blank.
  line.push_back('\n');
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd < 0) return;
  // Works on the finished line, so a secret in the target is masked too.
  mask(line, s.secrets);
  // A log that cannot be written must not disturb the program.
  (void)platform::os::write_all(s.fd, line);
}

}  // namespace kavro::common::log
