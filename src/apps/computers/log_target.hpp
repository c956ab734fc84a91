#pragma once
// What the shared log viewer shows of a computer: its key, the machine's type and status
// in the list's colours, and where its log lives.
#include "apps/computers/list_state.hpp"
#include "view_parts/log_viewer.hpp"

namespace kavro::apps::computers {

view_parts::LogTarget log_target(const ComputerRow& row);

}  // namespace kavro::apps::computers
