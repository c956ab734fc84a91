/*
 * Chooses between the colour and the plain palette; palette() gathers the terminal state and TERM,
 * and palette_for() decides from those values alone.
 */
#include "cli/palette.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/os.hpp"

namespace kavro::cli::output {

Palette palette_for(bool force, const char* term, bool stdout_is_terminal, bool stderr_is_terminal) {
  if (force) return kColourPalette;
  // The match is exact, case included: "ansi" or "xterm" falls through to the terminal test.
  if (term != nullptr && std::string_view(term) == "ANSI") return kColourPalette;
  if (stdout_is_terminal && stderr_is_terminal) return kColourPalette;
  return kPlainPalette;
}

Palette palette(bool force) {
  const bool out = platform::os::is_terminal_fd(STDOUT_FILENO);
  // Standard error only matters when standard output is a terminal.
  const bool err = out && platform::os::is_terminal_fd(STDERR_FILENO);
  return palette_for(force, std::getenv("TERM"), out, err);
}

}  // namespace kavro::cli::output
