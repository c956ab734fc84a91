#pragma once
// Text that came from the service or from a browser, made safe to print.
#include <string>
#include <string_view>

namespace kavro::cli::auth {

// `text` without control characters (C0 but tab and line feed, DEL, C1), so that a
// peer cannot move the cursor, recolour or retitle the user's terminal. Invalid UTF-8
// becomes U+FFFD.
std::string terminal_safe(std::string_view text);

// The same, line feeds included: for values printed inside one line.
std::string terminal_safe_line(std::string_view text);

}  // namespace kavro::cli::auth
