/*
 * Maps view kinds and visual kind numbers to codes and scopes, compares connection settings and
 * finds the next half-second tick. Lookups answer an out-of-range number with a fallback instead
 * of failing. Only the tick keeps state, an origin fixed on first use.
 */
#include "apps/view_contract.hpp"

#include <array>

namespace kavro::apps::view_contract {
namespace {

struct KindRow {
  std::string_view code;
  std::string_view scope;
};

// Indexed by the numeric value of ViewKind, so the rows must stay in that enum's order.
constexpr std::array<KindRow, shell::kViewKindCount> kKinds = {{
    {"m", "global"},
    {"pc", "computers"},
    {"jb", "jobs"},
    {"pl", "plots"},
    {"gr", "plots"},
    {"do", "plots"},
    {"ma", "plots"},
    {"sp", "spaces"},
    {"rp", "repos"},
    {"u", "users"},
    {"e", "explorer"},
    {"o", "organisations"},
}};

}  // namespace

std::string_view short_code(ViewKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKinds.size() ? kKinds[i].code : std::string_view{};
}

std::string_view binding_scope(ViewKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKinds.size() ? kKinds[i].scope : std::string_view{"global"};
}

ViewKind visual_view_kind(std::uint8_t visual_kind) {
  switch (visual_kind) {
    case 0: return ViewKind::Plots;
    case 1: return ViewKind::Grids;
    case 2: return ViewKind::Mails;
    case 3: return ViewKind::Docs;
    default: return ViewKind::Plots;
  }
}

std::string_view visual_short_code(std::uint8_t visual_kind) {
  // Visual kinds put "ma" before "do", the reverse of kKinds, so the two indexes are not
  // interchangeable.
  static constexpr std::array<std::string_view, 4> codes = {"pl", "gr", "ma", "do"};
  return visual_kind < codes.size() ? codes[visual_kind] : std::string_view{"vis"};
}

bool same_connection(const ConnectionSettings& a, const ConnectionSettings& b) {
  return a.api_root == b.api_root && a.token == b.token && a.ca_bundle.path == b.ca_bundle.path &&
         a.ca_bundle.ignore_ssl_warn == b.ca_bundle.ignore_ssl_warn;
}

responsiveness::Instant next_half_second_tick(responsiveness::Instant t) {
  using namespace std::chrono;
  static const responsiveness::Instant origin = responsiveness::Clock::now();
  constexpr auto step = duration_cast<responsiveness::Clock::duration>(milliseconds(500));
  const auto d = t - origin;
  // Floor division, so that instants before the origin land on the grid too.
  auto k = d / step;
  // Division truncates toward zero: 200 ms before the origin gives 0, lowered here to -1, so the
  // tick is the origin itself. An exact -500 ms already gives -1.
  if (d < responsiveness::Clock::duration::zero() && d % step != responsiveness::Clock::duration::zero()) --k;
  return origin + (k + 1) * step;
}

}  // namespace kavro::apps::view_contract
