#pragma once
// Option names offered for a word that begins with "-": every spelling the parser knows
// plus the start-up options, kept only where they make sense after the words already
// typed (the command shape), each with its one-line help.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/context.hpp"
#include "cli/completion/record.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion {

// The description of an offered name outside the kind-specific templates; "kavro option"
// for a name without one.
std::string_view option_help(std::string_view name);

// The description of `name` when the shape offers it for `typed`; nothing when not.
std::optional<std::string> offered_option(std::string_view name, const CommandShape& shape,
                                          std::optional<services::resource_catalog::Kind> kind, std::string_view typed);

// The option candidates of the general context, in byte order of their names, followed by
// the "completion" command while nothing has been chosen yet.
std::vector<Candidate> option_candidates(const CompletionContext& context);

}  // namespace kavro::cli::completion
