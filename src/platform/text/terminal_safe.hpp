#pragma once
// Text from the service on its way to a terminal. A name, an id or an error message is
// data, never terminal commands: a service (or whoever wrote the name) must not be able
// to clear the screen, set the window title, switch the character set, reorder a line
// with bidirectional overrides, or shift a table's columns.
//
// What goes: every escape sequence whole (CSI, OSC ended by BEL or ST, DCS/SOS/PM/APC
// strings ended by ST, the sequences of ESC with intermediates, two-byte ESC sequences;
// the C1 introducers U+009B, U+009D, U+0090, U+0098, U+009E, U+009F start the same
// sequences), a sequence cut off by the end of the text, the other C0 and C1 controls
// and DEL, and the bidirectional embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069). A TAB becomes a space (its width depends on the terminal's tab stops);
// ill-formed UTF-8 becomes U+FFFD. Line feeds are dropped too, unless the caller prints
// lines on purpose and keeps them.
//
// JSON output and raw response bodies are the user's data and are written as bytes,
// never through this.
#include <string>
#include <string_view>

namespace kavro::platform::text {

enum class LineFeeds { Drop, Keep };

std::string terminal_safe(std::string_view text, LineFeeds line_feeds = LineFeeds::Drop);
void append_terminal_safe(std::string& out, std::string_view text, LineFeeds line_feeds = LineFeeds::Drop);
// Whether terminal_safe would return the text unchanged.
bool is_terminal_safe(std::string_view text, LineFeeds line_feeds = LineFeeds::Drop);
// Where what starts with the control character at byte `at` ends: an escape sequence
// (ESC or a C1 introducer) with its whole body, as terminal_safe drops it; any other
// control character alone. For code that walks text itself (the toolkit's clusters), so
// that a name drawn cell by cell loses the same bytes as one made safe first.
std::size_t control_end(std::string_view text, std::size_t at);

}  // namespace kavro::platform::text
