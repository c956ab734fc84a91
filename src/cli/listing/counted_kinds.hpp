#pragma once
// The resource kinds whose counts the users, organisation, group and member tables show,
// as the resource-kind table orders them (services/resource_catalog.hpp `kCountedKinds`):
// their fields in the service's records, the letters over their columns and one row's counts.
// A kind joins these tables through its `count_column` there alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

inline constexpr std::size_t kCountedKindCount = services::resource_catalog::kCountedKindCount;

// One count per counted kind, in the order of their columns.
using KindCounts = std::array<std::uint64_t, kCountedKindCount>;

// The kind's list in the service's records ("plots", "grids", ...), in column order.
inline constexpr std::array<std::string_view, kCountedKindCount> kCountedFields = [] {
  std::array<std::string_view, kCountedKindCount> fields{};
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    fields[k] = services::resource_catalog::kind_row(services::resource_catalog::kCountedKinds[k]).plural;
  }
  return fields;
}();

// The letter over the kind's column ("P" for plots).
inline constexpr std::array<std::string_view, kCountedKindCount> kCountLetters = [] {
  std::array<std::string_view, kCountedKindCount> letters{};
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    letters[k] = services::resource_catalog::count_letter(services::resource_catalog::kCountedKinds[k]);
  }
  return letters;
}();

// The column of the counted kind whose record field is `field`; none for any other field.
constexpr std::optional<std::size_t> counted_column(std::string_view field) {
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    if (kCountedFields[k] == field) return k;
  }
  return std::nullopt;
}

}  // namespace kavro::cli::listing
