#pragma once
// The process's live-events and metrics manager, as the service context holds it.
#include "services/live/manager.hpp"

namespace kavro::services::client {

using LiveManager = live::LiveManager;

}  // namespace kavro::services::client
