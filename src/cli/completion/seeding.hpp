#pragma once
// Listings that have just fetched their rows keep the completion caches warm: the rows
// become the candidates of the listing's cache key. The cache file and its generation are
// taken before the listing's query is sent (a PendingWrite), so that rows fetched before
// a change of resources are never stored as current.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/completion/cache.hpp"
#include "cli/completion/record.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion::cache {

struct PendingWrite {
  std::filesystem::path file;
  std::uint64_t generation = 0;
};

// Before the query: the key's cache file and its current generation; nothing without a
// cache base (then nothing is stored).
std::optional<PendingWrite> pending_write(std::string_view key, const KeyScope& scope, const services::config::Profile& profile);

// User rows: value the trimmed "username", description "{name} · {type or user}".
std::optional<Candidate> user_row_candidate(const nlohmann::ordered_json& row);
// The "users" array of a query answer as user candidates; empty when there is none.
std::vector<Candidate> users_response_candidates(const nlohmann::ordered_json& response);

// After a successful listing: stores the rows (an empty listing stores an empty record).
void store_user_candidates(const std::optional<PendingWrite>& pending, const nlohmann::ordered_json& rows);
// `listed_for`: the user the listing was made for (its user scope, else its author), the
// owner shown for rows that carry none.
void store_resource_candidates(const std::optional<PendingWrite>& pending, services::resource_catalog::Kind kind,
                               const std::optional<std::string>& listed_for, const nlohmann::ordered_json& rows);
// store_resource_candidates in two steps, for a listing that takes its rows apart as they
// arrive: each row's candidate (nothing for a row without an id), then all of them.
std::optional<Candidate> resource_candidate(services::resource_catalog::Kind kind, const std::optional<std::string>& listed_for,
                                            const nlohmann::ordered_json& row);
void store_candidates(const std::optional<PendingWrite>& pending, const std::vector<Candidate>& candidates);

}  // namespace kavro::cli::completion::cache
