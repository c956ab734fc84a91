#pragma once
// The name a job's output is saved under: the one the answer suggests, kept to a plain
// file name inside the folder the user chose, and a free variant when it is taken.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::domain::jobs {

// The file name of a Content-Disposition value: the UTF-8 "filename*" form first, else
// the plain "filename" one (which may be empty). Nothing when there is neither.
std::optional<std::string> content_disposition_filename(std::optional<std::string_view> header);

// The value of the first ";"-separated piece that begins with exactly "filename=", with
// its surrounding quotes (" and ') removed. Nothing for a value holding other than
// visible ASCII and tabs, or without such a piece: "FILENAME=" and the extended
// "filename*=" form do not count here.
std::optional<std::string> disposition_filename(std::string_view value);

// The last component of a relative path ("/" and "\" separate, "." pieces ignored);
// nothing when it is "..", there is none, or it holds a control character. So a name
// can never climb out of the folder the output goes to.
std::optional<std::string> final_component(std::string_view path);

// The suggested name as a plain file name: its last "/" or "\" separated piece. Empty
// names, "." and "..", and names holding a control character give nothing, so the
// output can never land outside the chosen folder or under a name the terminal mangles.
std::optional<std::string> plain_file_name(std::string_view suggested);

// The path itself when nothing is there; else "{stem} ({n}).{ext}" or "{stem} ({n})" for
// the first n = 1, 2, … at which nothing is.
std::filesystem::path free_output_path(const std::filesystem::path& path);

// The candidate of `path` with counter n (n >= 1), as free_output_path builds it.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned n);

}  // namespace kavro::domain::jobs
