#pragma once
// Text written for a terminal, with SGR colour and attribute sequences, as styled lines:
// what a service renders for a terminal is shown inside a pane instead.
#include <expected>
#include <string>
#include <string_view>

#include "platform/tui/text.hpp"

namespace kavro::platform::tui {

// One line per line of the text ("\r\n" and "\n" end lines; a lone "\r" is dropped).
// SGR sequences set the style of the text after them; other control sequences (cursor
// moves, OSC titles) are dropped, as are other control characters except tabs, which
// become blanks up to the next multiple of 8. Fails on text that is not UTF-8.
std::expected<Text, std::string> text_from_ansi(std::string_view text);

// The text with every escape sequence and control character (but line feeds and tabs)
// removed; never fails. Invalid UTF-8 bytes become U+FFFD.
std::string strip_ansi_text(std::string_view text);

// text_from_ansi, or where that fails the lines of strip_ansi_text: a service's terminal
// rendering is always shown, in colour where it can be.
Text text_from_ansi_or_plain(std::string_view text);

}  // namespace kavro::platform::tui
