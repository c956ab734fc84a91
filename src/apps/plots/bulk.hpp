#pragma once
// What a visual resources window hands its bulk dialog (one target per marked row, else
// the selected row) and what it makes of a finished batch (tags updated in place, marks
// kept on the rows that failed).
#include <vector>

#include "apps/bulk_actions/records.hpp"
#include "apps/plots/list_state.hpp"

namespace kavro::apps::plots::bulk {

std::vector<bulk_actions::BulkTarget> bulk_targets(const PlotsState& state);

// Applies one finished batch to the rows and marks; true when the catalogue should be
// reloaded (a share that succeeded somewhere).
bool apply_finished_batch(PlotsState& state, const bulk_actions::BatchFinished& batch);

}  // namespace kavro::apps::plots::bulk
