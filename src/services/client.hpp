#pragma once
#include <string>

namespace kavro::services::client {

inline constexpr const char* kVersion = "1.0.1";

// "kavro 1.0.1", or "kavro 1.0.1 (python kavro X)" when KAVRO_PYTHON_VERSION is set.
std::string version_text();

}  // namespace kavro::services::client
