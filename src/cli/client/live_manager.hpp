#pragma once
// The process's live-events and metrics manager as the service context creates it:
// idle, holding the profile's connection settings and the HTTP client of metric
// history loading (or why that client could not be built). Subscriptions, the event
// connection and the metric store are added by the live-events code; nothing here
// starts a thread.
#include <memory>
#include <string>
#include <variant>

#include "cli/client/http_client.hpp"
#include "cli/config/profile.hpp"

namespace kavro::cli::client {

struct LiveManager {
  std::string api_root;
  std::string token;
  config::CaBundleSetting tls_settings;
  std::variant<std::string, HttpClient> metric_client;  // the client, or the failure text of building it
};

}  // namespace kavro::cli::client
