#pragma once
// Media types by file-name extension, for request bodies read from files.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kavro::platform::mime_types {

// The first media type registered for the extension (without its "."), compared without
// regard to ASCII letter case; nothing for an unknown or empty extension.
std::optional<std::string_view> type_for_extension(std::string_view extension);

// How many extensions the table knows.
std::size_t table_size();

}  // namespace kavro::platform::mime_types
