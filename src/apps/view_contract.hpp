#pragma once
// Everything of the view contract at once, for the shell. A view includes only
// the parts it uses from apps/view_contract/: app_view.hpp (the contract),
// connection.hpp and external_request.hpp (what some views hand over),
// launch.hpp, layout.hpp, selection.hpp (shared helpers), view_base.hpp,
// drain.hpp and list.hpp (the shared view machinery).
#include "apps/view_contract/action.hpp"
#include "apps/view_contract/app_view.hpp"
#include "apps/view_contract/connection.hpp"
#include "apps/view_contract/external_request.hpp"
#include "apps/view_contract/half_second.hpp"
#include "apps/view_contract/launch.hpp"
#include "launch/launch_request.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/selection.hpp"
#include "launch/view_kind.hpp"

namespace kavro::apps {
using view_contract::next_half_second_tick;
}  // namespace kavro::apps
