#pragma once
#include <string>
#include <string_view>

namespace kavro::cli::execute {

// The identifier of an SSH key in the service's paths: ASCII lower case; blanks, "." and
// "@" become "-"; everything but "-", "_", digits and a-z dropped; runs of "-" collapsed;
// no "-" at either end. "Dev Box.Main" gives "dev-box-main".
std::string slug(std::string_view text);

}  // namespace kavro::cli::execute
