#pragma once
// The service's public endpoint and the configuration written on first start.
#include <string>
#include <string_view>

namespace kavro::services::config {

// The section that names the default profile.
inline constexpr std::string_view kGeneral = "general";

// The one place that names the hosted service's API endpoint.
inline constexpr std::string_view kServiceEndpoint = "https://api.kavro.io";

// The endpoint with "/v1/": the API root of a profile that names none.
std::string default_api_root();

// The endpoint with "/v1" (no trailing slash), as the default file writes it.
std::string default_config_api_root();

// Stands in for a token in the default file until the user signs in; the service
// never accepts it.
inline constexpr std::string_view kPlaceholderToken = "paste-your-kavro-token-here";

// "[general]" with profile = default and api_root, then "[profile:default]" with
// the placeholder token, in the writer's layout.
std::string default_config_text();

}  // namespace kavro::services::config
