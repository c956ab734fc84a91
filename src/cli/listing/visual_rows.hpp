#pragma once
// The listing of visual kinds (plots, grids, mails, docs): their rows kept and de-duplicated,
// filtered through their filter documents, measured, and turned into table cells.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/plots/visual_resource.hpp"
#include "common/timestamps.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using apps::plots::VisualRow;

struct VisualTableWidths {
  std::uint64_t comments = 1;
  std::uint64_t likes = 1;
  std::uint64_t dislikes = 1;
  std::uint64_t activity_padding = 5;
  std::uint64_t views = 5;
  bool any_fav = false;
  bool any_like = false;
};

// Marks the signed-in user's rows and refreshes their flags. With `all_resources` the
// owner and id are trimmed, and rows without either, or repeating an earlier owner/id
// (ignoring ASCII case), are removed.
std::vector<VisualRow> retain_visual_rows(std::vector<VisualRow> rows, std::string_view me, bool all_resources);

// The rows whose filter documents pass every expression, or the filter's failure.
std::expected<std::vector<VisualRow>, std::string> filter_visual_rows(std::vector<VisualRow> rows,
                                                                      std::span<const std::string> expressions);

VisualTableWidths visual_widths(const std::vector<VisualRow>& rows);

std::vector<output::TableRow> visual_table_rows(const std::vector<VisualRow>& rows, const VisualTableWidths& widths,
                                                const output::Palette& palette, bool all_resources, Instant now);

// `kind` is the row number 0-3.
std::vector<output::TableColumn> visual_columns(std::size_t kind, const VisualTableWidths& widths);

}  // namespace kavro::cli::listing
