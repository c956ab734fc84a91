#pragma once
#include <string>
#include <string_view>

namespace kavro::platform::unicode {

bool is_valid_utf8(std::string_view text);

}  // namespace kavro::platform::unicode
