#pragma once
// Candidates from the cache files alone, for the foreground completion: a fresh file is
// served; a stale but usable one is served and a background refresh is requested; a
// missing one gives nothing (the caller answers another way) and asks for a refresh only
// where built-in candidates stand in for it. Never touches the network, never waits for
// a lock. Inside a refresh worker a stale file is never served: the worker replaces it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/cache.hpp"
#include "cli/completion/context.hpp"
#include "cli/completion/record.hpp"

namespace kavro::cli::completion::cache {

// Nothing: no usable cached candidates; an empty list: answer nothing from this source.
std::optional<std::vector<Candidate>> cached_candidates(std::string_view key, const CompletionScope& scope);
std::optional<std::vector<Candidate>> cached_candidates_at(std::string_view key, const CompletionScope& scope,
                                                           std::uint64_t now);
// The same decisions, answering only the candidates `keep` accepts, in no set order: for a
// caller that would drop the others and sort the rest anyway.
std::optional<std::vector<Candidate>> cached_candidates_selecting(std::string_view key, const CompletionScope& scope,
                                                                  std::uint64_t now, const KeepCandidate& keep);

// The built-in candidates followed by the cached ones ("tags", "shares").
std::optional<std::vector<Candidate>> cached_or_static_candidates(std::string_view key,
                                                                  const CompletionContext& context,
                                                                  const std::vector<Candidate>& builtin);

// The cached listing of the directory an API or resource path word lies in, each entry
// behind the typed directory; nothing when no usable listing is on disk (a refresh is
// then requested and the caller falls back to the built-in catalogue).
std::optional<std::vector<Candidate>> api_path_candidates(const CompletionContext& context);

// The cache key a networked context reads, with its built-in candidates; nothing for
// contexts the caches do not serve (API paths have their own lookup).
struct CachedSlot {
  std::string key;
  std::vector<Candidate> builtin;
  bool combined = false;  // built-in candidates first, then the cached ones
};
std::optional<CachedSlot> cached_slot(const CompletionContext& context);

// Asks for the refresh of a key's file (none without a profile or a cache base).
void request_key_refresh(std::string_view key, const CompletionScope& scope);

// The foreground answer of a context from the caches, or nothing.
std::optional<std::vector<Candidate>> cached_context_candidates(const CompletionContext& context);
// The same viewed where the candidates lie, where a plain key's candidates that `keep`
// refuses may be left out (the rest in no set order; an empty `keep` refuses none);
// built-in and API-path answers come whole. `in_batches` as for read_record_viewing.
std::optional<CandidateViews> cached_context_views(const CompletionContext& context, const KeepCandidate& keep,
                                                   std::string_view held = {}, bool in_batches = false);

}  // namespace kavro::cli::completion::cache
