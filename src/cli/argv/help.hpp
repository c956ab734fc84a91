#pragma once
// Help and argument-error output: the help page laid out from the catalogue, and the error
// report (message, usage line, hint to --help).
#include <cstddef>
#include <string>

#include "cli/argv/error.hpp"

namespace kavro::cli::argv {

// The help page for a terminal `width` columns wide, with ANSI styles when `styled`.
std::string render_help(std::size_t width, bool styled);

// The error report as printed on standard error.
std::string render_error(const ArgError& error, bool styled);

// "Usage: kavro [OPTIONS]"
std::string usage_line(bool styled);

// Columns the help is laid out for: COLUMNS, else the terminal's width, else 100; never
// more than the catalogue's maximum help width.
std::size_t help_width();

// Whether output to this descriptor should carry ANSI styles (a terminal, NO_COLOR unset,
// TERM not "dumb"; CLICOLOR_FORCE forces them).
bool wants_styles(int fd);

// Prints the help display on standard output or the error on standard error, and returns
// the exit code the run ends with (0 for help, 2 for errors).
int report(const ArgError& error);

}  // namespace kavro::cli::argv
