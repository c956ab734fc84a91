#include "shell/views.hpp"

#include "apps/assistant/key_map.hpp"
#include "apps/assistant/view.hpp"
#include "apps/computers/mod.hpp"
#include "apps/explorer/mod.hpp"
#include "apps/jobs/mod.hpp"
#include "apps/organisations/mod.hpp"
#include "apps/plots/mod.hpp"
#include "apps/repos/mod.hpp"
#include "apps/spaces/mod.hpp"
#include "apps/users/mod.hpp"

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
  factories[index_of(ViewKind::Organisations)] = apps::organisations::make_view;
  factories[index_of(ViewKind::Jobs)] = apps::jobs::make_view;
  factories[index_of(ViewKind::Assistant)] = apps::assistant::make_view;
  factories[index_of(ViewKind::Spaces)] = apps::spaces::make_view;
  factories[index_of(ViewKind::Users)] = apps::users::make_view;
  factories[index_of(ViewKind::Repos)] = apps::repos::make_view;
  factories[index_of(ViewKind::Computers)] = apps::computers::make_view;
  return factories;
}

apps::view_contract::HostedViewFactory builtin_hosted_view_factory() {
  return [](const ViewContext& context, apps::view_contract::Hosting hosting) -> std::unique_ptr<apps::view_contract::AppView> {
    // One line per view that can be hosted.
    // Checked by kind first: a factory that declines has still taken the hosting.
    if (context.kind == apps::view_contract::ViewKind::Jobs) return apps::jobs::make_hosted_view(context, std::move(hosting));
    if (context.kind == apps::view_contract::ViewKind::Spaces) return apps::spaces::make_hosted_view(context, std::move(hosting));
    if (context.kind == apps::view_contract::ViewKind::Users) return apps::users::make_hosted_view(context, std::move(hosting));
    if (context.kind == apps::view_contract::ViewKind::Repos) return apps::repos::make_hosted_view(context, std::move(hosting));
    if (context.kind == apps::view_contract::ViewKind::Computers) return apps::computers::make_hosted_view(context, std::move(hosting));
    // Last: the visual views' factory takes the hosting even when it declines.
    if (auto view = apps::plots::make_hosted_view(context, std::move(hosting))) return view;
    return nullptr;
  };
}

std::vector<apps::view_contract::HelpGroup> builtin_view_key_help(apps::view_contract::ViewKind kind) {
  // One line per view that reads keys the binding table does not hold.
  if (kind == apps::view_contract::ViewKind::Assistant) return apps::assistant::key_help();
  return {};
}

}  // namespace kavro::shell
