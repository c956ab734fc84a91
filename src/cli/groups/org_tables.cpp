/*
 * Turns organisation and group rows into terminal tables. Rows read as Json pass through
 * org_table_row into a compact form, have the widths of their count columns measured together, and
 * then become cells keyed by the names org_columns uses. Measuring takes the whole set of rows, so
 * no count text can be made before the last row has been seen. Groups already held as compact rows
 * skip the intermediate table and are written straight into one text under the same columns, so a
 * change to a group's cells has to be made on both paths to keep them alike.
 */
#include "cli/groups/org_tables.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/groups/checks.hpp"
#include "cli/listing/cell_text.hpp"
#include "cli/listing/text.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::groups {

// Two passes over the rows: the first finds the widest count of each kind, the second pads to it.
// Counts 7, 0 and 120 of one kind give width 3 and the texts "  7", "  -" and "120". Texts come
// out in row order, which callers rely on when they pair them by index.
CountBlock count_block(std::span<const listing::KindCounts> counts) {
  // Widths from the numbers, then each row's text written once: a text per count first was
  // six strings a row to make and let go.
  std::array<std::size_t, listing::kCountedKindCount> widths;
  // One column is the least a kind needs, for its letter or a "-". With no rows at all the title
  // still comes out, one letter per kind.
  widths.fill(1);
  for (const listing::KindCounts& row : counts) {
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
      // A zero is shown as "-", which fits the starting width, so it is not measured.
      if (row[k] != 0) widths[k] = std::max(widths[k], fmt::formatted_size("{}", row[k]));
    }
  }
  CountBlock block;
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
    if (k > 0) block.title += ' ';
    listing::append_padded_left(block.title, listing::kCountLetters[k], widths[k]);
  }
  block.texts.reserve(counts.size());
  for (const listing::KindCounts& row : counts) {
    std::string& text = block.texts.emplace_back();
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
      if (k > 0) text += ' ';
      // The digits live inside `number`, and the view taken below points into it, so it has to
      // stay in scope until the append is done.
      fmt::format_int number(row[k]);
      listing::append_padded_left(text, row[k] == 0 ? std::string_view("-") : std::string_view(number.data(), number.size()),
                                  widths[k]);
    }
  }
  return block;
}

namespace {

CountBlock count_block_of(std::span<const OrgTableRow> rows) {
  std::vector<listing::KindCounts> counts;
  counts.reserve(rows.size());
  for (const OrgTableRow& row : rows) counts.push_back(row.counts);
  return count_block(counts);
}

// The keys set here must match those in org_columns for the same `orgs`: organisations get
// "groups" and a subdomain flag in "state", groups get "mail" instead. The role is cleaned before
// role_cell sees it, so the colour is put around the cleaned text.
output::TableRow org_cells(const OrgTableRow& row, std::string_view content, const Look& look, bool orgs) {
  const output::Palette& p = look.palette;
  output::TableRow cells;
  cells.set("id", listing::clean_cell_text(row.id));
  cells.set("name", listing::clean_cell_text(row.name));
  cells.set("role", role_cell(listing::clean_cell_text(row.role), p));
  if (orgs) cells.set("groups", fmt::format("{}", row.groups));
  cells.set("members", fmt::format("{}", row.members));
  std::string state = output::flag_cell(row.is_public, "P", p.red, p);
  state += ' ';
  state += output::flag_cell(row.is_open, "O", p.red, p);
  if (orgs) {
    state += ' ';
    state += output::flag_cell(row.enable_subdomain, "S", p.yellow, p);
  } else {
    std::string mail = output::flag_cell(row.allow_inbound_mail, "M", p.yellow, p);
    mail += ' ';
    mail += output::flag_cell(row.mail_verify_spf, "S", p.green, p);
    mail += ' ';
    mail += output::flag_cell(row.mail_verify_dkim, "D", p.green, p);
    cells.set("mail", std::move(mail));
  }
  cells.set("state", std::move(state));
  cells.set("content", std::string(content));
  std::string joined;
  listing::append_age_cell(joined, row.created, false, look.now);
  cells.set("joined", std::move(joined));
  return cells;
}

// `title` heads the count column and must come from the same measuring as the count texts, or the
// letters would not stand above their numbers.
std::vector<output::TableColumn> org_columns(std::string title, const Look& look, bool orgs) {
  const output::Palette& p = look.palette;
  auto right = [](output::TableColumn c) {
    c.align = output::Align::Right;
    return c;
  };
  std::vector<output::TableColumn> columns;
  columns.push_back(column(orgs ? "Org ID" : "Group ID", "id", p.cyan));
  columns.push_back(column("Name", "name", {}, 1));
  columns.push_back(column("Role", "role"));
  if (orgs) columns.push_back(right(column("Grp", "groups")));
  columns.push_back(right(column("Mem", "members")));
  columns.push_back(column("State", "state"));
  if (!orgs) columns.push_back(column("Mail", "mail"));
  columns.push_back(column(std::move(title), "content"));
  columns.push_back(column(orgs ? "Joined" : "Created", "joined"));
  return columns;
}

// The order matters: every row is made compact first, then the counts are measured as one block,
// then texts[i] is joined to compact[i]. The title is moved out last and leaves the texts
// untouched.
Table build(std::span<const Json> rows, const Look& look, bool orgs) {
  std::vector<OrgTableRow> compact;
  compact.reserve(rows.size());
  for (const Json& row : rows) compact.push_back(org_table_row(row));
  CountBlock block = count_block_of(compact);
  Table table;
  table.rows.reserve(rows.size());
  for (std::size_t i = 0; i < compact.size(); ++i) table.rows.push_back(org_cells(compact[i], block.texts[i], look, orgs));
  table.columns = org_columns(std::move(block.title), look, orgs);
  return table;
}

}  // namespace

std::string role_cell(std::string_view role, const output::Palette& palette) {
  std::string_view colour;
  // The match is exact, capitals included: "Admin" keeps the empty colour, as any other role does.
  if (role == "founder") colour = palette.yellow;
  else if (role == "admin") colour = palette.red;
  else if (role == "superuser") colour = palette.cyan;
  return output::paint(palette, colour, role);
}

std::string count_text(const Json& row, std::string_view field) {
  // Zero stands both for a real count of zero and for a field without a usable count, so the two
  // look the same in the table.
  const std::uint64_t value = listing::member_count(row, field);
  return value == 0 ? std::string("-") : fmt::format("{}", value);
}

CountBlock resource_count_block(std::span<const Json> rows) {
  std::vector<listing::KindCounts> counts(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
      counts[r][k] = listing::member_count(rows[r], listing::kCountedFields[k]);
    }
  }
  return count_block(counts);
}

// One form serves both tables, so fields that one of them leaves out are read as well: the mail
// flags for an organisation, the groups count and subdomain flag for a group. The strings are the
// row's own, so it may outlive `row`.
OrgTableRow org_table_row(const Json& row) {
  OrgTableRow out;
  out.id = text_field(row, "id");
  out.name = text_field(row, "name");
  out.role = text_field(row, "role");
  out.created = text_field(row, "created");
  out.groups = listing::member_count(row, "groups_count");
  out.members = listing::member_count(row, "members_count");
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
    out.counts[k] = listing::member_count(row, listing::kCountedFields[k]);
  }
  out.is_public = flag(row, "public");
  out.is_open = flag(row, "is_open");
  out.enable_subdomain = flag(row, "enable_subdomain");
  out.allow_inbound_mail = flag(row, "allow_inbound_mail");
  out.mail_verify_spf = flag(row, "mail_verify_spf");
  out.mail_verify_dkim = flag(row, "mail_verify_dkim");
  return out;
}

void sort_by_folded_name(std::vector<OrgTableRow>& rows) {
  // The order is found on indices and the rows then put in place by following its cycles:
  // a folded copy of every name and a second block of rows were fresh memory to fault in.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // After this, order[i] is the index of the row that belongs at place i. The rows stay put while
  // the comparison reads them, and as the indices start ascending, names alike once folded, such
  // as "Ops" and "ops", keep their incoming order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return folded_less(rows[a].name, rows[b].name); });
  for (std::size_t start = 0; start < order.size(); ++start) {
    // Either the row was in its place from the start or an earlier cycle has already filled it.
    if (order[start] == start) continue;
    // Row `start` takes the row order names, which takes the one its place names, and so
    // on round the cycle; each place is marked done as it is filled.
    OrgTableRow held = std::move(rows[start]);
    // For the names b, C, a the order is 2, 0, 1: place 0 takes a from 2, place 2 takes C from 1,
    // and place 1 wants row 0, which ends the loop. The result is a, b, C.
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      rows[at] = std::move(rows[from]);
      order[at] = at;
      at = from;
    }
    // The last place of the cycle wants row `start`, whose slot was overwritten by the first step,
    // so it is filled from `held`.
    rows[at] = std::move(held);
    order[at] = at;
  }
}

// The cells of org_cells (of a group) written straight into the table's text: an
// organisation of 100,000 groups made a row of eight strings and six count texts for each
// before copying them in.
std::expected<void, std::string> print_groups(std::span<const OrgTableRow> rows, bool striped, const Look& look) {
  const output::Palette& p = look.palette;
  // count_block's widths and title, its texts made as each row is written.
  std::array<std::size_t, listing::kCountedKindCount> widths;
  widths.fill(1);
  for (const OrgTableRow& row : rows) {
    for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
      if (row.counts[k] != 0) widths[k] = std::max(widths[k], fmt::formatted_size("{}", row.counts[k]));
    }
  }
  std::string title;
  for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
    if (k > 0) title += ' ';
    listing::append_padded_left(title, listing::kCountLetters[k], widths[k]);
  }
  // The slots stand in the same order as the names given to `cells`, so a slot's number is its
  // name's position. A column added to one has to go into the other at the same place, and into
  // org_columns.
  enum Slot : std::size_t { id, name, role, members, state, mail, content, joined };
  output::TableCells cells({"id", "name", "role", "members", "state", "mail", "content", "joined"});
  cells.reserve(rows.size(), 96);
  // Most groups of one organisation share their creation time.
  std::string last_created, last_age;
  for (const OrgTableRow& row : rows) {
    cells.add_row();
    auto cell = [&](Slot slot, auto&& write) {
      // The start has to be read before `write` appends anything, as it marks where this cell's
      // text begins in the shared text.
      const std::size_t begin = cells.text_end();
      write(cells.open_cell());
      cells.close_cell(slot, begin);
    };
    cell(id, [&](std::string& o) { listing::append_clean_cell_text(o, row.id); });
    cell(name, [&](std::string& o) { listing::append_clean_cell_text(o, row.name); });
    cell(role, [&](std::string& o) { o += role_cell(listing::clean_cell_text(row.role), p); });
    cell(members, [&](std::string& o) { fmt::format_to(std::back_inserter(o), "{}", row.members); });
    cell(state, [&](std::string& o) {
      listing::append_flag(o, row.is_public, "P", p.red, p);
      o += ' ';
      listing::append_flag(o, row.is_open, "O", p.red, p);
    });
    cell(mail, [&](std::string& o) {
      listing::append_flag(o, row.allow_inbound_mail, "M", p.yellow, p);
      o += ' ';
      listing::append_flag(o, row.mail_verify_spf, "S", p.green, p);
      o += ' ';
      listing::append_flag(o, row.mail_verify_dkim, "D", p.green, p);
    });
    cell(content, [&](std::string& o) {
      for (std::size_t k = 0; k < listing::kCountedKindCount; ++k) {
        if (k > 0) o += ' ';
        if (row.counts[k] == 0) {
          listing::append_padded_left(o, "-", widths[k]);
          continue;
        }
        // A 64-bit count has at most 20 digits, so it fits. No terminator is written, hence the
        // length taken from `end`.
        char digits[24];
        const auto end = fmt::format_to(digits, "{}", row.counts[k]);
        listing::append_padded_left(o, std::string_view(digits, static_cast<std::size_t>(end - digits)), widths[k]);
      }
    });
    cell(joined, [&](std::string& o) {
      // The age is reused while neighbouring rows share a creation time, which holds because
      // look.now is the same for the whole loop. The test for an empty age covers a first row
      // whose time is empty and so equals the initial last_created.
      if (row.created != last_created || last_age.empty()) {
        last_age.clear();
        listing::append_age_cell(last_age, row.created, false, look.now);
        last_created = row.created;
      }
      o += last_age;
    });
  }
  return print_cells(cells, org_columns(std::move(title), look, false), look, striped, "Could not write group list");
}

Table org_table(std::span<const Json> rows, const Look& look) { return build(rows, look, true); }
Table group_table(std::span<const Json> rows, const Look& look) { return build(rows, look, false); }

std::expected<void, std::string> print_orgs(std::span<const Json> rows, bool striped, const Look& look) {
  return print(org_table(rows, look), look, striped, "Could not write organisation list");
}

// Takes the way through a full Table; rows already compact choose the other overload by their
// type. Both give the same failure text.
std::expected<void, std::string> print_groups(std::span<const Json> rows, bool striped, const Look& look) {
  return print(group_table(rows, look), look, striped, "Could not write group list");
}

}  // namespace kavro::cli::groups
