/*
 * Keeps flag sets in a process-wide map and in JSON files, both addressed by the handle that
 * record_path derives from API root, token and trust label. A store updates the map and then the
 * file; a load asks the map and falls back to the file. The mutex covers only the map, so no file
 * work runs under it. File failures never reach the caller as errors: a load just finds nothing.
 */
#include "services/feature_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/env_snapshot.hpp"
#include "common/private_files.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/os.hpp"

namespace kavro::services::feature_cache {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

// Both strings are part of a record's identity: the label is hashed first and the tag ends the
// file name. Changing either one makes existing files unreachable.
constexpr std::string_view kDigestLabel = "prism-ledger-toggleset-k4";
constexpr std::string_view kFileTag = "f1a6509387154a298fca437f586f244c";

// Absent flags are a remembered answer in their own right, distinct from having no entry at all.
struct Entry {
  std::optional<features::FlagSet> flags;
  std::uint64_t written_at = 0;
};

// The lock guards `entries`, whose keys are full digests; store_at, load_at and clear_memory hold
// it for every access.
struct Memory {
  std::mutex lock;
  std::map<std::string, Entry> entries;
};

Memory& memory() {
  static Memory m;
  return m;
}

// The first test must come first: both numbers are unsigned, so a time in the future would wrap in
// the subtraction. A record written at 1000 is fresh at 1299 and stale at 1300.
bool fresh(std::uint64_t written_at, std::uint64_t now) { return written_at <= now && now - written_at < kFreshSeconds; }

// Absent flags are written as null and an empty set as [], so the two stay distinct in the file.
std::string record_text(const std::optional<features::FlagSet>& flags, std::uint64_t now) {
  std::string out = "{";
  common::private_files::write_record_version(out, 1, true);
  out += fmt::format(",\"written_at\":{},\"flags\":", now);
  if (!flags) {
    out += "null";
  } else {
    out += '[';
    bool first = true;
    for (const auto& flag : *flags) {
      if (!first) out += ',';
      first = false;
      json::append_string(out, flag);
    }
    out += ']';
  }
  out += '}';
  return out;
}

struct Record {
  std::uint8_t version = 0;
  std::uint64_t written_at = 0;
  std::optional<std::vector<std::string>> flags;
};

std::expected<Record, json::Error> read_record(const json::Value& value) {
  auto reader = json::RecordReader::open(value, "Record", {"version", "written_at", "flags"});
  if (!reader) return std::unexpected(reader.error());
  Record record;
  record.version = reader->required<std::uint8_t>("version");
  record.written_at = reader->required<std::uint64_t>("written_at");
  record.flags = reader->optional<std::vector<std::string>>("flags");
  return reader->finish(std::move(record));
}

// The file's bytes when it is a regular file (never through a link) of at most 64 KiB.
std::optional<std::string> read_record_file(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself, which rules out links and special files before the open;
  // O_NOFOLLOW makes the open fail if a link has taken the name since.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto content = platform::os::read_all(fd, kMaxRecordBytes);
  close(fd);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// record_path hashes this text, so rewording it changes the digest of every account and existing
// records are no longer found.
std::string trust_label(const config::CaBundleSetting& ca) {
  if (!ca.path) return "platform trust store";
  std::string_view source;
  switch (ca.source) {
    case config::CaBundleSource::CommandLine: source = "--ca-bundle"; break;
    case config::CaBundleSource::ConfigKey: source = "the config file's `ca_bundle`"; break;
    case config::CaBundleSource::Environment: source = "KAVRO_CA_BUNDLE"; break;
    case config::CaBundleSource::Platform: source = "the platform trust store"; break;
  }
  return fmt::format("platform trust store plus {} (from {})", ca.path->string(), source);
}

std::optional<fs::path> cache_base_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / ".cache";
  if (auto home = common::account_home_dir()) return *home / ".cache";
  return std::nullopt;
}

FeatureCacheHandle record_path(std::string_view api_root, std::string_view token, const config::CaBundleSetting& ca) {
  while (!api_root.empty() && api_root.back() == '/') api_root.remove_suffix(1);
  platform::crypto::Sha256 hash;
  hash.update(kDigestLabel);
  // The zero byte keeps neighbouring fields apart: without it "ab" + "c" and "a" + "bc" would hash
  // alike. The explicit length is needed because a plain "\0" would convert to an empty view.
  hash.update(std::string_view("\0", 1));
  hash.update(api_root);
  hash.update(std::string_view("\0", 1));
  hash.update(token);
  hash.update(std::string_view("\0", 1));
  hash.update(trust_label(ca));
  const auto digest = hash.finish();
  FeatureCacheHandle handle;
  handle.digest = platform::crypto::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (auto base = cache_base_dir()) {
    // The file name carries the first 32 of the 64 digits, while the memory map uses them all.
    handle.path = *base / "kavro" / "completion-v1" / fmt::format("{}-{}.json", handle.digest.substr(0, 32), kFileTag);
  }
  return handle;
}

FeatureCacheHandle handle_for_profile(const config::Profile& profile) {
  return record_path(profile.api_root, profile.token.value_or(""), profile.ca_bundle);
}

void store(const FeatureCacheHandle& handle, const std::optional<features::FlagSet>& flags) {
  store_at(handle, flags, unix_now());
}

void store_at(const FeatureCacheHandle& handle, const std::optional<features::FlagSet>& flags, std::uint64_t now) {
  {
    auto& m = memory();
    std::lock_guard guard(m.lock);
    // Each store also drops the stale entries of all accounts, which keeps the map from growing in
    // a long-running process.
    std::erase_if(m.entries, [now](const auto& item) { return !fresh(item.second.written_at, now); });
    m.entries[handle.digest] = Entry{flags, now};
  }
  if (!handle.path) return;
  const fs::path dir = handle.path->parent_path();
  // Only the cache directory itself is made here; the chain above it belongs to the
  // completion caches, so a store never creates "kavro" under the cache base.
  if (!common::private_files::ensure_private_dir(dir)) return;
  (void)common::private_files::write_private_file(*handle.path, record_text(flags, now), ".tmp");
}

std::optional<features::FlagSet> load(const FeatureCacheHandle& handle) { return load_at(handle, unix_now()); }

std::optional<features::FlagSet> load_at(const FeatureCacheHandle& handle, std::uint64_t now) {
  {
    auto& m = memory();
    std::lock_guard guard(m.lock);
    // A fresh memory entry settles the matter even when its flags are absent; the file is then not
    // consulted.
    if (auto it = m.entries.find(handle.digest); it != m.entries.end() && fresh(it->second.written_at, now)) {
      return it->second.flags;
    }
  }
  if (!handle.path) return std::nullopt;
  auto bytes = read_record_file(*handle.path);
  if (!bytes) return std::nullopt;
  auto record = json::read_text(*bytes, &read_record);
  // An unreadable record, another version, a stale time and null flags all look the same to the
  // caller: nothing known. A hit from the file is not copied into memory, so the next load reads
  // the file again.
  if (!record || record->version != 1 || !fresh(record->written_at, now) || !record->flags) return std::nullopt;
  return features::FlagSet(record->flags->begin(), record->flags->end());
}

// Files stay on disk, so a later load can still find a fresh record there.
void clear_memory() {
  auto& m = memory();
  std::lock_guard guard(m.lock);
  m.entries.clear();
}

}  // namespace kavro::services::feature_cache
