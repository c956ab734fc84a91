#pragma once
// What a set-up command ends with: the exit code of a flow that printed what it had to,
// or the text of a failure for the command executor to print on standard error.
#include <expected>
#include <string>

namespace kavro::cli::auth {

using SetupOutcome = std::expected<int, std::string>;

}  // namespace kavro::cli::auth
