/*
 * Reads a kind's texts from its descriptor row, with a fallback for no row.
 */
#include "view_contract/view_kind.hpp"

#include "view_contract/view_descriptors.hpp"

namespace kavro::view_contract {

std::string_view short_code(ViewKind kind) {
  const ViewDescriptor* d = describe(kind);
  // The text is a literal, valid for the whole run.
  return d ? d->code : std::string_view{};
}

std::string_view binding_scope(ViewKind kind) {
  const ViewDescriptor* d = describe(kind);
  return d ? d->binding_scope : std::string_view{"global"};
}

}  // namespace kavro::view_contract
