/*
 * Turns listed items into completion candidates and writes them to the cache file found for the
 * listing's scope. A caller makes the key, asks for the slot before its request, and stores after
 * its output. Items go in either whole through seed_completion_cache or one at a time through
 * CompletionSeed; both use the same user for rows without an author.
 */
#include "cli/listing/completion_seed.hpp"

#include <fmt/format.h>

#include "cli/completion/seeding.hpp"
#include "cli/listing.hpp"

namespace kavro::cli::listing {
namespace {

// Only user, organisation and group tell cache keys apart; the other scope options do not enter
// the key.
completion::cache::KeyScope key_scope(const ScopeOptions& scope) { return {scope.for_user, scope.org, scope.group}; }

// Rows without an author belong to the user the listing was made for.
std::optional<std::string> listed_for(const argv::RawCliArgs& options, const services::config::Profile& profile) {
  if (auto user = options.for_user.text()) return std::string(*user);
  return profile.username;
}

}  // namespace

std::string completion_cache_key(std::string_view plural, const ScopeOptions& scope) {
  return completion::cache::resource_key(plural, key_scope(scope));
}

std::optional<CompletionCacheSlot> completion_cache_slot(std::string_view key, const ScopeOptions& scope,
                                                         const services::config::Profile& profile) {
  auto pending = completion::cache::pending_write(key, key_scope(scope), profile);
  // An empty slot is passed on as it is: both ways of storing return at once when they get one.
  if (!pending) return std::nullopt;
  return CompletionCacheSlot{std::move(pending->file), pending->generation};
}

void seed_completion_cache(const std::optional<CompletionCacheSlot>& slot, const argv::RawCliArgs& options,
                           const services::config::Profile& profile, services::resource_catalog::Kind kind, const nlohmann::ordered_json& items) {
  if (!slot) return;
  completion::cache::store_resource_candidates(completion::cache::PendingWrite{slot->file, slot->generation}, kind,
                                               listed_for(options, profile), items);
}

CompletionSeed::CompletionSeed(const argv::RawCliArgs& options, const services::config::Profile& profile,
                               services::resource_catalog::Kind kind)
    : kind_(kind), listed_for_(listed_for(options, profile)) {}

void CompletionSeed::add(const nlohmann::ordered_json& item) {
  // A record keeps the first kMaxCandidates alone: the rest would be made for nothing.
  if (candidates_.size() >= completion::kMaxCandidates) return;
  // An item that yields no candidate takes no place, so the limit counts candidates and not items
  // seen.
  if (auto candidate = completion::cache::resource_candidate(kind_, listed_for_, item)) {
    candidates_.push_back(std::move(*candidate));
  }
}

// Leaves the collected candidates in place; only clear() empties them, for a seed that has to
// start again.
void CompletionSeed::store(const std::optional<CompletionCacheSlot>& slot) const {
  if (!slot) return;
  completion::cache::store_candidates(completion::cache::PendingWrite{slot->file, slot->generation}, candidates_);
}

}  // namespace kavro::cli::listing
