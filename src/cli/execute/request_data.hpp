#pragma once
// The data of a raw request or a GraphQL document given on the command line: inline text,
// or "@file" (with "@~" for the user's home folder), and the content type it is sent with.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::cli::execute {

struct RequestData {
  std::string bytes;
  std::optional<std::filesystem::path> path;  // the file the bytes came from

  friend bool operator==(const RequestData&, const RequestData&) = default;
};

// The value itself unless it begins with "@"; else the whole file the rest names. Fails with
// "The supplied input file \"{}\" does not exist." or "Could not read \"{}\": {}".
std::expected<RequestData, std::string> data_file_path(std::string_view value);

// The same with the home folder given (nothing when it cannot be found).
std::expected<RequestData, std::string> data_file_path(std::string_view value,
                                                       const std::optional<std::filesystem::path>& home);

// The file an "@" value names, without reading it; nothing for plain data.
std::optional<std::filesystem::path> data_path(std::string_view value,
                                               const std::optional<std::filesystem::path>& home);

// HOME when set and not empty, else the account's home directory.
std::optional<std::filesystem::path> user_profile_folder();

// A non-empty explicit type; else the media type registered for the file name's extension;
// else "text/plain".
std::string content_type_for(const std::optional<std::string>& explicit_type,
                             const std::optional<std::filesystem::path>& path);

// The extension of the path's last component: the text after its last ".", unless that
// "." is the component's first character. Nothing for "..", a trailing "." gives "".
std::optional<std::string> file_extension(const std::filesystem::path& path);

}  // namespace kavro::cli::execute
