#pragma once
// The connection of the shell's session, handed (copied) to every view, and
// the session update that replaces it.
#include <memory>
#include <optional>
#include <string>

#include "services/config/profile.hpp"
#include "services/features.hpp"

namespace kavro::services::live {
class LiveManager;
}

namespace kavro::view_contract {

// Copies share the flag set and the live-events manager. The same record as
// the service context of the full-screen start-up.
struct ConnectionSettings {
  std::string api_root;
  std::string token;  // empty when the profile has none
  services::config::CaBundleSetting ca_bundle;
  services::features::FeatureFlags feature_flags;            // shared; empty until the first session answer
  std::shared_ptr<services::live::LiveManager> live;  // shared; passed through to the views' backends
};

// Same API root and token, same bundle path (its source aside) and switches.
bool same_connection(const ConnectionSettings& a, const ConnectionSettings& b);

// A changed account session: what the explorer hands over after a profile
// switch or a sign-in, and what the shell builds from its session check.
struct SessionUpdate {
  std::string username;
  ConnectionSettings connection;
  std::optional<std::string> profile_name;  // absent when empty
};

}  // namespace kavro::view_contract
