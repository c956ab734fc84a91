#pragma once
// What a visual resources window hands its bulk dialog (one target per marked row, else
// the selected row) and what it makes of a finished batch (tags updated in place, marks
// kept on the rows that failed).
#include <vector>

#include "apps/plots/list_state.hpp"
#include "domain/bulk_actions/records.hpp"

namespace kavro::apps::plots::bulk {

std::vector<domain::bulk_actions::BulkTarget> bulk_targets(const PlotsState& state);

// Applies one finished batch to the rows and marks; true when the catalogue should be
// reloaded (a share that succeeded somewhere).
bool apply_finished_batch(PlotsState& state, const domain::bulk_actions::BatchFinished& batch);

}  // namespace kavro::apps::plots::bulk
