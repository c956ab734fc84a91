#pragma once
// The well-known paths of the service's API and the property paths of each resource kind,
// offered one directory level at a time when no directory listing is at hand.
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/record.hpp"

namespace kavro::cli::completion {

// Empty for a context that is neither an API path nor a resource path. The same directory
// may come out several times; the finishing step keeps one.
std::vector<Candidate> api_path_catalogue(const CompletionContext& context);

}  // namespace kavro::cli::completion
