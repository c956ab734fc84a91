#pragma once
// The process's live-events and metrics manager, as the service context holds it.
#include "live/manager.hpp"

namespace kavro::cli::client {

using LiveManager = kavro::live::LiveManager;

}  // namespace kavro::cli::client
