#pragma once
// --fs: the render parameters of a visual resource sized to the terminal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/argv.hpp"

namespace kavro::cli::execute {

struct TerminalSize {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};

// The size of the terminal on standard output, standard error or standard input, else of
// the controlling terminal; the system's text when none can be read.
std::expected<TerminalSize, std::string> read_terminal_size();

// With --fs set: "cols={},rows={}" (rows less `prompt_lines`, at least 1) is added to
// --qpr after a "," when --qpr holds text, and --fs is cleared. "OSError: {}" when the
// terminal size cannot be read. Without --fs nothing happens.
std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines);

// The same with the size already read (or its failure text).
std::optional<std::string> fit_terminal_query(argv::RawCliArgs& args, std::int64_t prompt_lines,
                                              const std::expected<TerminalSize, std::string>& size);

}  // namespace kavro::cli::execute
