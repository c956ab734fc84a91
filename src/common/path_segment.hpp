#pragma once
// Names typed by a user or sent by the service, made into parts of a request path. A
// name pasted into a URL as text retargets the request: "#" and "?" end the path, "/"
// and dot segments climb out of it, and "%2e%2e" is read back as "..". Each name
// becomes exactly one percent-encoded segment instead, and "." and ".." are refused,
// since a URL reads them, encoded or not, as steps up the path.
#include <expected>
#include <string>
#include <string_view>

namespace kavro::common {

// Every byte a segment may not hold literally is percent-encoded ("/", "?", "#", "%",
// spaces, controls, non-ASCII). Letters, digits and "-._~!$&'()*+,;=:@" stay.
// "." and "..": "Error: \"{}\" cannot be used as a name".
std::expected<std::string, std::string> path_segment(std::string_view name);

// A path inside a resource typed as "a/b/c": each "/"-separated part encoded as one
// segment, the "/" between them kept, empty parts kept empty. A part "." or ".." is
// refused with "Error: \"{}\" cannot be used in a path" and the whole path.
std::expected<std::string, std::string> path_segments(std::string_view path);

}  // namespace kavro::common
