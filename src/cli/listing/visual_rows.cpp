#include "cli/listing/visual_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "cli/filter.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "cli/resource_catalog.hpp"
#include "ui/text.hpp"

namespace kavro::cli::listing {

namespace {

using apps::plots::ListColumn;
using apps::plots::VisualResource;

constexpr std::string_view kIndexKey = "_visual_filter_index";

struct VisualCell {
  ListColumn column;
  std::string_view key;
};

// The table's columns in display order (Uri and Summary are not shown).
constexpr std::array<VisualCell, 8> kVisualCells{{{ListColumn::Marker, "fav"},
                                                  {ListColumn::Id, "id"},
                                                  {ListColumn::Type, "type"},
                                                  {ListColumn::Shared, "shared"},
                                                  {ListColumn::Activity, "activity"},
                                                  {ListColumn::Views, "views"},
                                                  {ListColumn::Name, "name"},
                                                  {ListColumn::Updated, "updated"}}};

std::string_view tone_colour(std::uint8_t tone, const output::Palette& p) {
  switch (tone) {
    case 3: return p.cyan;
    case 9:
    case 12: return p.yellow;
    case 10: return p.blue;
    case 11:
    case 15: return p.red;
    case 13:
    case 14: return p.green;
    default: return {};
  }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<VisualRow> retain_visual_rows(std::vector<VisualRow> rows, std::string_view me, bool all_resources) {
  std::unordered_set<std::string> seen;
  if (all_resources) seen.reserve(rows.size());
  std::string key;
  // Kept rows are moved down over removed ones; nothing moves while nothing is removed.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    VisualRow& row = rows[i];
    if (all_resources) {
      if (const auto owner = trim_white(row.owner); owner.size() != row.owner.size()) row.owner = std::string(owner);
      if (const auto id = trim_white(row.id); id.size() != row.id.size()) row.id = std::string(id);
    }
    row.mine = equal_ignoring_ascii_case(row.owner, me);
    row.refresh_tag_flags();
    if (all_resources) {
      if (row.owner.empty() || row.id.empty()) continue;
      key.assign(row.owner).append(1, '/').append(row.id);
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (!seen.insert(key).second) continue;
    }
    if (kept != i) rows[kept] = std::move(row);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  return rows;
}

std::expected<std::vector<VisualRow>, std::string> filter_visual_rows(std::vector<VisualRow> rows,
                                                                      std::span<const std::string> expressions) {
  if (expressions.empty()) return rows;
  std::vector<Json> documents;
  documents.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json document = VisualResource::to_json(rows[i]);
    document[std::string(kIndexKey)] = static_cast<std::uint64_t>(i);
    documents.push_back(std::move(document));
  }
  auto survivors = filter::retain_matching(std::move(documents), expressions);
  if (!survivors) return std::unexpected(std::move(survivors.error()));
  std::vector<bool> taken(rows.size(), false);
  std::vector<VisualRow> kept;
  kept.reserve(survivors->size());
  for (const auto& document : *survivors) {
    auto it = document.find(kIndexKey);
    std::uint64_t index = 0;
    if (it == document.end() || !it->is_number_unsigned()) continue;
    index = it->get<std::uint64_t>();
    if (index >= rows.size() || taken[index]) continue;
    taken[index] = true;
    kept.push_back(std::move(rows[index]));
  }
  return kept;
}

VisualTableWidths visual_widths(const std::vector<VisualRow>& rows) {
  VisualTableWidths widths;
  for (const auto& row : rows) {
    widths.comments = std::max<std::uint64_t>(widths.comments, count_width(row.num_comments));
    widths.likes = std::max<std::uint64_t>(widths.likes, count_width(row.num_likes));
    widths.dislikes = std::max<std::uint64_t>(widths.dislikes, count_width(row.num_dislikes));
    widths.views = std::max<std::uint64_t>(widths.views, count_width(row.views));
    widths.any_fav = widths.any_fav || row.fav;
    widths.any_like = widths.any_like || row.like;
  }
  const auto sum = static_cast<std::int64_t>(widths.comments + widths.likes + widths.dislikes);
  widths.activity_padding = static_cast<std::uint64_t>(std::max<std::int64_t>(2, 8 - sum));
  return widths;
}

std::vector<output::TableRow> visual_table_rows(const std::vector<VisualRow>& rows, const VisualTableWidths& widths,
                                                const output::Palette& palette, bool all_resources, Instant now) {
  for (std::uint64_t w : {widths.comments, widths.likes, widths.dislikes, widths.activity_padding, widths.views}) {
    if (w > 0xFFFF) throw std::out_of_range("Formatting argument out of range");
  }
  apps::plots::ActivityWidths activity{widths.comments, widths.likes,   widths.dislikes, widths.activity_padding,
                                       widths.views,    widths.any_fav, widths.any_like};
  std::vector<output::TableRow> table;
  table.reserve(rows.size());
  std::vector<apps::plots::CellSegment> segments;
  segments.reserve(8);
  for (const auto& row : rows) {
    output::TableRow out;
    out.cells.reserve(kVisualCells.size());
    for (const auto& [column, key] : kVisualCells) {
      std::string cell;
      if (column == ListColumn::Id && all_resources && !row.id.empty()) {
        cell = row.owner.empty() ? clean_cell_text(row.id) : clean_cell_text("@" + row.owner + "/" + row.id);
      } else {
        apps::plots::visual_resource::format_cell_into(segments, row, column, activity, now);
        for (auto& segment : segments) {
          clean_cell_text_in_place(segment.text);
          const std::string_view colour = tone_colour(segment.tone, palette);
          if (colour.empty() && segments.size() == 1) {
            cell = std::move(segment.text);
          } else if (colour.empty()) {
            cell += segment.text;
          } else {
            cell += colour;
            cell += segment.text;
            cell += palette.default_fg;
          }
        }
      }
      out.cells.emplace_back(key, std::move(cell));
    }
    table.push_back(std::move(out));
  }
  return table;
}

std::vector<output::TableColumn> visual_columns(std::size_t kind, const VisualTableWidths& widths) {
  const auto& row = resource_catalog::kind_row(kind < 4 ? kind : 0);
  std::vector<output::TableColumn> columns = kind_columns(row, output::kPlainPalette);
  return chain_columns(marker_column(widths.any_fav, widths.any_like), std::move(columns));
}

}  // namespace kavro::cli::listing
