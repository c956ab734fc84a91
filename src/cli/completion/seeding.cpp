/*
 * Converts fetched rows into candidates and hands them to the cache together with the file and
 * generation noted before the query. A caller takes a PendingWrite first, runs its query, then
 * stores either whole rows or candidates it built one by one; without a PendingWrite the store
 * calls do nothing.
 */
#include "cli/completion/seeding.hpp"

#include "cli/completion/loaders.hpp"

namespace kavro::cli::completion::cache {

std::optional<PendingWrite> pending_write(std::string_view key, const KeyScope& scope, const services::config::Profile& profile) {
  auto path = path_for_key(key, scope, profile);
  if (!path) return std::nullopt;
  return PendingWrite{*path, read_generation(*path)};
}

std::optional<Candidate> user_row_candidate(const nlohmann::ordered_json& row) { return user_candidate(row); }

std::vector<Candidate> users_response_candidates(const nlohmann::ordered_json& response) {
  return users_to_candidates(response);
}

void store_user_candidates(const std::optional<PendingWrite>& pending, const nlohmann::ordered_json& rows) {
  if (!pending) return;
  // Stays empty when the rows are not an array, and the store below still takes place.
  std::vector<Candidate> candidates;
  if (rows.is_array()) {
    for (const auto& row : rows) {
      if (candidates.size() == kMaxCandidates) break;  // a record keeps no more
      if (auto c = user_row_candidate(row)) candidates.push_back(std::move(*c));
    }
  }
  store_candidates(pending->file, candidates, pending->generation);
}

void store_resource_candidates(const std::optional<PendingWrite>& pending, services::resource_catalog::Kind kind,
                               const std::optional<std::string>& listed_for, const nlohmann::ordered_json& rows) {
  if (!pending) return;
  std::vector<Candidate> candidates;
  if (rows.is_array()) {
    for (const auto& row : rows) {
      // Counts candidates rather than rows, so rows that yield none do not use up the limit.
      if (candidates.size() == kMaxCandidates) break;  // a record keeps no more
      if (auto c = resource_row_candidate(row, kind, listed_for, false)) candidates.push_back(std::move(*c));
    }
  }
  store_candidates(pending->file, candidates, pending->generation);
}

std::optional<Candidate> resource_candidate(services::resource_catalog::Kind kind, const std::optional<std::string>& listed_for,
                                            const nlohmann::ordered_json& row) {
  // The arguments match those in store_resource_candidates; keep them equal, or the two routes
  // would give different candidates for one row.
  return resource_row_candidate(row, kind, listed_for, false);
}

void store_candidates(const std::optional<PendingWrite>& pending, const std::vector<Candidate>& candidates) {
  if (!pending) return;
  // Calls the overload that takes a file, not this function again.
  store_candidates(pending->file, candidates, pending->generation);
}

}  // namespace kavro::cli::completion::cache
