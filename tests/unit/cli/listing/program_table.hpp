#pragma once
// The table the program makes of given listing entries of a non-visual kind, for tests
// that look at single cells: the listing's own rows code, as a listing of the signed-in
// user's resources runs it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/listing.hpp"
#include "cli/listing/document_table.hpp"
#include "cli/output.hpp"
#include "services/filter.hpp"

namespace kavro::cli::listing::testing {

struct ProgramTable {
  detail::DocumentRows rows;

  // The cell of `key` in the row shown at `position`; "" for a key the table lacks.
  std::string cell(std::size_t position, std::string_view key) const {
    const auto slot = rows.table.slot_of(key);
    if (!slot) return {};
    return std::string(rows.table.get(rows.table.shown_row(position), *slot));
  }
  std::size_t size() const { return rows.table.size(); }
};

struct ProgramOptions {
  output::Palette palette = output::kPlainPalette;
  Json images = Json::array();
  std::optional<std::string> timezone = "UTC";
  std::vector<std::string> filters;
  bool print_ids = false;
};

inline ProgramTable program_table(services::resource_catalog::Kind kind, Json items, common::time_format::Instant now,
                                  const ProgramOptions& options = {}) {
  argv::RawCliArgs args;
  args.list = options.print_ids;
  args.filters = options.filters;
  const ListingSettings settings = listing_settings(kind, args);
  // Every record a listing is given carries its id (one without is refused): the rows'
  // tests leave it out where it plays no part.
  if (items.is_array()) {
    for (auto& item : items) {
      if (item.is_object() && !item.contains("id")) item["id"] = "";
    }
  }
  Json images = options.images;
  detail::Answer answer;
  answer.username = "demo";
  answer.timezone = options.timezone;
  answer.items = &items;
  answer.images = &images;
  std::vector<services::filter::PreparedFilter> filters;
  if (!options.filters.empty()) filters = services::filter::prepare_all(options.filters).value();
  return ProgramTable{detail::document_rows(settings, answer, filters, options.palette, now, ListingEnvironment{}).value()};
}

}  // namespace kavro::cli::listing::testing
