/*
 * Turns a selector word into its resource kind by scanning the constant rows; an unlisted word
 * gives no kind.
 */
#include "services/resource_catalog.hpp"

#include <algorithm>

namespace kavro::services::resource_catalog {

std::optional<Kind> kind_by_selector(std::string_view word) {
  for (const ResourceKind& row : kResourceKinds) {
    if (std::ranges::find(row.spellings, word) != row.spellings.end()) return row.kind;
  }
  return std::nullopt;
}

}  // namespace kavro::services::resource_catalog
