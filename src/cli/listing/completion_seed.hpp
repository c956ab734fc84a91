#pragma once
// The hand-over from a listing to the shell-completion cache: the cache file of the
// listing's key is looked up before the request (with its generation, so that a listing
// that raced a change does not store stale candidates), and the answer's items are stored
// after a successful output.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/argv.hpp"
#include "cli/completion/record.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::listing {

struct ScopeOptions;

struct CompletionCacheSlot {
  std::filesystem::path file;
  std::uint64_t generation = 0;
};

// "resource-{plural}-{user or me}-{org}-{group}".
std::string completion_cache_key(std::string_view plural, const ScopeOptions& scope);

std::optional<CompletionCacheSlot> completion_cache_slot(std::string_view key, const ScopeOptions& scope,
                                                         const services::config::Profile& profile);

// Stores one candidate per item; does nothing without a slot and never fails the listing.
void seed_completion_cache(const std::optional<CompletionCacheSlot>& slot, const argv::RawCliArgs& options,
                           const services::config::Profile& profile, services::resource_catalog::Kind kind, const nlohmann::ordered_json& items);

// seed_completion_cache for a listing that takes its items apart as they arrive: each
// item's candidate is made before its row takes its texts, and all are stored after the
// output.
class CompletionSeed {
 public:
  CompletionSeed(const argv::RawCliArgs& options, const services::config::Profile& profile, services::resource_catalog::Kind kind);
  void add(const nlohmann::ordered_json& item);
  void clear() { candidates_.clear(); }
  void store(const std::optional<CompletionCacheSlot>& slot) const;

 private:
  services::resource_catalog::Kind kind_;
  std::optional<std::string> listed_for_;
  std::vector<completion::Candidate> candidates_;
};

}  // namespace kavro::cli::listing
