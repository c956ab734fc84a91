/*
 * Divides a length in cells among constraints and turns the resulting sizes into rectangles. The
 * split function takes margin and spacing off the area, passes the remaining length to solve, then
 * places the sizes and gaps along one axis. In solve, wanted gives the first sizes, which are then
 * either shrunk kind by kind or grown into the free space. Each proportional division goes through
 * one largest-remainder helper, so rounding loses no cells. The solve_sizes function uses the same
 * solver with no margin, spacing or positions.
 */
#include "platform/tui/layout.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace kavro::platform::tui {
namespace {

using Kind = Constraint::Kind;

struct Solved {
  std::vector<std::uint32_t> sizes;
  // Cells no part took, left for split to place as gaps. It stays above 0 only when neither a
  // weighted Fill nor a Min can grow, and the flex is not Legacy or no part other than a Max
  // exists.
  std::uint32_t leftover = 0;
};

// Shares `amount` among `idx` in proportion to `weights` (largest remainder,
// earlier parts first on ties).
std::vector<std::uint32_t> proportional(std::uint64_t amount, const std::vector<std::uint64_t>& weights) {
  // For example, 10 cells over weights 1, 1, 1 give 3 each with remainder 1, and the tenth cell
  // goes to the first: 4, 3, 3. A weight of 0 never receives a cell, because fewer cells are
  // missing than there are nonzero remainders.
  std::vector<std::uint32_t> out(weights.size(), 0);
  std::uint64_t total = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
  if (total == 0 || amount == 0) return out;
  std::vector<std::pair<std::uint64_t, std::size_t>> remainders;
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    std::uint64_t scaled = amount * weights[i];
    out[i] = static_cast<std::uint32_t>(scaled / total);
    given += out[i];
    remainders.emplace_back(scaled % total, i);
  }
  // The sort must be stable: equal remainders keep index order, which gives ties to the earlier
  // part.
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const auto& l, const auto& r) { return l.first > r.first; });
  for (std::size_t k = 0; given < amount && k < remainders.size(); ++k, ++given) out[remainders[k].second] += 1;
  return out;
}

std::uint32_t wanted(const Constraint& c, std::uint32_t total) {
  switch (c.kind) {
    case Kind::Length:
    case Kind::Min:
    case Kind::Max:
      return c.a;
    case Kind::Percentage: {
      std::uint64_t p = std::min<std::uint32_t>(c.a, 100);
      // Adding half the divisor rounds to nearest: 33% of 50 is (1650 + 50) / 100 = 17.
      return static_cast<std::uint32_t>((std::uint64_t{total} * p + 50) / 100);
    }
    case Kind::Ratio: {
      if (c.b == 0) return 0;
      // The same rounding, doubled so that an odd denominator has an exact half: 1/3 of 80 is (160
      // + 3) / 6 = 27. Ratios above 1 are cut to the total below.
      std::uint64_t v = (std::uint64_t{total} * c.a * 2 + c.b) / (std::uint64_t{c.b} * 2);
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, total));
    }
    case Kind::Fill:
      return 0;
  }
  return 0;
}

Solved solve(const std::vector<Constraint>& cs, std::uint32_t total, Flex flex) {
  Solved s;
  s.sizes.resize(cs.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    s.sizes[i] = wanted(cs[i], total);
    sum += s.sizes[i];
  }
  // Fixed sizes are not capped by wanted, so one part alone can exceed the total. Length 60 and
  // Max 50 in 80 cells leave a deficit of 30, which the Max covers by itself: 60 and 20.
  if (sum > total) {
    std::uint64_t deficit = sum - total;
    // A maximum is met at any smaller size, so it gives way first; a
    // minimum is broken by shrinking, so it gives way last.
    static constexpr std::array<Kind, 5> kShrinkOrder{Kind::Max, Kind::Ratio, Kind::Percentage, Kind::Length,
                                                     Kind::Min};
    for (Kind kind : kShrinkOrder) {
      if (deficit == 0) break;
      std::vector<std::size_t> idx;
      std::vector<std::uint64_t> weights;
      std::uint64_t kind_sum = 0;
      for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].kind == kind && s.sizes[i] > 0) {
          idx.push_back(i);
          weights.push_back(s.sizes[i]);
          kind_sum += s.sizes[i];
        }
      }
      if (kind_sum == 0) continue;
      std::uint64_t take = std::min(deficit, kind_sum);
      // Shares out what the kind keeps, not what it loses. As that is at most the sum of the
      // weights, no part ends up larger than it was.
      auto kept = proportional(kind_sum - take, weights);
      for (std::size_t k = 0; k < idx.size(); ++k) s.sizes[idx[k]] = kept[k];
      deficit -= take;
    }
  }
  std::uint64_t used = std::accumulate(s.sizes.begin(), s.sizes.end(), std::uint64_t{0});
  std::uint32_t leftover = used < total ? static_cast<std::uint32_t>(total - used) : 0;
  if (leftover > 0) {
    // Gives the whole leftover to one kind and reports whether such a part existed, so the
    // condition below stops at the first kind that can grow. Fill parts of weight 0 do not count.
    // With 8 cells left, Fill 1 and Fill 3 get 2 and 6.
    auto grow = [&](Kind kind, bool by_weight) {
      std::vector<std::size_t> idx;
      std::vector<std::uint64_t> weights;
      for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].kind == kind && (!by_weight || cs[i].a > 0)) {
          idx.push_back(i);
          weights.push_back(by_weight ? cs[i].a : 1);
        }
      }
      if (idx.empty()) return false;
      auto extra = proportional(leftover, weights);
      for (std::size_t k = 0; k < idx.size(); ++k) s.sizes[idx[k]] += extra[k];
      leftover = 0;
      return true;
    };
    if (!grow(Kind::Fill, true) && !grow(Kind::Min, false) && flex == Flex::Legacy) {
      // Walks back to the last part that is not a Max, since growing a Max would break its bound.
      // If all are Max, the space stays free.
      for (std::size_t i = cs.size(); i-- > 0;) {
        if (cs[i].kind != Kind::Max) {
          s.sizes[i] += leftover;
          leftover = 0;
          break;
        }
      }
    }
  }
  s.leftover = leftover;
  return s;
}

}  // namespace

std::vector<std::uint16_t> solve_sizes(const std::vector<Constraint>& constraints, std::uint16_t total) {
  Solved s = solve(constraints, total, Flex::Legacy);
  std::vector<std::uint16_t> out;
  out.reserve(s.sizes.size());
  for (auto v : s.sizes) out.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)));
  return out;
}

std::vector<Rect> split(const Layout& layout, Rect area) {
  const auto& cs = layout.constraints;
  std::vector<Rect> out;
  out.reserve(cs.size());
  if (cs.empty()) return out;
  Rect inner = area.inner(layout.margin);
  bool vertical = layout.direction == Direction::Vertical;
  std::uint32_t length = vertical ? inner.height : inner.width;
  // The subtraction cannot wrap, because an empty constraint list has already returned.
  std::uint32_t spacing_total = std::uint32_t{layout.spacing} * static_cast<std::uint32_t>(cs.size() - 1);
  std::uint32_t available = length > spacing_total ? length - spacing_total : 0;
  Solved s = solve(cs, available, layout.flex);

  std::size_t n = cs.size();
  std::vector<std::uint32_t> gaps(n + 1, 0);  // gaps[0] before the first part, gaps[n] after the last
  for (std::size_t i = 1; i < n; ++i) gaps[i] = layout.spacing;
  switch (layout.flex) {
    case Flex::Legacy:
    case Flex::Start:
      break;
    case Flex::End:
      gaps[0] = s.leftover;
      break;
    case Flex::Center:
      // An odd cell falls after the parts: 5 left over put 2 before them and 3 behind.
      gaps[0] = s.leftover / 2;
      break;
    case Flex::SpaceBetween:
      // A single part has no gap to widen and stays at the start.
      if (n > 1) {
        auto extra = proportional(s.leftover, std::vector<std::uint64_t>(n - 1, 1));
        for (std::size_t i = 1; i < n; ++i) gaps[i] += extra[i - 1];
      }
      break;
    case Flex::SpaceAround: {
      // Counts the outer edges as full gaps: 7 cells around two parts become 3, 2, 2. The last
      // share is not added to a gap; it is simply the space that remains.
      auto extra = proportional(s.leftover, std::vector<std::uint64_t>(n + 1, 1));
      for (std::size_t i = 0; i < n; ++i) gaps[i] += extra[i];
      break;
    }
  }

  std::uint32_t start = vertical ? inner.y : inner.x;
  std::uint32_t end = start + length;
  std::uint32_t pos = start;
  for (std::size_t i = 0; i < n; ++i) {
    // Position and size are both clamped to the end, so when spacing alone exceeds the length, the
    // later parts become empty rectangles at the edge instead of reaching outside.
    pos = std::min(pos + gaps[i], end);
    std::uint32_t size = std::min(s.sizes[i], end - pos);
    auto p = static_cast<std::uint16_t>(pos);
    auto z = static_cast<std::uint16_t>(size);
    out.push_back(vertical ? Rect{inner.x, p, inner.width, z} : Rect{p, inner.y, z, inner.height});
    pos += size;
  }
  return out;
}

}  // namespace kavro::platform::tui
