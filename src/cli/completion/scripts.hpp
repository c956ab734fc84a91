#pragma once
// The completion script of each shell, printed unchanged by "kavro completion SHELL" and
// written into start-up files by the installer.
#include <string_view>

#include "cli/completion/protocol.hpp"

namespace kavro::cli::completion {

// Empty for no shell.
std::string_view completion_script(CompletionShell shell);

}  // namespace kavro::cli::completion
