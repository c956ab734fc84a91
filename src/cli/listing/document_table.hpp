#pragma once
// The table (or identifiers) of a listing of a non-visual kind.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cli/filter.hpp"
#include "cli/listing.hpp"
#include "cli/listing/print_support.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing::detail {

// What a listing of a non-visual kind shows: its table (rows made in the answer's order,
// shown in the listing's) with its columns, or with -l its identifiers in the listing's order.
struct DocumentRows {
  output::TableCells table{std::vector<std::string_view>{}};
  std::vector<output::TableColumn> columns;
  std::vector<std::string> ids;
};

// The rows of the answer's entries that pass `filters`; the failure text of the first
// entry no row can be made of (invalid_listing_entry), whether or not it passes.
std::expected<DocumentRows, std::string> document_rows(const ListingSettings& settings, const Answer& answer,
                                                      std::span<const filter::PreparedFilter> filters,
                                                      const output::Palette& palette, common::time_format::Instant now,
                                                      const ListingEnvironment& env);

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const config::Profile& profile,
                                                 const ListingEnvironment& env);

}  // namespace kavro::cli::listing::detail
