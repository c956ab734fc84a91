#include "apps/view_contract/half_second.hpp"

namespace kavro::apps::view_contract {

responsiveness::Instant next_half_second_tick(responsiveness::Instant t) {
  using namespace std::chrono;
  static const responsiveness::Instant origin = responsiveness::Clock::now();
  constexpr auto step = duration_cast<responsiveness::Clock::duration>(milliseconds(500));
  const auto d = t - origin;
  // Floor division, so that instants before the origin land on the grid too.
  auto k = d / step;
  if (d < responsiveness::Clock::duration::zero() && d % step != responsiveness::Clock::duration::zero()) --k;
  return origin + (k + 1) * step;
}

}  // namespace kavro::apps::view_contract
