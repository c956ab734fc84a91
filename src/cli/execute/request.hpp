#pragma once
// What a request of the command line sends: the data of a raw request or a GraphQL
// document, given inline or as "@file" (with "@~" for the user's home folder), the
// content type it goes with, whether a document changes data, and the identifiers that
// names become in the service's paths.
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

// Whether an operation at the top level of the GraphQL document begins with the keyword
// "mutation". Strings, block strings and comments are skipped; names inside selections
// or after a definition's first word do not count.
bool graphql_has_mutation(std::string_view document);

// The identifier of an SSH key in the service's paths: ASCII lower case; blanks, "." and
// "@" become "-"; everything but "-", "_", digits and a-z dropped; runs of "-" collapsed;
// no "-" at either end. "Dev Box.Main" gives "dev-box-main".
std::string slug(std::string_view text);

}  // namespace kavro::cli::execute
