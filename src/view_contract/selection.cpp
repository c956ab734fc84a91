/*
 * Finds the target of a page move by comparing the line offsets at which rows start, and gathers
 * the ids for a bulk action.
 */
#include "view_contract/selection.hpp"

#include <algorithm>
#include <limits>

namespace kavro::view_contract {
namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::size_t page_move(std::size_t current, std::span<const std::uint64_t> heights, std::int64_t direction,
                      std::uint64_t distance) {
  if (heights.empty()) return 0;
  const std::size_t last = heights.size() - 1;
  const std::size_t cur = std::min(current, last);
  if (direction == 0) return cur;

  std::vector<std::uint64_t> offset(heights.size(), 0);
  // offset[i] is the line row i starts on; the sum sticks at the maximum instead of wrapping, so
  // offsets never decrease.
  for (std::size_t i = 1; i < heights.size(); ++i) offset[i] = sat_add(offset[i - 1], heights[i - 1]);

  if (direction > 0) {
    if (cur == last) return cur;
    const std::uint64_t target = sat_add(offset[cur], distance);
    std::size_t best = cur + 1;
    // Only a strictly closer row replaces best, so a tie keeps the row nearer the start. Heights
    // {1, 4, 1, 1} from row 0 by 3 give offsets 0, 1, 5, 6: rows 1 and 2 are both 2 away, and row
    // 1 is taken.
    for (std::size_t j = cur + 2; j <= last; ++j) {
      if (abs_diff(offset[j], target) < abs_diff(offset[best], target)) best = j;
    }
    return best;
  }
  if (cur <= 1) return 0;
  const std::uint64_t target = offset[cur] > distance ? offset[cur] - distance : 0;
  std::size_t best = cur - 1;
  // The decrement inside the test makes the first row tried cur - 2 and ends after row 0 without
  // wrapping.
  for (std::size_t j = cur - 1; j-- > 0;) {
    if (abs_diff(offset[j], target) < abs_diff(offset[best], target)) best = j;
  }
  return best;
}

std::vector<std::string> bulk_targets(const std::set<std::string>& selected, const std::optional<std::string>& focused) {
  if (!selected.empty()) return {selected.begin(), selected.end()};
  if (focused) return {*focused};
  return {};
}

}  // namespace kavro::view_contract
