#pragma once
// Event patterns ("/u/USER/KIND/NAME/e/ACTION", parts may be "*") offered step by step
// along the path being typed: fixed patterns and per-kind wildcards at any time, a user's
// namespaces once the user is typed, the four actions once a resource's event path is.
// User and resource names come from the caller (the caches or the service).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/completion/record.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion {

std::vector<Candidate> event_candidates(std::string_view typed);
// "/u/USER/L/NAME/e/" when the typed text is a resource's event path, with or without a
// partial action after it.
std::optional<std::string> resource_event_prefix(std::string_view typed);
// The user and the kind's row of "/u/USER/L" or "/u/USER/L/...".
std::optional<std::pair<std::string, services::resource_catalog::Kind>> user_kind_path(std::string_view typed);
// "/u/" followed by a partial user name ("/u/" alone counts, "/u/*" does not).
bool is_partial_user_path(std::string_view typed);

void append_user_namespace_candidates(std::vector<Candidate>& list, std::vector<Candidate> users);
void append_resource_event_candidates(std::vector<Candidate>& list, std::string_view user, services::resource_catalog::Kind kind,
                                      std::vector<Candidate> resources);

}  // namespace kavro::cli::completion
