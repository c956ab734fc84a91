#pragma once
// The checkout the tests read their fixtures and the service double from: the one the
// environment names (ctest sets KAVRO_SOURCE_DIR), else the one this build was
// configured from, never a guess.
#include <cstdlib>
#include <filesystem>

#include "kavro_source_dir.hpp"

namespace kavro::test {

inline std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("KAVRO_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return KAVRO_BUILT_SOURCE_DIR;
}

}  // namespace kavro::test
