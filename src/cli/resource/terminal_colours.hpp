#pragma once
// A rendering meant for a terminal (`-x`) as the service sends it, with colour kept and
// every other command taken out: colour is what the rendering is for, while a window
// title, the clipboard, a cleared screen or a moved cursor would act on the user's
// terminal.
#include <string>
#include <string_view>

namespace kavro::cli::resource {

// Keeps SGR sequences (ESC "[", parameters of digits, ";" and ":", then "m"), line feeds,
// tabs, and every other byte that is no control. Drops every other escape sequence whole
// (other CSI, OSC to BEL or ST, DCS/SOS/PM/APC strings to ST, ESC with intermediates,
// two-byte ESC sequences; one cut off by the end), the other C0 controls (carriage
// returns and backspaces too), DEL, the C1 controls (U+0080..U+009F) and the
// bidirectional embeddings, overrides and isolates, as terminal_safe does.
std::string keep_colour_only(std::string_view text);

}  // namespace kavro::cli::resource
