#pragma once
// What a view's construction receives from the launch, and the shape of the
// factory function every view exports (its class stays in its own .cpp; its row
// in view_contract/view_descriptors.hpp names the factory for the shell).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "view_contract/app_view.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/hosting.hpp"
#include "view_contract/launch_request.hpp"
#include "services/config/startup_args.hpp"
#include "view_contract/bindings.hpp"

namespace kavro::view_contract {

// Everything is borrowed for the call: a factory copies what it keeps (the
// connection's copies share its flag set and live-events manager; the binding
// table is copied with bindings::copy_for_view). Background tasks are
// spawned on the runtime of the calling thread (platform::runtime::current()).
struct ViewContext {
  ViewKind kind;
  const services::client::Connection& connection;
  std::string_view username;
  const bindings::BindingTable& bindings;
  // The explorer's share of the start-up settings and the current profile.
  const services::config::StartupArgs& startup;
  const std::optional<std::string>& profile_name;
  // The request that opens the window (the assistant reads its `context`);
  // apply_launch is called with it right after construction.
  const LaunchRequest& request;
  // How a container view builds the views it hosts; empty where the caller hosts nothing.
  HostedViewFactory hosted = {};
};

// A view's constructor as the shell calls it; an empty result is a view that
// could not be built.
using ViewFactory = std::function<std::unique_ptr<AppView>(const ViewContext&)>;

}  // namespace kavro::view_contract
