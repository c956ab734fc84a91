#pragma once
// The nine primary resource kinds as a type, in the row order of the kind
// table. Kept apart from the table so that the feature gate can name a kind
// without the table's words and query fragments.
#include <cstdint>

namespace kavro::cli::resource_catalog {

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

}  // namespace kavro::cli::resource_catalog
