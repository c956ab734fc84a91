#pragma once
// Completion of paths on the service: the word's directory is listed (an HTTP GET below
// the API root) and its entries offered as single segments behind the typed prefix. The
// listing is cached under "api-tree:{directory}" with the refresh policy of every other
// networked key; the cache always holds bare segments, so one file serves every word in
// the same directory.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/completion/context.hpp"
#include "cli/completion/record.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::completion::tree {

inline constexpr std::size_t kMaxListingBytes = 16u << 20;
inline constexpr std::size_t kMaxEntries = 10000;

struct TreeRequest {
  std::string directory;  // below the API root, no "/" at either end
  std::string prefix;     // the word up to and including its last "/"
  friend bool operator==(const TreeRequest&, const TreeRequest&) = default;
};

// Nothing when the slot is no path slot, or a resource path slot lacks kind or name.
std::optional<TreeRequest> split_tree_word(const CompletionContext& context);

// One entry of a directory listing relative to `base`, or nothing.
std::optional<Candidate> entry_candidate(const nlohmann::ordered_json& entry, std::string_view base);

services::client::ApiTask<std::vector<Candidate>> list_api_directory(const services::client::ApiClient& client, std::string directory);

// Inside a worker: the cached or freshly listed entries with the typed prefix; the
// built-in path candidates when no list can be had.
platform::runtime::Task<std::vector<Candidate>> load_api_tree_candidates(CompletionContext context);

}  // namespace kavro::cli::completion::tree
