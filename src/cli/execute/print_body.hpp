#pragma once
// Answer bodies on standard output, as they came, ended with a line feed.
#include <optional>
#include <string>
#include <string_view>

namespace kavro::cli::execute {

enum class EmptyBody { Nothing, EmptyLine };

// The body, then "\n" unless it ends with one; an empty body prints nothing or one empty
// line. A reader that went away ends the output quietly; any other write failure gives the
// system's text.
std::optional<std::string> print_body(std::string_view body, EmptyBody empty, int fd = 1);

}  // namespace kavro::cli::execute
