#pragma once
// Listing entries of the non-visual kinds read where they stand in the answer: what their
// rows show and their filters test, worked out without building a record per entry. A
// listing is filtered, sorted and tabulated from these, and only the rows that pass are kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/listing/documents.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/rows.hpp"
#include "services/filter.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

// One entry and the members of its row that are not copies of its own.
struct EntryRow {
  const Json* entry = nullptr;
  std::string_view owner;
  std::uint8_t shared = 0;  // kShare* bits
  std::uint8_t fav = 0;     // kFav* bits
  EntryCounts counts;
  std::string_view build;            // repositories
  const ImageGroup* group = nullptr;  // repositories
  // Set by resolve_entry_fields while the entry is at hand: what sorting and the `-l`
  // output read, so the entry is not read again.
  std::string_view id;
  FavUpdatedKey sort_key;
  std::string owner_id;  // all listings: "@owner/id", shown in place of "id"
};

// `entry` must outlive the row; `fields` is FieldIndex(entry).
EntryRow entry_row(const Json& entry, const FieldIndex& fields, const services::resource_catalog::ResourceKind& kind,
                   const ImageGroups* groups);

// Whether the entry passes every filter. The members of its row that a filter
// reads are worked out on the way and kept in `row` (left empty when none was needed).
bool entry_matches(const Json& entry, const FieldIndex& fields, const services::resource_catalog::ResourceKind& kind,
                   const ImageGroups* groups, std::span<const services::filter::PreparedFilter> filters,
                   std::optional<EntryRow>& row);

// Resolves the row's own texts once it is known to stay; the functions below read them.
void resolve_entry_fields(EntryRow& row, const FieldIndex& fields);

FavUpdatedKey entry_sort_key(const EntryRow& row);

// The row's "id": the owner form once use_entry_owner_id gave it one.
std::string_view entry_id(const EntryRow& row);
// "@owner/id" in place of "id" when both are non-empty after trimming (all listings).
void use_entry_owner_id(EntryRow& row);

// The fields of the row's cells (its owner form of "id" included) read from `fields`, the
// entry's FieldIndex; only those of the cells in `shown_keys` (RowContext::shown_keys).
DocumentFields entry_fields(const EntryRow& row, const FieldIndex& fields, const services::resource_catalog::ResourceKind& kind,
                            std::uint32_t shown_keys);

}  // namespace kavro::cli::listing
