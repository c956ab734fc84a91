#pragma once
// The table (or identifiers) of a listing of a non-visual kind.
#include <expected>
#include <string>

#include "cli/listing.hpp"
#include "cli/listing/print_support.hpp"

namespace kavro::cli::listing::detail {

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const config::Profile& profile,
                                                 const ListingEnvironment& env);

}  // namespace kavro::cli::listing::detail
