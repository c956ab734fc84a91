#pragma once
// Owner-only temporary files for the programs the shell hands the terminal
// to: "{prefix}XXXXXX{suffix}" in the system's temporary folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::shell::external {

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// ".{ext}" of the file name's last component when it has an extension (a
// last "." that is not its first character, a component other than "..",
// a non-empty extension); else "".
std::string extension_suffix(std::string_view file_name);

// Creates a new file (mode 0600, never through a link) holding `text`.
std::expected<std::filesystem::path, std::string> create_temp_file(const std::filesystem::path& dir,
                                                                   std::string_view prefix, std::string_view suffix,
                                                                   std::string_view text);

}  // namespace kavro::shell::external
