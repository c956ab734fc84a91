#pragma once
// The colour of a job's or a run's status word, wherever one is shown (the jobs list,
// a job's page, the log viewer's header).
#include <string_view>

#include "platform/tui/style.hpp"

namespace kavro::view_contract {

// By the words it contains, case aside: "success"/"complete" green, "fail"/"error" red,
// "run"/"queue"/"start" the accent, "cancel"/"pause" amber, anything else muted.
platform::tui::Color run_status_colour(std::string_view status);

}  // namespace kavro::view_contract
