#pragma once
// Everything of the view contract at once, for the shell. A view includes only
// the parts it uses from view_contract/: app_view.hpp (the contract),
// connection.hpp and external_request.hpp (what some views hand over),
// launch.hpp, layout.hpp, selection.hpp (shared helpers), view_base.hpp,
// drain.hpp and list.hpp (the shared view machinery).
#include "view_contract/action.hpp"
#include "view_contract/app_view.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"
#include "view_contract/half_second.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/launch_request.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/selection.hpp"
#include "view_contract/view_kind.hpp"
