#pragma once
// The listing of visual kinds (plots, grids, mails, docs): their rows kept and de-duplicated,
// filtered through their filter documents, measured, and turned into table cells.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/plots/visual_resource.hpp"
#include "services/resource_catalog/kind.hpp"
#include "common/timestamps.hpp"
#include "services/filter.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using domain::plots::ActivityWidths;
using domain::plots::VisualRow;

// Which rows of a listing stay, for rows read one after another: `keep` marks the signed-in
// user's rows and refreshes their flags; with `all_resources` it trims the owner and id, and
// answers false for rows without either or repeating an earlier owner/id (ignoring ASCII
// case).
class VisualRowRetainer {
 public:
  VisualRowRetainer(std::string_view me, bool all_resources, std::size_t expected_rows = 0);
  bool keep(VisualRow& row);
  // keep's changes to a row that is known to stay: one whose owner/id no earlier row
  // repeats and has both (as an all listing's pages give them).
  void mark(VisualRow& row) const;

 private:
  std::string_view me_;
  bool all_resources_;
  std::unordered_set<std::string> seen_;
  std::string key_;
};

// Whether the row passes every filter, as its filter document would.
bool visual_row_matches(const VisualRow& row, std::span<const services::filter::PreparedFilter> filters);

// The table's widths (as the full-screen table measures them), with the marker column's
// slots only for the flags some row has.
inline ActivityWidths visual_widths(const std::vector<VisualRow>& rows) {
  return domain::plots::visual_resource::activity_widths(rows);
}

// The table of the rows, its rows in the order of `rows` and shown in `order` (row
// numbers, as apps::plots::visual_resource::updated_order gives them).
output::TableCells visual_table_cells(const std::vector<VisualRow>& rows, std::vector<std::size_t> order,
                                      const ActivityWidths& widths, const output::Palette& palette,
                                      bool all_resources, Instant now);

// `kind` is the row number 0-3.
std::vector<output::TableColumn> visual_columns(services::resource_catalog::Kind kind, const ActivityWidths& widths);

}  // namespace kavro::cli::listing
