#pragma once
// What one command of the command line ends with: the exit code of a command that printed
// what it had to, or the text of a refusal or failure that the executor prints.
#include <expected>
#include <string>

namespace kavro::cli::execute {

using Outcome = std::expected<int, std::string>;

inline Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace kavro::cli::execute
