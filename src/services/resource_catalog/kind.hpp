#pragma once
// The nine primary resource kinds as a type, in the row order of the kind
// table. Kept apart from the table so that the feature gate can name a kind
// without the table's words and query fragments.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavro::services::resource_catalog {

enum class Kind : std::uint8_t {
  Plot = 0,
  Grid = 1,
  Mail = 2,
  Doc = 3,
  Job = 4,
  Space = 5,
  Repo = 6,
  Computer = 7,
  Image = 8,
};

inline constexpr std::size_t kKindCount = 9;

// The kind's row in the kind table and in tables that follow its order.
constexpr std::size_t index_of(Kind kind) { return static_cast<std::size_t>(kind); }
// The kind of a row number; none past the last row.
constexpr std::optional<Kind> kind_at(std::size_t index) {
  return index < kKindCount ? std::optional<Kind>(static_cast<Kind>(index)) : std::nullopt;
}

}  // namespace kavro::services::resource_catalog
