#pragma once
// Starting a program on the real terminal and waiting for it, with extra
// environment variables; the program name is never split into words.
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kavro::shell::external {

// Fails with the start error's text ("No such file or directory (os error 2)").
// Otherwise the program's exit status: its exit code, or 128 plus the signal
// that ended it. Interrupt keys go to the program while it runs, not to this
// process.
std::expected<int, std::string> run_program(std::span<const std::string> argv,
                                             std::span<const std::pair<std::string, std::string>> extra_env = {});

}  // namespace kavro::shell::external
