#pragma once
// HTTP-dates (RFC 9110 section 5.6.7): the IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT" and
// the two obsolete forms a recipient must still read, RFC 850's
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994".
#include <chrono>
#include <optional>
#include <string_view>

namespace kavro::platform::timefmt {

// `now` places RFC 850's two-digit year: one that would lie more than 50 years ahead is
// read as the latest past year with those digits.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text, std::chrono::sys_seconds now);

}  // namespace kavro::platform::timefmt
