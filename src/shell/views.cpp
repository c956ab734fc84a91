#include "shell/views.hpp"

#include "apps/computers/mod.hpp"
#include "apps/explorer/mod.hpp"
#include "apps/plots/mod.hpp"

namespace kavro::shell {

ViewFactories builtin_view_factories() {
  using apps::view_contract::index_of;
  using apps::view_contract::ViewKind;
  ViewFactories factories;
  // One line per view, each naming the factory its module exports.
  for (ViewKind kind : {ViewKind::Plots, ViewKind::Grids, ViewKind::Mails, ViewKind::Docs}) {
    factories[index_of(kind)] = apps::plots::make_view;
  }
  factories[index_of(ViewKind::Explorer)] = apps::explorer::make_view;
  factories[index_of(ViewKind::Computers)] = apps::computers::make_view;
  return factories;
}

apps::view_contract::HostedViewFactory builtin_hosted_view_factory() {
  return [](const ViewContext& context, apps::view_contract::Hosting hosting) -> std::unique_ptr<apps::view_contract::AppView> {
    // One line per view that can be hosted.
    if (auto view = apps::plots::make_hosted_view(context, hosting)) return view;
    if (auto view = apps::computers::make_hosted_view(context, std::move(hosting))) return view;
    return nullptr;
  };
}

}  // namespace kavro::shell
