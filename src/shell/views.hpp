#pragma once
// How the shell builds a view for a window: one constructor per view kind,
// each receiving what the launch hands over. The views register themselves in
// builtin_view_factories() (views.cpp); a kind without a constructor cannot
// be opened yet.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/view_contract.hpp"
#include "cli/router.hpp"
#include "shell/bindings.hpp"
#include "shell/launch_request.hpp"

namespace kavro::shell {

// What a view's construction receives. Everything is borrowed for the call:
// a constructor copies what it keeps (the connection's copies share its flag
// set and live-events manager). Background tasks are spawned on the
// runtime of the calling thread (platform::runtime::current()).
struct ViewContext {
  ViewKind kind;
  const apps::view_contract::ConnectionSettings& connection;
  std::string_view username;
  const bindings::BindingTable& bindings;  // copy with bindings::copy_for_view
  // The explorer's share of the start-up settings and the current profile.
  const cli::router::StartupArgs& startup;
  const std::optional<std::string>& profile_name;
  // The request that opens the window (the assistant reads its `context`);
  // apply_launch is called with it right after construction.
  const LaunchRequest& request;
};

using ViewFactory = std::function<std::unique_ptr<apps::AppView>(const ViewContext&)>;
using ViewFactories = std::array<ViewFactory, kViewKindCount>;

// The constructors of the views built into this program.
ViewFactories builtin_view_factories();

}  // namespace kavro::shell
