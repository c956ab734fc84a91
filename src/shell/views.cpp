/*
 * Builds views and looks up their help keys from one constant table of plain function pointers,
 * filled from the shared view rows. Top-level factories are copied out of it in one go into an
 * array indexed by kind. Hosted views and key help instead search the table by kind at the time of
 * the call, and both treat a missing row and an empty column alike.
 */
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
#include "view_contract/view_descriptors.hpp"

namespace kavro::shell {
namespace {

using view_contract::AppView;
using view_contract::HelpGroup;
using view_contract::Hosting;
using view_contract::ViewKind;

// The factory columns of a view's row (view_contract/view_descriptors.hpp).
struct ViewModule {
  ViewKind kind;
  std::unique_ptr<AppView> (*make)(const ViewContext&);
  std::unique_ptr<AppView> (*make_hosted)(const ViewContext&, Hosting);
  std::vector<HelpGroup> (*key_help)();
};

// The initialiser is positional, so these four columns must keep the order of ViewModule's fields;
// the trailing `...` swallows the columns a row has beyond them.
#define KAVRO_VIEW_MODULE(kind_, make_, hosted_, help_, ...) ViewModule{ViewKind::kind_, make_, hosted_, help_},
constexpr ViewModule kModules[] = {KAVRO_VIEW_ROWS(KAVRO_VIEW_MODULE)};
#undef KAVRO_VIEW_MODULE

const ViewModule* module_of(ViewKind kind) {
  for (const ViewModule& module : kModules) {
    if (module.kind == kind) return &module;
  }
  return nullptr;
}

}  // namespace

ViewFactories builtin_view_factories() {
  ViewFactories factories;
  // Placed by index_of rather than by position in the table, so the rows may stand in another
  // order than the kinds.
  for (const ViewModule& module : kModules) factories[view_contract::index_of(module.kind)] = module.make;
  return factories;
}

view_contract::HostedViewFactory builtin_hosted_view_factory() {
  return [](const ViewContext& context, Hosting hosting) -> std::unique_ptr<AppView> {
    const ViewModule* module = module_of(context.kind);
    // A kind that cannot be hosted yields a null view, which the hosting view has to expect.
    if (!module || !module->make_hosted) return nullptr;
    return module->make_hosted(context, std::move(hosting));
  };
}

std::vector<HelpGroup> builtin_view_key_help(ViewKind kind) {
  const ViewModule* module = module_of(kind);
  if (!module || !module->key_help) return {};
  return module->key_help();
}

}  // namespace kavro::shell
