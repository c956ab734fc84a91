#include "cli/completion/cache.hpp"

namespace kavro::cli::completion::cache {

// No completion cache is written yet, so there is nothing to make stale.
void advance_generation(const config::Profile& /*profile*/) {}

void invalidate_after_write(const argv::RawCliArgs& /*args*/, const config::Profile& /*profile*/) {}

}  // namespace kavro::cli::completion::cache
