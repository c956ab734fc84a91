#pragma once
// The command line's colours: the shared palette (common/palette), on or off by where
// the output goes.
#include <string>
#include <string_view>

#include "common/palette.hpp"

namespace kavro::cli::output {

using common::kColourPalette;
using common::kPlainPalette;
using common::paint;
using common::Palette;

// Colours are on with --color (`force`), with TERM exactly "ANSI", or when standard output
// and standard error are both terminals. Decided anew on every call.
Palette palette(bool force);

// The same decision from its inputs; `term` is null when TERM is unset or unreadable.
Palette palette_for(bool force, const char* term, bool stdout_is_terminal, bool stderr_is_terminal);

}  // namespace kavro::cli::output
