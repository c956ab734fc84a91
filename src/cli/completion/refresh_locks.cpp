/*
 * Limits background refreshes with small JSON lock files, each holding a random owner and a claim
 * time: one lock per record and two worker slots per directory. Claims and releases happen under a
 * flock on a guard file beside the lock, tried once and not waited for. Within the process, a
 * wanted refresh is remembered under a mutex until spawn_refresh_worker takes it, claims both
 * locks and hands their paths and owners to a detached worker through its environment.
 */
#include "cli/completion/refresh_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "cli/completion/cache.hpp"
#include "common/private_files.hpp"
#include "platform/crypto.hpp"
#include "platform/detached.hpp"
#include "platform/json/read.hpp"

namespace kavro::cli::completion {
namespace {

namespace pf = common::private_files;
namespace json = platform::json;

struct Pending {
  std::mutex lock;
  std::optional<fs::path> request;
};

Pending& pending() {
  static Pending p;
  return p;
}

// Copies the value, since a later setenv may invalidate the pointer getenv returned.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<RefreshLockRecord, json::Error> read_lock_record(const json::Value& value) {
  auto reader = json::RecordReader::open(value, "RefreshLockRecord", {"owner", "claimed_at"},
                                         json::RecordForm::object_or_array);
  if (!reader) return std::unexpected(reader.error());
  RefreshLockRecord record;
  record.owner = reader->required<std::string>("owner");
  record.claimed_at = reader->required<std::uint64_t>("claimed_at");
  return reader->finish(std::move(record));
}

// Nothing for a lock that can't be read or parsed: lock_is_live then judges by the file's time,
// and release_lock leaves the file in place.
std::optional<RefreshLockRecord> read_lock(const fs::path& lock) {
  auto text = cache::read_limited(lock, kMaxLockBytes);
  if (!text) return std::nullopt;
  auto record = json::read_text(*text, &read_lock_record);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// 32 hex digits, which need no escaping in the lock's JSON. Empty when no random bytes can be had,
// which acquire_lock refuses.
std::string new_owner() {
  auto bytes = platform::crypto::random_bytes(16);
  if (!bytes) return {};
  return platform::crypto::to_hex(*bytes);
}

// The lock's guard, checked, opened and tried once; -1 when another process holds it or
// it cannot be had.
int try_guard(const fs::path& lock) {
  const fs::path guard = lock_guard_path(lock);
  struct stat st {};
  // A missing guard is fine, as the open below creates it; anything but a regular file is refused
  // before it is opened.
  if (::lstat(guard.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || !pf::protect_path(guard, false)) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  const int fd = ::open(guard.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Looked at again because the path may have been created or replaced since the first check.
  // LOCK_NB makes a held guard fail at once, so a completion is not kept waiting.
  if (::lstat(guard.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !pf::protect_path(guard, false) ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The guard file stays on disk. Were it unlinked, one process could hold the old file's lock while
// another locked a new file of the same name.
void drop_guard(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// Takes the shortened spellings too, so that a token given after one of them is also kept out of
// the worker's arguments.
bool is_token_option(std::string_view name) { return name == "--tok" || name == "--toke" || name == "--token"; }

}  // namespace

bool is_refresh_worker() {
  const char* value = std::getenv(kWorkerVar);
  return value != nullptr && std::string_view(value) == "1";
}

// Being set is enough, even to an empty value.
bool background_disabled() { return std::getenv(kDisableVar) != nullptr; }

void request_refresh(const fs::path& record) {
  auto& p = pending();
  std::lock_guard guard(p.lock);
  if (record.empty()) {
    p.request.reset();
  } else {
    p.request = record;
  }
}

void request_refresh_if_empty(const fs::path& record) {
  auto& p = pending();
  std::lock_guard guard(p.lock);
  if (!p.request) p.request = record;
}

// Empties the slot as it reads it, so one request starts at most one worker.
std::optional<fs::path> take_refresh_request() {
  auto& p = pending();
  std::lock_guard guard(p.lock);
  return std::exchange(p.request, std::nullopt);
}

fs::path refresh_lock_path(const fs::path& record) { return cache::sibling(record, "refresh.lock"); }

fs::path lock_guard_path(const fs::path& lock) { return cache::sibling(lock, "guard"); }

bool lock_is_live(const fs::path& lock, std::uint64_t now) {
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!pf::protect_path(lock, false)) return false;
  if (auto record = read_lock(lock)) {
    // Subtracts the smaller from the larger, as unsigned values would wrap: a claim at 105 seen at
    // 100 is 5 seconds away, not a huge number.
    const std::uint64_t distance = record->claimed_at > now ? record->claimed_at - now : now - record->claimed_at;
    return distance < kLockLiveSeconds;
  }
  // Nanoseconds, so that a file written a moment ago counts from its real write time.
  const __int128 written = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  struct timespec clock {};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  // `now` is whole seconds; the file's time is compared with the real clock's fraction too.
  __int128 current = static_cast<__int128>(now) * 1000000000;
  // With now at 100 and the clock at 100.4 s, current becomes 100.4 s; if the clock has already
  // reached 101, it stays at 100 s.
  if (static_cast<std::uint64_t>(clock.tv_sec) == now) current += clock.tv_nsec;
  // A file written after `now` was taken (another process claimed it within this
  // second or the next) is as live as one written before it; only far off is it stale,
  // the same distance rule as a readable claim's time.
  const __int128 distance = written > current ? written - current : current - written;
  return distance < static_cast<__int128>(kLockLiveSeconds) * 1000000000;
}

std::optional<LockClaim> acquire_lock(const fs::path& lock, std::uint64_t now) {
  std::string owner = new_owner();
  if (owner.empty() || pf::parent_dir(lock).empty() || !cache::check_path(lock)) return std::nullopt;
  const int guard = try_guard(lock);
  if (guard < 0) return std::nullopt;
  std::optional<LockClaim> claim;
  // Tested with the guard held, so two processes can't both find the lock stale and both claim it.
  // A stale lock is simply written over.
  if (!lock_is_live(lock, now)) {
    const std::string text = fmt::format("{{\"owner\":\"{}\",\"claimed_at\":{}}}", owner, now);
    if (pf::write_private_file(lock, text, ".tmp")) claim = LockClaim{lock, std::move(owner)};
  }
  drop_guard(guard);
  return claim;
}

std::optional<ClaimedPair> claim_refresh_locks(const fs::path& record, std::uint64_t now) {
  auto refresh = acquire_lock(refresh_lock_path(record), now);
  if (!refresh) return std::nullopt;
  const fs::path dir = record.parent_path();
  // The slots lie in the record's directory and are shared by all records there. If slot 0 is
  // live, slot 1 is tried.
  for (int slot = 0; slot < 2; ++slot) {
    if (auto budget = acquire_lock(dir / fmt::format(".refresh-worker-{}.lock", slot), now)) {
      return ClaimedPair{std::move(*refresh), std::move(*budget)};
    }
  }
  // Without a slot no worker will run, so the record's lock is given back rather than blocking
  // other attempts until it lapses.
  release_lock(refresh->path, refresh->owner);
  return std::nullopt;
}

void release_lock(const fs::path& lock, std::string_view owner) {
  if (pf::parent_dir(lock).empty() || !cache::check_path(lock)) return;
  const int guard = try_guard(lock);
  if (guard < 0) return;
  // The owner is compared under the guard, so a worker that outlived its claim does not delete the
  // lock of whoever claimed it next.
  if (auto record = read_lock(lock); record && record->owner == owner) ::unlink(lock.c_str());
  drop_guard(guard);
}

void release_named_locks(const std::optional<std::string>& path, const std::optional<std::string>& owner) {
  if (!path || !owner) return;
  release_lock(fs::path(*path), *owner);
}

void release_locks_named_by_env() {
  release_named_locks(env_text(kLockVar), env_text(kLockOwnerVar));
  release_named_locks(env_text(kBudgetVar), env_text(kBudgetOwnerVar));
}

// Splits the token from the words, the last one given winning: --token=abc user --tok xyz leaves
// the word user and the token xyz.
WorkerWords strip_token_options(const std::vector<std::string>& words) {
  WorkerWords out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto eq = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, eq);
    if (!name.starts_with("--") || !is_token_option(name)) {
      out.words.push_back(word);
      continue;
    }
    // A following word that begins with a dash is not taken as the value; it stays in line and is
    // examined on its own. A token option without a value is dropped.
    if (eq != std::string::npos) {
      out.token = word.substr(eq + 1);
    } else if (i + 1 < words.size() && !words[i + 1].starts_with("-")) {
      out.token = words[++i];
    }
  }
  return out;
}

void spawn_refresh_worker(const std::vector<std::string>& words) {
  auto request = take_refresh_request();
  if (!request || background_disabled()) return;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return;
  // Claimed after the checks that can return early, so those have nothing to release.
  auto claimed = claim_refresh_locks(*request, cache::unix_now());
  if (!claimed) return;
  WorkerWords kept = strip_token_options(words);
  platform::detached::DetachedSpawn spawn;
  spawn.program = exe.string();
  spawn.args = {"__complete", "--protocol=1", "--format=values", "--"};
  spawn.args.insert(spawn.args.end(), kept.words.begin(), kept.words.end());
  spawn.env = {{kWorkerVar, "1"},
               {kLockVar, claimed->refresh.path.string()},
               {kLockOwnerVar, claimed->refresh.owner},
               {kBudgetVar, claimed->slot.path.string()},
               {kBudgetOwnerVar, claimed->slot.owner}};
  // The token travels through the private descriptor and only its number is put in the
  // environment, since arguments show up in process listings.
  if (kept.token) {
    spawn.env.emplace_back(kTokenFdVar, std::to_string(platform::detached::kPrivateInputFd));
    spawn.private_input = *kept.token;
  }
  // Only a failed start releases here. Once the worker runs, the locks are its own to give back,
  // and releasing them now would let a second one start beside it.
  if (!platform::detached::spawn(spawn)) {
    release_lock(claimed->refresh.path, claimed->refresh.owner);
    release_lock(claimed->slot.path, claimed->slot.owner);
  }
}

}  // namespace kavro::cli::completion
