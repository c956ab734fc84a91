#include "cli/listing/completion_seed.hpp"

#include <fmt/format.h>

#include "cli/listing.hpp"

namespace kavro::cli::listing {

std::string completion_cache_key(std::string_view plural, const ScopeOptions& scope) {
  return fmt::format("resource-{}-{}-{}-{}", plural, scope.for_user.value_or("me"), scope.org.value_or(""),
                     scope.group.value_or(""));
}

std::optional<CompletionCacheSlot> completion_cache_slot(std::string_view, const ScopeOptions&,
                                                         const config::Profile&) {
  return std::nullopt;
}

void seed_completion_cache(const std::optional<CompletionCacheSlot>& slot, const argv::RawCliArgs&,
                           const config::Profile&, std::size_t, const nlohmann::ordered_json&) {
  if (!slot) return;
}

}  // namespace kavro::cli::listing
