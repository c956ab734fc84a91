#pragma once
// The table (or identifiers) of a listing of a non-visual kind.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/listing.hpp"
#include "cli/listing/documents.hpp"
#include "cli/listing/print_support.hpp"
#include "cli/output.hpp"
#include "services/filter.hpp"

namespace kavro::cli::listing::detail {

// What a listing of a non-visual kind shows: its table (rows made in the answer's order,
// shown in the listing's) with its columns, or with -l its identifiers in the listing's order.
struct DocumentRows {
  output::TableCells table{std::vector<std::string_view>{}};
  std::vector<output::TableColumn> columns;
  std::vector<std::string> ids;
};

// The rows of a listing of a non-visual kind, made an entry at a time in the answer's
// order: each entry is judged, filtered and at once reduced to what its row shows and its
// order reads, so that the entry can be dropped right after (a listing whose entries are
// handed over while its answer is parsed never holds the answer's tree). A repository's
// build state and image labels wait for the answer's images, which come after its entries;
// no filter reads them.
class DocumentRowsBuilder {
 public:
  DocumentRowsBuilder(const ListingSettings& settings, std::span<const services::filter::PreparedFilter> filters,
                      const output::Palette& palette, common::time_format::Instant now);
  ~DocumentRowsBuilder();
  DocumentRowsBuilder(const DocumentRowsBuilder&) = delete;
  DocumentRowsBuilder& operator=(const DocumentRowsBuilder&) = delete;

  // Room for this many entries.
  void reserve(std::size_t entries);
  // The next entry of the list. Once an entry no row can be made of has come
  // (invalid_listing_entry), the rest are passed over.
  void add(const Json& entry);
  // The failure text of the first entry no row can be made of, whether or not it passes
  // the filters.
  const std::optional<std::string>& invalid() const;
  // The rows, with the user's time zone of the answer and its images.
  DocumentRows finish(std::optional<std::string_view> zone, const ImageGroups* groups, const ListingEnvironment& env) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The rows of the answer's entries that pass `filters`; the failure text of the first
// entry no row can be made of (invalid_listing_entry), whether or not it passes.
std::expected<DocumentRows, std::string> document_rows(const ListingSettings& settings, const Answer& answer,
                                                      std::span<const services::filter::PreparedFilter> filters,
                                                      const output::Palette& palette, common::time_format::Instant now,
                                                      const ListingEnvironment& env);

// The table or identifiers of made rows written out.
std::expected<void, std::string> write_documents(const ListingSettings& settings, DocumentRows rows,
                                                 const services::config::Profile& profile, const output::Palette& palette,
                                                 const ListingEnvironment& env);

std::expected<void, std::string> print_documents(const ListingSettings& settings, const Answer& answer,
                                                 const argv::RawCliArgs& options, const services::config::Profile& profile,
                                                 const ListingEnvironment& env);

}  // namespace kavro::cli::listing::detail
