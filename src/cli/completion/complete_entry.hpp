#pragma once
// The hidden "__complete" entry, as far as the caches serve it: a refresh worker runs its
// job; a completion without a shell answers from the cache files and leaves the refresh
// to a detached worker. Requests for a shell's script are not answered here (nothing).
#include <optional>
#include <string>
#include <vector>

namespace kavro::cli::completion {

std::optional<int> run_complete_entry(const std::vector<std::string>& args);

}  // namespace kavro::cli::completion
