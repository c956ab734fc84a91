#include "view_contract/view_descriptors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "services/features.hpp"
#include "shell/launcher.hpp"
#include "shell/mod.hpp"
#include "shell/views.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/view_context.hpp"
#include "view_contract/view_gate.hpp"

namespace kavro::shell {
namespace {

using view_contract::describe;
using view_contract::index_of;
using view_contract::kViewDescriptors;
using view_contract::kViewKinds;
using view_contract::ViewDescriptor;
using view_contract::ViewKind;
namespace bindings = view_contract::bindings;

std::string name_of(const ViewDescriptor& view) { return std::string(view.code); }

TEST(ViewDescriptors, EveryKindHasOneRowAndTheLookupsReadIt) {
  for (ViewKind kind : kViewKinds) {
    const auto rows = std::count_if(kViewDescriptors.begin(), kViewDescriptors.end(),
                                    [&](const ViewDescriptor& d) { return d.kind == kind; });
    EXPECT_EQ(rows, 1) << int(index_of(kind));
    const ViewDescriptor* view = describe(kind);
    ASSERT_NE(view, nullptr) << int(index_of(kind));
    EXPECT_EQ(view->kind, kind);
    EXPECT_EQ(view_contract::short_code(kind), view->code);
    EXPECT_EQ(view_contract::binding_scope(kind), view->binding_scope);
    EXPECT_EQ(window_title(kind), view->window_title);
    EXPECT_EQ(kind_display_name(kind), view->launcher_title);
    EXPECT_EQ(view_contract::flag_for_view(kind).value_or(""), view->feature);
  }
  // A byte outside the enum (read from elsewhere) names no row.
  for (std::uint8_t value : {std::uint8_t{view_contract::kViewKindCount}, std::uint8_t{200}}) {
    const auto kind = static_cast<ViewKind>(value);
    EXPECT_EQ(describe(kind), nullptr) << int(value);
    EXPECT_EQ(view_contract::short_code(kind), "");
    EXPECT_EQ(view_contract::binding_scope(kind), "global");
    EXPECT_EQ(window_title(kind), "");
    EXPECT_EQ(kind_display_name(kind), "");
    EXPECT_EQ(view_contract::flag_for_view(kind), std::nullopt);
  }
}

// The help overlay heads a view's keys with its code, the window bar shows its title and
// notices name it by its launcher title: two views must not read alike anywhere.
TEST(ViewDescriptors, NamesAreFilledAndTheirOwn) {
  using Field = std::string_view ViewDescriptor::*;
  const std::pair<const char*, Field> fields[] = {
      {"code", &ViewDescriptor::code},
      {"window title", &ViewDescriptor::window_title},
      {"launcher title", &ViewDescriptor::launcher_title},
      {"launcher summary", &ViewDescriptor::launcher_summary},
  };
  for (const auto& [label, field] : fields) {
    std::set<std::string_view> seen;
    for (const ViewDescriptor& view : kViewDescriptors) {
      EXPECT_FALSE((view.*field).empty()) << label << " of " << name_of(view);
      EXPECT_TRUE(seen.insert(view.*field).second) << label << " \"" << view.*field << "\" twice";
    }
  }
}

// A feature word the gate does not know, or spelt otherwise than the service sends it,
// would keep the view closed for every account.
TEST(ViewDescriptors, FeatureWordsAreFlagsTheGateKnows) {
  for (const ViewDescriptor& view : kViewDescriptors) {
    if (view.feature.empty()) {
      EXPECT_TRUE(view_contract::allows_view(services::features::FlagSet{}, view.kind)) << name_of(view);
      continue;
    }
    EXPECT_THAT(services::features::kKnownFlags, ::testing::Contains(view.feature)) << name_of(view);
    EXPECT_FALSE(view_contract::allows_view(services::features::FlagSet{}, view.kind)) << name_of(view);
    EXPECT_TRUE(view_contract::allows_view(services::features::FlagSet{std::string(view.feature)}, view.kind)) << name_of(view);
  }
}

// A scope the binding table has no section for leaves the view with the shell's keys
// alone; a scope action bound to no key of its scope can never be pressed.
TEST(ViewDescriptors, BindingScopesAndScopeActionsAreInTheBindingTable) {
  const bindings::BindingTable table = bindings::default_table();
  for (const ViewDescriptor& view : kViewDescriptors) {
    const auto own = bindings::bindings_for_scope(table.bindings, view.binding_scope);
    if (view.binding_scope != bindings::kGlobalScope) {
      EXPECT_FALSE(own.empty()) << name_of(view) << ": no section \"" << view.binding_scope << "\"";
    }
    if (!view.scope_action) continue;
    const bool bound = std::any_of(own.begin(), own.end(),
                                   [&](const bindings::Binding* b) { return b->action.id == *view.scope_action; });
    EXPECT_TRUE(bound) << name_of(view) << ": its scope action has no key in \"" << view.binding_scope << "\"";
  }
}

TEST(ViewDescriptors, LauncherRowsComeFromTheTableInItsOrder) {
  ASSERT_EQ(launcher::kLauncherEntries.size(), kViewDescriptors.size() + 1);
  for (std::size_t i = 0; i < kViewDescriptors.size(); ++i) {
    const launcher::LauncherEntry& entry = launcher::kLauncherEntries[i];
    EXPECT_EQ(entry.name, kViewDescriptors[i].launcher_title) << i;
    EXPECT_EQ(entry.description, kViewDescriptors[i].launcher_summary) << i;
    EXPECT_EQ(entry.kind, kViewDescriptors[i].kind) << i;
  }
  const launcher::LauncherEntry& last = launcher::kLauncherEntries.back();
  EXPECT_EQ(last.name, "Quit");
  EXPECT_EQ(last.kind, std::nullopt);
}

TEST(ViewDescriptors, EveryKindCanBeBuiltAndOnlyHostedRowsAreHosted) {
  const ViewFactories factories = builtin_view_factories();
  for (ViewKind kind : kViewKinds) EXPECT_TRUE(factories[index_of(kind)]) << int(index_of(kind));

  // Views that no view holds: the hosted factory declines them without building anything.
  const auto hosted = builtin_hosted_view_factory();
  services::client::Connection connection;
  const bindings::BindingTable table = bindings::default_table();
  const services::config::StartupArgs startup;
  const std::optional<std::string> profile;
  for (ViewKind kind : {ViewKind::Explorer, ViewKind::Assistant, ViewKind::Organisations, ViewKind(200)}) {
    const view_contract::LaunchRequest request = view_contract::launch_request_for(kind);
    const view_contract::ViewContext context{kind, connection, "demo", table, startup, profile, request};
    EXPECT_EQ(hosted(context, {}), nullptr) << int(index_of(kind));
  }
}

}  // namespace
}  // namespace kavro::shell
