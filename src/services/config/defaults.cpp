/*
 * Builds the API root with and without its final slash, and the starter configuration, all from
 * kServiceEndpoint so that they cannot drift apart.
 */
#include "services/config/defaults.hpp"

#include <fmt/format.h>

namespace kavro::services::config {

std::string default_api_root() { return fmt::format("{}/v1/", kServiceEndpoint); }

std::string default_config_api_root() { return fmt::format("{}/v1", kServiceEndpoint); }

std::string default_config_text() {
  return fmt::format("[general]\nprofile = default\napi_root = {}\n\n[profile:default]\ntoken = {}\n\n",
                     default_config_api_root(), kPlaceholderToken);
}

}  // namespace kavro::services::config
