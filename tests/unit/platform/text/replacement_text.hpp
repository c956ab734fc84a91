#pragma once
// U+FFFD as UTF-8, spelled out here rather than taken from the code under test.
#include <string>

namespace kavro::platform::text::replacement_text {

inline const std::string kR = "\xEF\xBF\xBD";

}  // namespace kavro::platform::text::replacement_text
