#pragma once
// How the shell builds a view for a window: one factory per view kind. Each
// view exports its factory function (apps/<view>/mod.hpp), which its row in
// view_contract/view_descriptors.hpp names; views.cpp includes the views' headers and
// reads the rows' factory columns.
#include <array>
#include <vector>

#include "view_contract/key_help.hpp"
#include "view_contract/view_context.hpp"
#include "view_contract/view_kind.hpp"

namespace kavro::shell {

using view_contract::ViewContext;
using view_contract::ViewFactory;

// Indexed by view kind (view_contract::index_of).
using ViewFactories = std::array<ViewFactory, view_contract::kViewKindCount>;

// The factories of the views built into this program.
ViewFactories builtin_view_factories();
// The factory of the views that other views host (a user's or an organisation's plots,
// say), handed to every view in its context.
view_contract::HostedViewFactory builtin_hosted_view_factory();

// The keys a view of this kind handles itself, beyond its scope of the binding table,
// for the help overlay; none for a view whose keys all stand in the table.
std::vector<view_contract::HelpGroup> builtin_view_key_help(view_contract::ViewKind kind);

}  // namespace kavro::shell
