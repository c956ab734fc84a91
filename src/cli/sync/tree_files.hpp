#pragma once
// Files of a dump folder: a file appears under its final name only once its whole text
// is on disk, and nothing is written through a symbolic link inside the folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kavro::cli::sync {

// Writes `text` to a new file beside `target` and renames it over `target`, so that an
// interrupted write leaves either the old file or the new one, never a part.
std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& target, std::string_view text);

// The first folder between `root` (excluded) and `path` (included) that is a symbolic
// link, when there is one; following it would leave the dump folder.
std::optional<std::filesystem::path> linked_folder_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

}  // namespace kavro::cli::sync
