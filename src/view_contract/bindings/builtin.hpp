#pragma once
// The shell's built-in key bindings, as an INI text in the format of the
// user's "app:shell.bindings.SCOPE" sections.
#include <string_view>

namespace kavro::view_contract::bindings {

extern const std::string_view kDefaultShellBindings;

}  // namespace kavro::view_contract::bindings
