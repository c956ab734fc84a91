#include "shell/views.hpp"

namespace kavro::shell {

ViewFactories builtin_view_factories() {
  ViewFactories factories;
  // One line per view, each naming the factory its module exports, e.g.
  //   factories[index_of(ViewKind::Jobs)] = apps::jobs::make_view;
  return factories;
}

}  // namespace kavro::shell
