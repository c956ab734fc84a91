#pragma once
// Full Unicode upper-casing ("ß" gives "SS"), for labels shown in capitals.
#include <string>
#include <string_view>

namespace kavro::platform::text {

// Without language-specific rules. Undecodable bytes are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace kavro::platform::text
