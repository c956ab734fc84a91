/*
 * Assembles the explorer's view from the given context: the view gets its own copy of the bindings
 * and a clipboard callback, then the backend is started and its channels are attached. The view
 * has to exist first, because start_explorer takes the result of view->wake().
 */
#include "apps/explorer/mod.hpp"

#include <unistd.h>

#include "apps/explorer/backend.hpp"
#include "apps/explorer/view.hpp"
#include "platform/clipboard.hpp"

namespace kavro::apps::explorer {

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  auto view = std::make_unique<ExplorerView>(view_contract::bindings::copy_for_view(context.bindings), context.connection);
  // The full screen is drawn on standard output: the clipboard sequence goes
  // to the same terminal, between frames.
  view->clipboard = [](const std::string& text) -> std::optional<std::string> {
    auto copied = platform::clipboard::copy_via_terminal(STDOUT_FILENO, text);
    // An empty optional reports success; a failed copy hands its error back.
    if (!copied) return std::move(copied.error());
    return std::nullopt;
  };
  const auto& startup = context.startup;
  worker::backend::LaunchSettings settings;
  settings.config_path = startup.config;
  settings.editor = startup.editor;
  settings.start_path = startup.path;
  settings.config_override = startup.ca_bundle;
  // A profile name in the context wins; the startup profile serves only when that one is null.
  settings.profile = context.profile_name ? context.profile_name : startup.profile;
  settings.timeout_seconds = startup.timeout;
  settings.debug = startup.debug;
  auto channels = start_explorer(settings, view->wake());
  view->attach(std::move(channels.requests), std::move(channels.events));
  return view;
}

}  // namespace kavro::apps::explorer
