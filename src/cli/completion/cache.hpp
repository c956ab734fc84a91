#pragma once
// The shell-completion candidate caches: one private file per account and cache key in
// "<cache base>/kavro/completion-v1", the account's generation counter that makes all its
// files stale at once, the guard every writer of an account serialises on, and the
// failed-lookup record that keeps a failing service from being asked again at once.
//
// Readers take no lock: every file is replaced whole by a rename, so a reader sees the
// old content or the new, never a torn one. Writers store a list only when the counter
// still holds the value they read before fetching it, so a list fetched before a change
// of resources is never stored as current. Nothing here reports an error to the user:
// an unusable cache makes completion slower, never wrong.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv.hpp"
#include "cli/completion/record.hpp"
#include "common/private_files.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::completion::cache {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFreshSeconds = 20;       // an age up to this is fresh
inline constexpr std::uint64_t kUsableSeconds = 604800;  // an age up to this still serves as stale
inline constexpr std::uint64_t kFutureSlackSeconds = 300;
inline constexpr std::uint64_t kStaleAgeSeconds = 21;    // what an older generation reads as at least
inline constexpr std::uint64_t kRecentFailureSeconds = 5;
inline constexpr std::size_t kMaxRecordBytes = 16u << 20;
inline constexpr std::size_t kMaxGenerationBytes = 64;
inline constexpr std::size_t kMaxFailureBytes = 1024;

// The three scope values that take part in a key's file name; an empty value counts as
// absent.
struct KeyScope {
  std::optional<std::string> user;   // -u
  std::optional<std::string> org;    // -O
  std::optional<std::string> group;  // -G
};

// Seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_now();

// "<cache base>/kavro/completion-v1", looked up on every call; nothing without a base.
std::optional<fs::path> cache_root();

// 32 lower-case hexadecimal digits naming the account: API root, trust label,
// configuration file, profile name, user name and a digest of the token. The token
// itself never reaches a file name.
std::string account_id(const services::config::Profile& profile);

// The cache file of `key` for this account and scope, or nothing without a cache base.
// Touches no file.
std::optional<fs::path> path_for_key(std::string_view key, const KeyScope& scope, const services::config::Profile& profile);

// "resource-{plural}-{user or me}-{org}-{group}".
std::string resource_key(std::string_view plural, const KeyScope& scope);

// Makes sure the directories above a cache file exist and are the owner's alone.
std::expected<void, std::string> check_path(const fs::path& file);

// The whole content of a regular file of at most `limit` bytes (never through a link).
std::optional<std::string> read_limited(const fs::path& path, std::size_t limit);

// `path` with its last extension replaced: sibling(".../A-K.json", "retry.json").
fs::path sibling(const fs::path& path, std::string_view extension);

// The generation counter that governs a file (".generation-A" for "A-K.json").
fs::path generation_path(const fs::path& file);
// The account's counter, or nothing without a cache base.
std::optional<fs::path> account_generation_path(const services::config::Profile& profile);

// The value of the counter governing `file`; 0 when it is missing or unreadable.
std::uint64_t read_generation(const fs::path& file);
// Writes the counter text (16 digits and a line feed) by the private replace.
bool write_generation(const fs::path& counter, std::uint64_t value);
// A random value that is neither 0 nor `current`.
std::uint64_t next_generation(std::uint64_t current);

// The record of a cache file judged against its counter (an older generation reads as at
// least 21 seconds old), cut to kMaxCandidates; nothing for a missing, torn, foreign,
// future-dated or other-version file.
std::optional<CacheRecord> read_record(const fs::path& path, std::uint64_t now = unix_now());

// What a lookup wants of a record's candidates.
using KeepCandidate = std::function<bool(const CandidateView&)>;

// read_record for one lookup: the same judgement of the record, with only the candidates
// `keep` accepts, their order left to the caller's sort. Taken from the index beside the
// record when that index was made from this very file, which spares parsing the record
// and copying the candidates left out; otherwise from the record itself.
std::optional<CacheRecord> read_record_selecting(const fs::path& path, std::uint64_t now, const KeepCandidate& keep);

// read_record_selecting without copies: the kept candidates (all for an empty `keep`)
// viewed in the mapped index, or in the record parsed for want of one.
struct ViewedRecord {
  std::uint8_t version = 0;
  std::uint64_t generation = 0;
  std::uint64_t written_at = 0;
  CandidateViews candidates;
};
// `held`, when given, is ASCII lower-case text that the value or description of every
// candidate `keep` accepts holds (ASCII case set aside): an index passes over the
// candidates without it unasked. `in_batches`: with no `keep`, an index hands its
// candidates over as batches (CandidateViews::batches) rather than as one list.
std::optional<ViewedRecord> read_record_viewing(const fs::path& path, std::uint64_t now, const KeepCandidate& keep,
                                                std::string_view held = {}, bool in_batches = false);

// The lookup index beside a record ("A-K.index" for "A-K.json").
fs::path index_path(const fs::path& record);

// Age of a record as read_record gives it: 0 when written_at lies ahead.
std::uint64_t record_age(const CacheRecord& record, std::uint64_t now);
std::uint64_t record_age(const ViewedRecord& record, std::uint64_t now);

// Runs `step` while holding the guard of the counter that governs `target`; false when
// the guard cannot be had (the step did not run). The wait for another writer is
// bounded: a writer stopped while holding the guard must not hang every command.
bool with_generation_guard(const fs::path& target, const std::function<void()>& step);

// The unguarded private replace of a record; true when it was replaced. Its lookup index
// follows it, written the same way; an index that could not be written is simply one a
// reader finds out of date.
bool write_record(const fs::path& path, const std::vector<Candidate>& candidates, std::uint64_t generation,
                  std::uint64_t now = unix_now());

// The guarded, conditional store: written only while the account's counter still reads
// `expected`; a successful write removes the failed-lookup record. Silent.
void store_candidates(const fs::path& path, const std::vector<Candidate>& candidates, std::uint64_t expected);

// The failed-lookup record beside a cache file, written only while the counter still
// reads `expected`. Silent.
void record_failure(const fs::path& path, std::uint64_t expected, std::uint64_t now = unix_now());
// A failure of the file's current generation recorded 0 to 4 seconds before now.
// `path_checked`: the directories above `path` passed check_path in this very lookup (a
// record was just read from there), so they are not walked again.
bool failure_is_recent(const fs::path& path, std::uint64_t now = unix_now(), bool path_checked = false);

// Steps the account's counter: every cache file of the account reads as stale at once.
void advance_generation(const services::config::Profile& profile);

// After a write command: steps the counter and, when the command created (without a user
// scope) or deleted a resource, patches that kind's listing record in the same guarded
// step so that the new resource is offered, or the deleted one no longer is, at once.
void invalidate_after_write(const argv::RawCliArgs& args, const services::config::Profile& profile);

}  // namespace kavro::cli::completion::cache
