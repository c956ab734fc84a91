#pragma once
// Background refresh of the completion caches: the process-wide pending refresh request,
// the lock files that let at most one worker refresh a cache file and at most two workers
// run per cache root, and the start of a detached worker.
//
// A lock file holds {"owner":"<32 hex>","claimed_at":N} and is live for 30 seconds after
// its claim, so a crashed worker blocks nothing for longer. Claims and releases of one
// lock serialise on its guard (the lock's name with "lock" replaced by "guard"), which is
// only ever tried, never waited for: a completion never waits for another process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::cli::completion {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kLockLiveSeconds = 30;
inline constexpr std::size_t kMaxLockBytes = 4096;

// Names of the variables a worker is started with.
inline constexpr const char* kWorkerVar = "KAVRO_COMPLETION_REFRESH_WORKER";
inline constexpr const char* kLockVar = "KAVRO_COMPLETION_REFRESH_LOCK";
inline constexpr const char* kLockOwnerVar = "KAVRO_COMPLETION_REFRESH_LOCK_OWNER";
inline constexpr const char* kBudgetVar = "KAVRO_COMPLETION_REFRESH_BUDGET_LOCK";
inline constexpr const char* kBudgetOwnerVar = "KAVRO_COMPLETION_REFRESH_BUDGET_OWNER";
inline constexpr const char* kTokenVar = "KAVRO_COMPLETION_REFRESH_TOKEN";
// Which inherited descriptor holds the token of a started worker. The token itself never
// goes into a worker's environment or command line, where other processes could read it.
inline constexpr const char* kTokenFdVar = "KAVRO_COMPLETION_REFRESH_TOKEN_FD";
inline constexpr const char* kDisableVar = "KAVRO_COMPLETION_DISABLE_BACKGROUND";

// Only the exact text "1" makes a worker.
bool is_refresh_worker();
bool background_disabled();

// The pending refresh: the path of one cache file whose content is outdated. One slot per
// process; a new request replaces the old one, an empty path empties the slot.
void request_refresh(const fs::path& record);
std::optional<fs::path> take_refresh_request();
// Fills the slot only when it is empty: a request already pending is never replaced.
void request_refresh_if_empty(const fs::path& record);

struct RefreshLockRecord {
  std::string owner;
  std::uint64_t claimed_at = 0;
};

struct LockClaim {
  fs::path path;
  std::string owner;
};

struct ClaimedPair {
  LockClaim refresh;
  LockClaim slot;
};

fs::path refresh_lock_path(const fs::path& record);  // "A-K.refresh.lock"
fs::path lock_guard_path(const fs::path& lock);      // last extension "lock" -> "guard"

// Live while claimed_at lies less than 30 seconds from now, either way; a file that holds
// no readable record is live for 30 seconds after its last write.
bool lock_is_live(const fs::path& lock, std::uint64_t now);

std::optional<LockClaim> acquire_lock(const fs::path& lock, std::uint64_t now);
// The record's refresh lock, then worker slot 0, else 1; nothing (and the refresh lock
// given back) when no slot is free.
std::optional<ClaimedPair> claim_refresh_locks(const fs::path& record, std::uint64_t now);
// Deletes the lock while it still names `owner`; a lock since claimed by someone else
// after it lapsed is left alone.
void release_lock(const fs::path& lock, std::string_view owner);
// Both values present: release_lock; otherwise nothing.
void release_named_locks(const std::optional<std::string>& path, const std::optional<std::string>& owner);
// The two pairs of the environment, the refresh lock first.
void release_locks_named_by_env();

// The words a worker is started with: `words` without any token option and its value,
// and the token they carried (the last value when there are several).
struct WorkerWords {
  std::vector<std::string> words;
  std::optional<std::string> token;
};
WorkerWords strip_token_options(const std::vector<std::string>& words);

// For a completion without a shell, after its answer is out: takes the pending request
// and, unless background refresh is disabled, claims its locks and starts a detached
// worker "kavro __complete --protocol=1 --format=values -- WORDS" with the lock
// variables; the token goes over a private descriptor. Both locks are given back when
// the start fails. Never waits for the worker.
void spawn_refresh_worker(const std::vector<std::string>& words);

}  // namespace kavro::cli::completion
