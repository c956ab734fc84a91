#pragma once
// Writing kavro.conf: always either the old or the complete new content, and
// private to the current user.
#include <expected>
#include <filesystem>
#include <string>

#include "services/config/ini.hpp"

namespace kavro::services::config {

// The file text: every named section in order as "[name]\n", its options as
// "key = value\n" (line feeds inside a value become "\n\t"), then an empty line.
// The nameless section is never written. The reader reads it back to the same
// sections, keys and values.
std::string render_config_text(const ConfigFile& file);

// Writes through a private temporary file beside the target and one rename.
// An existing file keeps its comment and blank lines and the options that did
// not change, as they were written (edit_config_lines); only a file that
// cannot be edited so is written whole as render_config_text gives it. A
// symbolic link at `path` is followed (up to 40 links) so the link stays in
// place and its final target is replaced. Creates no directory. The error text
// names `path` as given.
std::expected<void, std::string> write_config_file(const ConfigFile& file, const std::filesystem::path& path);

}  // namespace kavro::services::config
