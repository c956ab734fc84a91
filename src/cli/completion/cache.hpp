#pragma once
// Upkeep of the shell-completion caches after commands that change data on the service.
// The caches themselves are not kept yet, so these calls have nothing to mark stale;
// the executor already calls them where a change can happen.
#include "cli/argv.hpp"
#include "cli/config/profile.hpp"

namespace kavro::cli::completion::cache {

// Makes every cached candidate of the profile's account stale.
void advance_generation(const config::Profile& profile);

// Marks stale only what a finished write affects: the written kind's listing and its tree.
void invalidate_after_write(const argv::RawCliArgs& args, const config::Profile& profile);

}  // namespace kavro::cli::completion::cache
