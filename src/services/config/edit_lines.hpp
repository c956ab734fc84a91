#pragma once
// Rewriting kavro.conf by editing its lines: the user's comments, blank lines
// and the options nobody changed stay as they were written.
#include <optional>
#include <string>
#include <string_view>

#include "services/config/ini.hpp"

namespace kavro::services::config {

// The old file text changed so that it reads back as `wanted`: an option whose
// value changed gets its lines replaced by "key = value", a removed option or
// section loses its lines, a new option goes after the last option of its
// section and a new section at the end. Every other line is kept byte for
// byte. Nothing when the old text cannot be read, or when the edit would not
// read back as `wanted` (sections reordered, a section opened twice): the
// caller then writes the whole file anew.
std::optional<std::string> edit_config_lines(std::string_view old_text, const ConfigFile& wanted);

}  // namespace kavro::services::config
