#pragma once
// Moving a list selection by pages over rows of different heights, and the
// records a bulk action applies to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kavro::view_contract {

// The row about `distance` terminal rows away in the direction's sign (0: the
// current row clamped); moving always goes at least one row when it can.
std::size_t page_move(std::size_t current, std::span<const std::uint64_t> heights, std::int64_t direction,
                      std::uint64_t distance);

// Every selected id in ascending order; without a selection the focused row's
// id; else nothing.
std::vector<std::string> bulk_targets(const std::set<std::string>& selected, const std::optional<std::string>& focused);

}  // namespace kavro::view_contract
