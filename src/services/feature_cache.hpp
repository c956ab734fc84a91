#pragma once
// The last feature-flag set learned for an account, kept for 300 seconds in the memory
// of the running process and in a private file beside the completion caches, so that
// later processes (every completion is one) find it without a request.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/config/profile.hpp"
#include "services/features.hpp"

namespace kavro::services::feature_cache {

inline constexpr std::uint64_t kFreshSeconds = 300;
inline constexpr std::size_t kMaxRecordBytes = 65536;

struct FeatureCacheHandle {
  std::string digest;                          // 64 lower-case hexadecimal digits
  std::optional<std::filesystem::path> path;   // absent when there is no cache base

  bool operator==(const FeatureCacheHandle&) const = default;
};

// "platform trust store", or "platform trust store plus {path} (from {source})".
std::string trust_label(const config::CaBundleSetting& ca);

// XDG_CACHE_HOME when set and not empty, else the home directory's ".cache"; nothing
// when neither is known. The completion caches live under it in "kavro/completion-v1".
std::optional<std::filesystem::path> cache_base_dir();

// The account's handle: a digest over the API root (trailing slashes removed), the
// token (empty when there is none) and the trust label, and the cache file's path.
FeatureCacheHandle record_path(std::string_view api_root, std::string_view token, const config::CaBundleSetting& ca);
FeatureCacheHandle handle_for_profile(const config::Profile& profile);

// Records the account's flags (absent: the service's answer carried none). Every
// failure is silent; the memory entry stays even when the file cannot be written.
void store(const FeatureCacheHandle& handle, const std::optional<features::FlagSet>& flags);
// The same at a given time (seconds since 1970), for tests.
void store_at(const FeatureCacheHandle& handle, const std::optional<features::FlagSet>& flags, std::uint64_t now);

// The flags of a store in the last 300 seconds, from memory, else from the file;
// nothing when there is none, when it is stale or from the future, or when the stored
// record has no flag set.
std::optional<features::FlagSet> load(const FeatureCacheHandle& handle);
std::optional<features::FlagSet> load_at(const FeatureCacheHandle& handle, std::uint64_t now);

// Seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_now();

// Forgets the memory entries of this process (tests).
void clear_memory();

}  // namespace kavro::services::feature_cache
