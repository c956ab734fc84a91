#pragma once
// The foreground answer of a completion: the context gate, then the one source the
// context needs (built-in tables, local files, the configuration, or the candidate caches,
// which never reach the network here), then the finishing step.
#include <optional>
#include <string>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/protocol.hpp"
#include "cli/completion/record.hpp"

namespace kavro::cli::completion {

// The candidates of the contexts that need neither the caches nor the service; nothing
// for the others.
std::optional<std::vector<Candidate>> local_candidates(const CompletionContext& context);

// The finished answer: the candidates in order (a whole list from an index comes in
// batches), each value to be inserted behind `value_prefix`.
struct FinishedAnswer {
  CandidateViews candidates;
  std::string value_prefix;
  // A cache the answer needs holds nothing usable: the caller asks the service instead.
  bool unavailable = false;
};

// The finished answer. A stale cache file leaves a refresh request in the process's
// pending slot; a missing one makes the answer unavailable.
FinishedAnswer foreground_answer(const CompletionContext& context, CompletionShell shell);
// The same as copies, prefixes in place.
std::vector<Candidate> foreground_candidates(const CompletionContext& context, CompletionShell shell);

}  // namespace kavro::cli::completion
