/*
 * Keeps the resources of a group as compact rows and turns them into a display order, table
 * columns and cells. Rows enter through add, which packs their texts into one buffer; order() then
 * yields indices, and the cells are written in the order the caller passes. Columns and cells each
 * work out from the rows which marks are in use, so both must be given the same rows and kind to
 * fit together. The last two functions serve the comment threads of a group instead.
 */
#include "cli/groups/group_resources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/comments/thread.hpp"
#include "cli/groups/checks.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/text.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::groups {

listing::FavUpdatedKey group_resource_order_key(bool fav, bool like, std::string_view updated) {
  listing::FavUpdatedKey key;
  // A row that is both favourite and liked gets class 0, as the favourite is tested first.
  key.fav_class = fav ? 0 : like ? 1 : 2;
  // A time that cannot be parsed leaves `updated` as the key was created; the row is still listed.
  if (auto t = common::time_format::parse_api_timestamp(updated)) key.updated = std::pair{t->seconds, t->fraction};
  return key;
}

void GroupResourceRows::add(const std::array<std::string_view, kFields>& texts, const Marks& marks) {
  Entry entry;
  entry.begin = text_.size();
  entry.marks = marks;
  for (std::size_t f = 0; f < kFields; ++f) {
    text_ += texts[f];
    // Ends count from the row's own begin, so 32 bits need to hold the length of one row's texts
    // and not of the whole buffer. Each end is also where the next text starts: "ann" and "42"
    // give ends 3 and 5.
    entry.ends[f] = static_cast<std::uint32_t>(text_.size() - entry.begin);
  }
  rows_.push_back(entry);
}

void GroupResourceRows::add(const GroupResourceRow& row) {
  // The buffer holds no field names: a text is known by its place in this list, which must agree
  // with the Field values.
  add({row.username, row.id, row.type, row.name, row.updated, row.uri, row.summary, row.last_run_time},
      Marks{row.fav, row.like, row.shared});
}

GroupResourceRow GroupResourceRows::row(std::size_t i) const {
  GroupResourceRow out;
  out.username = text(i, Username);
  out.id = text(i, Id);
  out.type = text(i, Type);
  out.name = text(i, Name);
  out.updated = text(i, Updated);
  out.uri = text(i, Uri);
  out.summary = text(i, Summary);
  out.last_run_time = text(i, LastRunTime);
  out.fav = marks(i).fav;
  out.like = marks(i).like;
  out.shared = marks(i).shared;
  return out;
}

std::vector<std::size_t> GroupResourceRows::order() const {
  std::vector<std::pair<listing::FavUpdatedKey, std::size_t>> keyed;
  keyed.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    // Keys are made once per row, so a timestamp is not parsed again at each comparison of the
    // sort. The index travels with its key, and rows with equal keys keep the order in which they
    // were added.
    keyed.emplace_back(group_resource_order_key(marks(i).fav, marks(i).like, text(i, Updated)), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return listing::cmp_fav_updated_keys(a.first, b.first); });
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& [key, i] : keyed) out.push_back(i);
  return out;
}

namespace {

// Whether any row is a favourite, and whether any is liked: the marks column shows a
// slot for each.
struct MarkSlots {
  bool stars = false;
  bool likes = false;
};

MarkSlots mark_slots(const GroupResourceRows& rows) {
  MarkSlots slots;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    slots.stars = slots.stars || rows.marks(i).fav;
    slots.likes = slots.likes || rows.marks(i).like;
  }
  return slots;
}

constexpr std::array<std::string_view, 10> kCellKeys{"fav",     "username", "id",  "type",    "last_run",
                                                     "shared",  "name",     "updated", "uri", "summary"};
// These values index kCellKeys, so the two lists must change together: LastRunCell is 4, and
// kCellKeys[4] is "last_run".
enum CellSlot : std::size_t { FavCell, UsernameCell, IdCell, TypeCell, LastRunCell, SharedCell, NameCell,
                              UpdatedCell, UriCell, SummaryCell };

std::vector<output::TableColumn> resource_columns(services::resource_catalog::Kind kind, MarkSlots marks, const Look& look) {
  const output::Palette& p = look.palette;
  const auto& row_kind = services::resource_catalog::kind_row(kind);
  std::vector<output::TableColumn> columns;
  if (marks.stars || marks.likes) {
    // The blank heading is as wide as the cell: a space on either side and one place per mark in
    // use. The bools add as 0 or 1, so stars alone give 3 and both marks give 4.
    output::TableColumn fav = column(std::string(2 + marks.stars + marks.likes, ' '), "fav");
    fav.blank_rule = true;
    fav.no_gap = true;
    columns.push_back(std::move(fav));
  }
  columns.push_back(column("Username", "username", p.cyan));
  columns.push_back(column(fmt::format("{} ID", row_kind.capital), "id", p.cyan));
  columns.push_back(column("Type", "type", p.cyan));
  if (kind == services::resource_catalog::Kind::Job) columns.push_back(column("Last Run", "last_run"));
  output::TableColumn shared = column("Shared", "shared");
  shared.keep = true;
  columns.push_back(std::move(shared));
  output::TableColumn name = column("Name", "name", {}, 1);
  name.drop_priority = 2;
  columns.push_back(std::move(name));
  columns.push_back(column("Updated", "updated"));
  columns.push_back(column("Url", "uri"));
  columns.push_back(column("Summary", "summary", {}, 2));
  return columns;
}

}  // namespace

GroupResourceRow group_resource_compact(const Json& row) {
  GroupResourceRow out;
  out.username = text_field(row, "username");
  out.id = text_field(row, "id");
  out.type = text_field(row, "type");
  out.name = text_field(row, "name");
  out.updated = text_field(row, "updated");
  out.uri = text_field(row, "uri");
  out.summary = text_field(row, "summary");
  out.last_run_time = text_field(row, "last_run_time");
  const std::string_view fav = text_field(row, "fav");
  // One text carries both marks, so "*+" sets the two flags.
  out.fav = fav.find('*') != std::string_view::npos;
  out.like = fav.find('+') != std::string_view::npos;
  for (const Json& share : items_of(member_of(row, "shared"))) {
    // front() below needs a non-empty string, so empty entries are skipped along with those that
    // are not strings.
    if (!share.is_string() || share.get_ref<const std::string&>().empty()) continue;
    // Only the first character counts: "@ann" and "@bob" both set the third flag, and an entry
    // with another start sets none.
    switch (share.get_ref<const std::string&>().front()) {
      case 'p': out.shared[0] = true; break;
      case 'c': out.shared[1] = true; break;
      case '@': out.shared[2] = true; break;
      case '+': out.shared[3] = true; break;
      default: break;
    }
  }
  return out;
}

output::TableCells group_resource_cells(services::resource_catalog::Kind kind, const GroupResourceRows& rows,
                                        std::span<const std::size_t> order, const Look& look) {
  const output::Palette& p = look.palette;
  // Taken over all rows before the first is written, since one favourite anywhere gives every row
  // a place for the star.
  const MarkSlots slots = mark_slots(rows);
  const bool jobs = kind == services::resource_catalog::Kind::Job;
  output::TableCells cells({kCellKeys.begin(), kCellKeys.end()});
  cells.reserve(rows.size(), 160);
  std::string& out = cells.open_cell();
  // Rows are added as they are shown, so that their cells follow each other in the buffer.
  for (const std::size_t i : order) {
    cells.add_row();
    const GroupResourceRows::Marks& marks = rows.marks(i);
    // Whatever `write` appends to `out` after `begin` is noted becomes the text of the cell, so a
    // writer must append there and nowhere else.
    auto cell = [&](std::size_t slot, auto&& write) {
      const std::size_t begin = cells.text_end();
      write();
      cells.close_cell(slot, begin);
    };
    auto clean = [&](std::size_t slot, GroupResourceRows::Field field) {
      cell(slot, [&] { listing::append_clean_cell_text(out, rows.text(i, field)); });
    };
    if (slots.stars || slots.likes) {
      cell(FavCell, [&] {
        out += ' ';
        // A row without the mark gets a blank in its place, which keeps the two marks in line:
        // with both in use, a row that is only liked reads "  + ".
        if (slots.stars) out += marks.fav ? output::paint(p, p.yellow, "*") : " ";
        if (slots.likes) out += marks.like ? output::paint(p, p.blue, "+") : " ";
        out += ' ';
      });
    }
    clean(UsernameCell, GroupResourceRows::Username);
    clean(IdCell, GroupResourceRows::Id);
    clean(TypeCell, GroupResourceRows::Type);
    // For other kinds this cell stays unset, matching resource_columns, which adds the column for
    // jobs alone.
    if (jobs) {
      cell(LastRunCell, [&] { listing::append_age_cell(out, rows.text(i, GroupResourceRows::LastRunTime), true, look.now); });
    }
    // The flag positions are those group_resource_compact fills: p, c, @ and +.
    cell(SharedCell, [&] {
      listing::append_flag(out, marks.shared[0], "P", p.red, p);
      out += ' ';
      listing::append_flag(out, marks.shared[1], "C", p.yellow, p);
      out += ' ';
      listing::append_flag(out, marks.shared[2], "@", p.green, p);
      out += ' ';
      listing::append_flag(out, marks.shared[3], "+", p.green, p);
    });
    clean(NameCell, GroupResourceRows::Name);
    cell(UpdatedCell, [&] {
      listing::append_clean_cell_text(out, common::time_format::local_minutes(rows.text(i, GroupResourceRows::Updated)));
    });
    clean(UriCell, GroupResourceRows::Uri);
    clean(SummaryCell, GroupResourceRows::Summary);
  }
  return cells;
}

std::vector<output::TableColumn> group_resource_columns(services::resource_catalog::Kind kind, const GroupResourceRows& rows,
                                                        const Look& look) {
  return resource_columns(kind, mark_slots(rows), look);
}

Table group_resource_table(services::resource_catalog::Kind kind, std::span<const Json> rows, const Look& look) {
  GroupResourceRows compact;
  for (const Json& row : rows) compact.add(group_resource_compact(row));
  // An identity order, since this table shows the rows as the caller arranged them and does not
  // call order().
  std::vector<std::size_t> as_given(compact.size());
  for (std::size_t i = 0; i < as_given.size(); ++i) as_given[i] = i;
  const output::TableCells cells = group_resource_cells(kind, compact, as_given, look);
  Table table;
  for (std::size_t r = 0; r < cells.size(); ++r) {
    output::TableRow& row = table.rows.emplace_back();
    for (std::size_t slot = 0; slot < kCellKeys.size(); ++slot) {
      // An empty cell is left out of the row altogether, so its key is absent there instead of
      // holding an empty text.
      if (!cells.get(r, slot).empty()) row.set(kCellKeys[slot], std::string(cells.get(r, slot)));
    }
  }
  table.columns = group_resource_columns(kind, compact, look);
  return table;
}

bool has_unfetched_replies(const Json& comment) {
  if (!comment.is_object()) return false;
  const auto replies = items_of(member_of(comment, "replies"));
  // Only a comment with none of its replies present counts here: a count of 2 with an empty list
  // is true, while a count of 5 with 3 replies present goes on to ask those 3 in turn.
  if (listing::member_count(comment, "num_replies") > 0 && replies.empty()) return true;
  return std::any_of(replies.begin(), replies.end(), [](const Json& reply) { return has_unfetched_replies(reply); });
}

// Group threads quote no resource's variables: an empty map leaves quoted variables
// unresolved.
std::string render_group_thread(const Json& topics, std::string_view me, const output::Palette& palette) {
  const comments::VariableMap no_variables;
  return comments::render_thread(topics, me, no_variables, palette);
}

}  // namespace kavro::cli::groups
