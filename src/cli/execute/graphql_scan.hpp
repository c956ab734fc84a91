#pragma once
#include <string_view>

namespace kavro::cli::execute {

// Whether an operation at the top level of the GraphQL document begins with the keyword
// "mutation". Strings, block strings and comments are skipped; names inside selections
// or after a definition's first word do not count.
bool graphql_has_mutation(std::string_view document);

}  // namespace kavro::cli::execute
