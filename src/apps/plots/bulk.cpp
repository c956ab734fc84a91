/*
 * Turns the window's rows into targets for the bulk dialog and applies a finished batch to the
 * list. A tag change is made in the local rows and the list is refreshed at once; a share change
 * is not, so the caller is told to reload. Marks are cleared for what succeeded and set for what
 * failed, which leaves the failures ready for another try.
 */
#include "apps/plots/bulk.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "view_parts/bulk_actions/targets.hpp"

namespace kavro::apps::plots::bulk {

namespace {

using domain::bulk_actions::BulkTarget;
// The row's shares as the dialog compares them: a key where the share's type tells one
// ("+org" for an organisation, "@user" for a user), else the name as the service gave
// it, which the review leaves for the service to check.
std::vector<std::string> share_entries(const VisualRow& row) {
  std::vector<std::string> out;
  out.reserve(row.shared.size());
  // Types pair with shares by index, so lists of unequal length are not paired at all. With types,
  // "acme" of type "Org" becomes "+acme"; without them it stays "acme".
  const bool typed = row.share_types.size() == row.shared.size();
  for (std::size_t i = 0; i < row.shared.size(); ++i) {
    const std::string& entry = row.shared[i];
    const std::string type = typed ? platform::text::to_ascii_lower(row.share_types[i]) : std::string();
    // An entry that already has its prefix is kept, whatever its type says.
    if (entry.starts_with('@') || entry.starts_with('+')) {
      out.push_back(entry);
    } else if (type == "org") {
      out.push_back("+" + entry);
    } else if (type == "user") {
      out.push_back("@" + entry);
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace

std::vector<BulkTarget> bulk_targets(const PlotsState& state) {
  return view_parts::bulk_actions::list_targets(state.list, state.kind, [](const VisualRow& row) {
    return view_parts::bulk_actions::RowResource{row.owner, row.id, row.tags, share_entries(row)};
  });
}

bool apply_finished_batch(PlotsState& state, const domain::bulk_actions::BatchFinished& batch) {
  auto& marks = state.model().marked;
  bool reload = false;
  if (const auto* tag = std::get_if<domain::bulk_actions::TagChange>(&batch.change)) {
    auto& rows = state.edit_rows();
    for (const std::string& id : batch.succeeded) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const VisualRow& r) { return PlotsState::row_key(r) == id; });
      if (row != rows.end()) {
        if (tag->attach) {
          // Attaching a tag the row already has adds no second copy.
          if (std::find(row->tags.begin(), row->tags.end(), tag->tag) == row->tags.end()) row->tags.push_back(tag->tag);
        } else {
          std::erase(row->tags, tag->tag);
        }
        row->refresh_tag_flags();
      }
      // Also clears the mark of a row that has since left the list.
      marks.erase(id);
    }
    const auto key = state.selected_key();
    for (VisualRow& r : rows) r.refresh_tag_flags();
    state.refresh(key);
  } else {
    for (const std::string& id : batch.succeeded) marks.erase(id);
    reload = std::holds_alternative<domain::bulk_actions::ShareChange>(batch.change) && !batch.succeeded.empty();
  }
  for (const domain::bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
  return reload;
}

}  // namespace kavro::apps::plots::bulk
