#pragma once
// Reading option values: the "DEFAULT" fallback, percent interpolation, booleans.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/config/ini.hpp"

namespace kavro::services::config {

// The only way option values are read. The section's own value, else the value of
// section "DEFAULT" (also when the section does not exist), interpolated. Nothing
// when neither holds the key; the error is an interpolation failure text.
std::expected<std::optional<std::string>, std::string> get_option(const ConfigFile& file,
                                                                   std::optional<std::string_view> section_name,
                                                                   std::string_view key);

// Expands "%%" and "%(name)s" in `text`. `section_name`, `key` and `raw_value`
// describe the option being read (for lookups and messages); `depth` is 0 for the
// value read and one more for each reference followed.
std::expected<std::string, std::string> interpolate(const ConfigFile& file, std::string_view section_name,
                                                    std::string_view key, std::string_view raw_value,
                                                    std::string_view text, std::size_t depth);

// "1", "yes", "true", "on" / "0", "no", "false", "off" after trimming, ASCII
// case-insensitive; otherwise "Not a boolean: {}" with the text as given.
std::expected<bool, std::string> parse_bool(std::string_view text);

}  // namespace kavro::services::config
