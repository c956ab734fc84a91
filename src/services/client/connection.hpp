#pragma once
// The connection of the full-screen session: what identifies the service it talks to,
// built once at start-up (or on a profile switch) and handed whole to every view and
// every backend, which build their clients from it.
#include <memory>
#include <string>

#include "services/config/profile.hpp"
#include "services/features.hpp"

namespace kavro::services::live {
class LiveManager;
}

namespace kavro::services::client {

// Copies share the flag set and the live-events manager.
struct Connection {
  std::string api_root;
  std::string token;  // empty when the profile has none
  config::CaBundleSetting ca_bundle;
  features::FeatureFlags feature_flags;  // shared; empty until the first session answer
  std::shared_ptr<live::LiveManager> live;  // shared; its thread starts with the first subscription
};

// Same API root and token, same bundle path (its source aside) and switches.
bool same_connection(const Connection& a, const Connection& b);

}  // namespace kavro::services::client
