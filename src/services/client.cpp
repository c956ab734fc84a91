/*
 * Builds the version line, adding the Python package's version when the environment supplies one.
 */
#include "services/client.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace kavro::services::client {

std::string version_text() {
  const char* python = std::getenv("KAVRO_PYTHON_VERSION");
  // An empty or non-UTF-8 value counts as unset.
  if (python != nullptr && *python != '\0' && platform::text::is_valid_utf8(python)) {
    return fmt::format("kavro {} (python kavro {})", kVersion, python);
  }
  return fmt::format("kavro {}", kVersion);
}

}  // namespace kavro::services::client
