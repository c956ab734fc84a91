#pragma once
// Text from the service, the file system or a paste, made safe to lay out in a pane.
// Unlike platform::text::terminal_safe, tabs keep their room (four spaces) and line
// breaks survive as line feeds, so a message keeps its shape; escape sequences and other
// control characters go whole.
#include <string>
#include <string_view>

namespace kavro::common::ui {

// Tabs become four spaces, CR LF and a lone CR a line feed; every escape sequence (CSI,
// the strings ended by BEL or ST, ESC with intermediates, two-character ESC sequences,
// their C1 forms) is removed whole, as is a sequence left open at the end; other control
// characters below U+0020 and U+007F..U+009F are dropped.
std::string sanitize_text(std::string_view text);
// sanitize_text on one line: every line feed becomes a space.
std::string sanitize_line(std::string_view text);
// Whether sanitize_line would give `text` back unchanged (well-formed UTF-8 without a
// control character), so that text already made safe need not be copied again.
bool is_clean_line(std::string_view text);

}  // namespace kavro::common::ui
