#include "shell/views.hpp"

namespace kavro::shell {

ViewFactories builtin_view_factories() {
  ViewFactories factories;
  // One line per view, e.g.
  //   factories[static_cast<std::size_t>(ViewKind::Jobs)] = [](const ViewContext& c) {
  //     return std::make_unique<apps::jobs::JobsView>(c.connection, std::string(c.username),
  //                                                   bindings::copy_for_view(c.bindings), ...);
  //   };
  return factories;
}

}  // namespace kavro::shell
