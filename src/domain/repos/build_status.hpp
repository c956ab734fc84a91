#pragma once
// The build state of a repository image or of a repository, as the service words it in
// image "status" texts. Shared by the repositories view and the command-line listings.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro::domain::repos {

enum class BuildStatus : std::uint8_t { Ready, Building, Failed, Stale, Unbuilt };

// Trimmed and ASCII lower-cased, whole words: "ready"/"success", "building"/"running",
// "failed"/"failure", "stale"/"ready (stale)", "unbuilt"; anything else gives none.
std::optional<BuildStatus> parse_build_status(std::string_view text);

// "ready", "building", "failed", "stale", "unbuilt".
std::string_view status_word(BuildStatus status);

}  // namespace kavro::domain::repos
