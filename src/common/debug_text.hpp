#pragma once
// A string as a debug rendering shows it: backslash, quote and control characters
// escaped ("\n", "\0", "\u{1b}"), everything else as it is. Used wherever a value is
// quoted for a log or a report line.
#include <string>
#include <string_view>

namespace kavro::common {

std::string escape_debug(std::string_view text);
// escape_debug between double quotes.
std::string debug_quoted(std::string_view text);

}  // namespace kavro::common
