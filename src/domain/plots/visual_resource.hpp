#pragma once
// One visual resource (plot, grid, mail or document) as a listing returns it, shared by
// the command-line listing and the full-screen view: built from a listing entry, turned
// back into the flat object the record filter reads, drawn as table cells, sorted.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/timestamps.hpp"
#include "domain/records/share_scope.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::domain::plots {

using Json = nlohmann::ordered_json;

using records::ShareScope;

struct VisualRow {
  std::string owner;
  std::string owner_name;
  std::string id;
  std::string name;
  std::string title;
  std::string caption;
  std::string subject;
  std::string summary;
  std::string description;
  std::string type;
  std::string url;
  std::string created;
  std::string updated;
  std::vector<std::string> shared;
  std::vector<std::string> share_types;
  std::vector<std::string> tags;
  std::uint64_t num_comments = 0;
  std::uint64_t num_likes = 0;
  std::uint64_t num_dislikes = 0;
  std::uint64_t views = 0;
  std::uint64_t likes = 0;
  std::uint64_t favs = 0;
  ShareScope share_scope;
  bool fav = false;
  bool like = false;
  bool mine = false;
  bool is_public = false;
  services::resource_catalog::Kind kind = services::resource_catalog::Kind::Plot;  // one of the four visual kinds

  // `fav` and `like` from the tags ("fav"/"like", case kept), `share_scope` from
  // `is_public` and `share_types`.
  void refresh_tag_flags();
};

// The kind table's row of a visual kind; the plots row for any other kind, so that a
// words lookup never fails.
inline const services::resource_catalog::ResourceKind& visual_row(services::resource_catalog::Kind kind) {
  const auto& row = services::resource_catalog::kind_row(kind);
  return row.is_visual ? row : services::resource_catalog::kind_row(services::resource_catalog::Kind::Plot);
}

// Which of an entry's texts a reading keeps: all of them, or only those the command-line
// listing reads (its cells, identifiers and order; with ListingFiltered also what its
// filters read). The texts a long listing never shows are then left in the entry and freed
// with it, instead of being kept with every row until the end.
enum class RowTexts : std::uint8_t { All, Listing, ListingFiltered };

struct VisualResource {
  // Never fails: wrong types and missing members give empty values.
  static VisualRow from_json(const Json& value, services::resource_catalog::Kind kind);
  // The same, taking the entry's texts instead of copying them.
  static VisualRow from_json(Json&& value, services::resource_catalog::Kind kind, RowTexts texts = RowTexts::All);
  // from_json into an existing row, copying the texts into the memory the row already
  // holds: one row read again and again for many entries allocates almost nothing.
  static void read_copy(VisualRow& row, const Json& value, services::resource_catalog::Kind kind,
                        RowTexts texts = RowTexts::All);
  // The row as the record filter sees it ("id" … "_views").
  static Json to_json(const VisualRow& row);
};

// Column codes of a visual-resource table.
enum class ListColumn : std::uint8_t {
  Marker = 0,
  Id = 1,
  Type = 2,
  Shared = 3,
  Name = 4,
  Activity = 5,
  Views = 6,
  Updated = 7,
  Url = 8,
  Summary = 9,
};

// The layout of a table's activity and views columns, worked out once per table and
// handed with every cell: the widths of the three activity counts and of the views count,
// the blank columns spread around the likes count, and whether the marker column holds a
// slot for a favourite's "*" and one for a liked row's "+".
struct ActivityWidths {
  std::uint64_t comments = 1;
  std::uint64_t likes = 1;
  std::uint64_t dislikes = 1;
  std::uint64_t gap = 5;
  std::uint64_t views = 5;
  bool show_fav = false;
  bool show_like = false;
};

// A piece of a cell and its tone (a colour slot chosen by the table that draws it).
struct CellSegment {
  std::string text;
  std::uint8_t tone = 0;
  friend bool operator==(const CellSegment&, const CellSegment&) = default;
};

namespace visual_resource {

// Tags: each object's "id", else its "name"; shares: its "name", else its "id".
std::vector<std::string> ids_or_names(const Json& array);
std::vector<std::string> names_or_ids(const Json& array);
// "public", "code", "@", "+" for the flags that are set, in that order.
std::vector<std::string> share_markers(const ShareScope& scope);

// The cell of one column; ages are measured at `now`.
std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths,
                                     common::time_format::Instant now);
std::vector<CellSegment> format_cell(const VisualRow& row, ListColumn column, const ActivityWidths& widths);
// The same into a list the caller keeps, for tables that format many cells.
void format_cell_into(std::vector<CellSegment>& out, const VisualRow& row, ListColumn column,
                      const ActivityWidths& widths, common::time_format::Instant now);

// Favourites first, then liked rows, then the rest; each group newest first, rows whose
// time does not read after those that have one. Stable.
void sort_by_updated(std::vector<VisualRow>& rows);
// The same order as row numbers: the i-th row of the order is rows[order[i]].
std::vector<std::size_t> updated_order(const std::vector<VisualRow>& rows);

// What that order reads of a row: 0 for a favourite, 1 for a liked row, 2 for the rest, and
// its updated time when that reads as one.
struct UpdatedOrderKey {
  int rank = 2;
  std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> when;
};
UpdatedOrderKey updated_order_key(bool fav, bool like, std::string_view updated);
// updated_order of rows kept as their keys alone.
std::vector<std::size_t> updated_order(std::span<const UpdatedOrderKey> keys);

// The widest count texts (count_text_width) over the rows of a table.
struct WidestCounts {
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t dislikes = 0;
  std::uint64_t views = 0;
};
// The widths that fit counts that wide: each activity count at least 1 and the views at
// least 5, and a gap that fills the activity column to 8 cells but is never under 2. The
// marker slots stay off; the caller decides them.
ActivityWidths activity_widths(const WidestCounts& widest);
// Measured over the rows, with a marker slot for each flag that some row has.
ActivityWidths activity_widths(std::span<const VisualRow> rows);

// The count as its cells show it (ui::compact_count), padded on the left to `width`.
void append_count(std::string& out, std::uint64_t count, std::uint64_t width);
// The columns (and bytes) of that text unpadded.
std::size_t count_text_width(std::uint64_t count);

}  // namespace visual_resource

}  // namespace kavro::domain::plots
