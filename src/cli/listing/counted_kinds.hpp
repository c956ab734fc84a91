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

namespace detail {
constexpr const services::resource_catalog::ResourceKind& counted_row(std::size_t column) {
  return services::resource_catalog::kind_row(services::resource_catalog::kCountedKinds[column]);
}
}  // namespace detail

// One count per counted kind, in the order of their columns.
using KindCounts = std::array<std::uint64_t, kCountedKindCount>;

// The kind's list in the service's records ("plots", "grids", ...), in column order.
inline constexpr std::array<std::string_view, kCountedKindCount> kCountedFields = [] {
  std::array<std::string_view, kCountedKindCount> fields{};
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    fields[k] = detail::counted_row(k).plural;
  }
  return fields;
}();

// The letter over the kind's column ("P" for plots): the first letter of its capitalised
// name, as the organisations view heads the same columns.
inline constexpr std::array<std::string_view, kCountedKindCount> kCountLetters = [] {
  std::array<std::string_view, kCountedKindCount> letters{};
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    letters[k] = detail::counted_row(k).capital.substr(0, 1);
  }
  return letters;
}();

static_assert([] {
  for (std::size_t a = 0; a < kCountedKindCount; ++a) {
    for (std::size_t b = a + 1; b < kCountedKindCount; ++b) {
      if (kCountLetters[a] == kCountLetters[b] || kCountedFields[a] == kCountedFields[b]) return false;
    }
  }
  return true;
}(), "every counted kind has a letter and a record field of its own");

// The column of the counted kind whose record field is `field`; none for any other field.
constexpr std::optional<std::size_t> counted_column(std::string_view field) {
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    if (kCountedFields[k] == field) return k;
  }
  return std::nullopt;
}

}  // namespace kavro::cli::listing
