/*
 * Decides which rows of visual resources stay, tests them against filters and renders them as
 * table cells. VisualRowRetainer is fed one row at a time and remembers the owner/id pairs it has
 * seen, so a separate listing needs its own retainer. Filtering wraps a row in a short-lived
 * reader instead of building a document for it. Rendering writes the cells one after another into
 * the table's single text, in the order of kVisualCells and with widths measured beforehand.
 */
#include "cli/listing/visual_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "cli/listing/cell_text.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "common/ui/text.hpp"
#include "platform/text/terminal_safe.hpp"
#include "services/filter.hpp"
#include "services/filter/marks.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::listing {

namespace {

using domain::plots::ListColumn;
using domain::plots::VisualResource;

// A row as the record filter sees it: the answers its filter document
// (VisualResource::to_json) would give, read from the row itself.
class VisualFilterRow final : public services::filter::RowReader {
 public:
  // Keeps a reference, not a copy, so the row must outlive this reader and the views it returns.
  explicit VisualFilterRow(const VisualRow& row) : row_(row) {}

  // The result may point into the row, at a literal or into `storage`, so the caller keeps both
  // row and storage alive while using it. `storage` should come in empty, because the "fav" and
  // "shared" branches append to it.
  std::string_view member_text(const std::string& column, std::string& storage) const override {
    if (const std::string* text = text_member(column)) return *text;
    // A row with both flags reads "*+", one with neither reads as empty text.
    if (column == "fav") {
      if (row_.fav) storage += '*';
      if (row_.like) storage += '+';
      return storage;
    }
    if (column == "public") return row_.is_public ? "true" : "false";
    if (column == "shared") {
      for (const auto& marker : domain::plots::visual_resource::share_markers(row_.share_scope)) {
        if (!storage.empty()) storage += ' ';
        storage += marker;
      }
      return storage;
    }
    const std::uint64_t* count = column == "_comments" ? &row_.num_comments
                                 : column == "_likes"   ? &row_.num_likes
                                 : column == "_dislikes" ? &row_.num_dislikes
                                 : column == "_views"   ? &row_.views
                                                        : nullptr;
    // An unknown column gives an empty text, which stays distinct from a count of zero, given as
    // "0".
    if (!count) return {};
    storage = std::to_string(*count);
    return storage;
  }
  // Answers only for the text fields; a flag or count such as "public" or "_views" gives an empty
  // view here, although member_text knows it.
  std::string_view string_member(std::string_view key) const override {
    const std::string* text = text_member(key);
    return text ? std::string_view(*text) : std::string_view();
  }
  std::string mark_text(services::filter::ColumnRule rule) const override {
    namespace marks = services::filter::marks;
    const auto& scope = row_.share_scope;
    switch (rule) {
      case services::filter::ColumnRule::Shared:
        // Each kind of sharing has a fixed place, with a dash where it is unset: a row that is
        // public and shared with a user group fills the slots with P, -, @ and -.
        return marks::four_slots(scope.is_public ? 'P' : '-', scope.connected ? 'C' : '-',
                                 scope.user_group ? '@' : '-', scope.organisation ? '+' : '-');
      case services::filter::ColumnRule::Public: return row_.is_public ? "P" : "-";
      case services::filter::ColumnRule::Relation:
      // Nothing of the row is read for these two rules, so all four slots are dashes.
      case services::filter::ColumnRule::Triggers: return marks::four_slots('-', '-', '-', '-');
      case services::filter::ColumnRule::Member: break;
    }
    return {};
  }

 private:
  // Null means the name is no text field, which differs from a field that is empty. member_text
  // relies on this to go on to the flags and counts. Note that "uri" reads the field called url.
  const std::string* text_member(std::string_view key) const {
    if (key == "id") return &row_.id;
    if (key == "name") return &row_.name;
    if (key == "type") return &row_.type;
    if (key == "summary") return &row_.summary;
    if (key == "uri") return &row_.url;
    if (key == "updated") return &row_.updated;
    return nullptr;
  }

  const VisualRow& row_;
};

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

// A tone without a case gives an empty colour, which append_toned takes as plain text.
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


// Whether cleaning a cell's text could change it.
bool needs_cleaning(std::string_view text) { return !platform::text::is_terminal_safe(text); }

// A service text as a cell shows it: line breaks dropped, then control characters.
void append_text(std::string& out, std::string_view text) {
  // Text that needs no cleaning is appended directly, without a temporary copy.
  if (!needs_cleaning(text)) {
    out += text;
    return;
  }
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    // Line breaks vanish without leaving a space, so "a\r\nb" becomes "ab".
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  out += clean_cell_text(joined);
}

// A piece in a colour slot: without a colour the text alone.
template <class Append>
void append_toned(std::string& out, std::string_view colour, const output::Palette& palette, Append&& append) {
  // Without a colour the closing default_fg is left out too, so plain output carries no stray
  // colour codes.
  if (colour.empty()) {
    append(out);
    return;
  }
  out += colour;
  append(out);
  out += palette.default_fg;
}

void append_toned_text(std::string& out, std::string_view colour, const output::Palette& palette,
                       std::string_view text) {
  append_toned(out, colour, palette, [text](std::string& o) { o += text; });
}

}  // namespace

// `me` is kept as a view, so the caller's text must outlive the retainer. seen_ is used only with
// `all_resources`, hence the reservation only in that case.
VisualRowRetainer::VisualRowRetainer(std::string_view me, bool all_resources, std::size_t expected_rows)
    : me_(me), all_resources_(all_resources) {
  if (all_resources) seen_.reserve(expected_rows);
}

void VisualRowRetainer::mark(VisualRow& row) const {
  if (all_resources_) {
    // trim_white only drops characters at the ends, so an equal size means nothing changed and the
    // assignment is skipped. The trimmed view points into row.owner itself, which is why it is
    // copied into a new string first. This has to happen before the comparison with me_, or an
    // owner with a leading space would not match.
    if (const auto owner = trim_white(row.owner); owner.size() != row.owner.size()) row.owner = std::string(owner);
    if (const auto id = trim_white(row.id); id.size() != row.id.size()) row.id = std::string(id);
  }
  row.mine = platform::text::equals_ignoring_ascii_case(row.owner, me_);  // neither side is known lower-case
  row.refresh_tag_flags();
}

// The row is marked before the decision, so a rejected row has been changed as well. Without
// `all_resources` every row stays, repeated ones included.
bool VisualRowRetainer::keep(VisualRow& row) {
  mark(row);
  if (!all_resources_) return true;
  if (row.owner.empty() || row.id.empty()) return false;
  // key_ is a member so that its buffer is reused from row to row. Owner "Ann" and id "X1" give
  // "ann/x1"; a later "ANN" and "x1" give the same key, the insertion fails and that row is
  // dropped, so the first one wins.
  key_.assign(row.owner).append(1, '/').append(row.id);
  for (char& c : key_) c = platform::text::ascii_lower(c);
  return seen_.insert(key_).second;
}

bool visual_row_matches(const VisualRow& row, std::span<const services::filter::PreparedFilter> filters) {
  return services::filter::matches_all(VisualFilterRow(row), filters);
}

output::TableCells visual_table_cells(const std::vector<VisualRow>& rows, std::vector<std::size_t> order,
                                      const ActivityWidths& widths, const output::Palette& palette,
                                      bool all_resources, Instant now) {
  // Checked once for the whole table, before any cell is written, rather than for every number of
  // every row.
  for (std::uint64_t w : {widths.comments, widths.likes, widths.dislikes, widths.gap, widths.views}) {
    if (w > 0xFFFF) throw std::out_of_range("Formatting argument out of range");
  }
  std::vector<std::string_view> keys;
  keys.reserve(kVisualCells.size());
  for (const auto& cell : kVisualCells) keys.push_back(cell.key);
  output::TableCells table(std::move(keys));
  table.reserve(rows.size(), 128);
  const std::string_view cyan = tone_colour(3, palette), yellow = tone_colour(9, palette),
                         blue = tone_colour(10, palette), red = tone_colour(11, palette),
                         green = tone_colour(13, palette);
  // The halves always add up to the gap, with the odd column on the left: a gap of 3 gives 2 and
  // 1.
  const auto left_gap = static_cast<std::size_t>((widths.gap + 1) / 2);
  const auto right_gap = static_cast<std::size_t>(widths.gap / 2);
  using namespace domain::plots::visual_resource;
  // Cells are appended straight to the table's text, each closed in the order of the keys.
  std::string& cell = table.open_cell();
  std::size_t slot = 0;
  std::size_t begin = 0;
  // Closes the cell that runs from `begin` to the end of the text and starts the next one there.
  // Each cell needs exactly one call: leaving one out would join two cells and move the later ones
  // into the wrong slots.
  const auto put = [&](std::string_view key) {
    table.close_cell(slot, begin);
    // Checks, in builds with assertions on, that the cells are written in the order of
    // kVisualCells.
    assert(table.keys()[slot] == key);
    ++slot;
    begin = table.text_end();
  };
  for (const auto& row : rows) {
    table.add_row();
    slot = 0;
    begin = table.text_end();
    cell += ' ';
    // A slot exists only when its show flag is set, and a row without the flag fills it with a
    // space so that the markers line up. With both slots shown, a favourite that is not liked
    // reads " *  ".
    if (widths.show_fav) row.fav ? append_toned_text(cell, yellow, palette, "*") : void(cell += ' ');
    if (widths.show_like) row.like ? append_toned_text(cell, blue, palette, "+") : void(cell += ' ');
    cell += ' ';
    put("fav");

    // Shows owner and id together, as in "@ann/x1", or the bare id when there is no owner. A row
    // without an id takes the last branch, so its owner is not shown either.
    if (all_resources && !row.id.empty()) {
      if (row.owner.empty()) {
        cell += clean_cell_text(row.id);
      } else if (needs_cleaning(row.owner) || needs_cleaning(row.id)) {
        cell += clean_cell_text("@" + row.owner + "/" + row.id);
      } else {
        // Gives the same text as the joined form above, but appends the parts directly and so
        // needs no temporary string.
        cell += '@';
        cell += row.owner;
        cell += '/';
        cell += row.id;
      }
    } else {
      append_text(cell, row.id);
    }
    put("id");

    append_toned(cell, cyan, palette, [&](std::string& out) { append_text(out, row.type); });
    put("type");

    const auto& scope = row.share_scope;
    // All four slots are written for every row, a dash for each unset one, so the cell is seven
    // characters wide apart from colour codes: "P - @ -" for a public row shared with a user
    // group.
    scope.is_public ? append_toned_text(cell, red, palette, "P") : void(cell += '-');
    for (const auto& [set, mark, colour] : {std::tuple{scope.connected, "C", yellow},
                                            std::tuple{scope.user_group, "@", green},
                                            std::tuple{scope.organisation, "+", green}}) {
      cell += ' ';
      set ? append_toned_text(cell, colour, palette, mark) : void(cell += '-');
    }
    put("shared");

    append_count(cell, row.num_comments, widths.comments);
    // The gaps are written outside the coloured pieces, so they carry no colour of their own.
    cell.append(left_gap, ' ');
    append_toned(cell, blue, palette, [&](std::string& out) { append_count(out, row.num_likes, widths.likes); });
    cell.append(right_gap, ' ');
    append_toned(cell, red, palette, [&](std::string& out) { append_count(out, row.num_dislikes, widths.dislikes); });
    put("activity");

    append_count(cell, row.views, widths.views);
    put("views");

    append_text(cell, row.name);
    put("name");

    // `now` comes from the caller, so all rows measure their age against the same instant.
    append_text(cell, common::time_format::relative_time(row.updated, false, now));
    put("updated");
  }
  // Rows were added in the order of `rows`, so `order` must hold row numbers of that vector.
  table.show_in_order(std::move(order));
  return table;
}

// The marker column is passed ahead of the kind's own columns, as "fav" leads kVisualCells. Use
// the same widths here as for visual_table_cells: their show flags also decide how many slots a
// marker cell has.
std::vector<output::TableColumn> visual_columns(services::resource_catalog::Kind kind, const ActivityWidths& widths) {
  const auto& row = domain::plots::visual_row(kind);
  std::vector<output::TableColumn> columns = kind_columns(row, output::kPlainPalette);
  return chain_columns(marker_column(widths.show_fav, widths.show_like), std::move(columns));
}

}  // namespace kavro::cli::listing
