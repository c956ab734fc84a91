#pragma once
// The hidden "__complete" entry the completion scripts call on every Tab: a refresh
// hand-off read from standard input, a refresh worker's run, or an ordinary answer from
// the local sources and the caches with the refresh marker after it.
#include <string>
#include <vector>

namespace kavro::cli::completion {

// The process's exit status; a hand-off error is reported on standard error.
int run_complete_entry(const std::vector<std::string>& args);

}  // namespace kavro::cli::completion
