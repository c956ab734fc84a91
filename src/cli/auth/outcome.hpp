#pragma once
// What a set-up command ends with: the outcome every command of the command line ends
// with, which the executor prints when it is a failure.
#include "cli/execute/answer.hpp"

namespace kavro::cli::auth {

using SetupOutcome = execute::Outcome;

}  // namespace kavro::cli::auth
