/*
 * Takes JSON entries through the steps of a visual listing and checks what comes out of each.
 * Entries are read into VisualRow values, a VisualRowRetainer decides which stay and marks the
 * viewer's own, prepared filters remove others, visual_widths measures what is left, and
 * visual_table_cells and visual_columns use those widths for cells and titles. The order matters:
 * marks and tag flags are set while retaining, and widths must come from the same rows that are
 * then rendered. The last test compares the cells with those of a separate reference formatter.
 */
#include "cli/listing/visual_rows.hpp"

#include <gtest/gtest.h>

#include "cli/listing/api_instant.hpp"
#include "cli/listing/reference_listing.hpp"

namespace kavro::cli::listing {
namespace {

using domain::plots::VisualResource;
using Json = nlohmann::ordered_json;

using api_instant::at;

// Reads the entries as plots whatever the test is about; the kind matters again just for the
// column titles, which visual_columns is given separately.
std::vector<VisualRow> rows_of(const char* entries) {
  std::vector<VisualRow> rows;
  for (const auto& entry : Json::parse(entries)) rows.push_back(VisualResource::from_json(entry, services::resource_catalog::Kind::Plot));
  return rows;
}

// The rows a listing keeps, as it keeps them while reading.
std::vector<VisualRow> retain_visual_rows(std::vector<VisualRow> rows, std::string_view me, bool all_resources) {
  // One retainer has to see the whole sequence, because in an all listing it must remember earlier
  // rows to recognise a repeat.
  VisualRowRetainer retainer(me, all_resources, rows.size());
  std::vector<VisualRow> kept;
  for (auto& row : rows) {
    // keep also writes to the row, setting the own mark and the tag flags, so the row is moved out
    // after the call and not before.
    if (retainer.keep(row)) kept.push_back(std::move(row));
  }
  return kept;
}

// The rows that pass the listing's filters, or the filters' failure.
std::expected<std::vector<VisualRow>, std::string> filter_visual_rows(std::vector<VisualRow> rows,
                                                                      std::span<const std::string> expressions) {
  // Expressions are prepared once, before a row is looked at. An unknown column therefore fails
  // even when there are no rows, which the Filters test relies on.
  auto filters = services::filter::prepare_all(expressions);
  if (!filters) return std::unexpected(std::move(filters.error()));
  std::erase_if(rows, [&](const VisualRow& row) { return !visual_row_matches(row, *filters); });
  return rows;
}

// The table's rows, each as its cells by key.
std::vector<output::TableRow> visual_table_rows(const std::vector<VisualRow>& rows, const ActivityWidths& widths,
                                                const output::Palette& palette, bool all_resources, Instant now) {
  // The identity order shows row i at place i, so the result can be indexed like the input.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto cells = visual_table_cells(rows, order, widths, palette, all_resources, now);
  std::vector<output::TableRow> out(cells.size());
  for (std::size_t row = 0; row < cells.size(); ++row) {
    for (std::size_t slot = 0; slot < cells.keys().size(); ++slot) {
      // The text is copied because the cell table is local to this function and the returned rows
      // outlive it.
      out[row].cells.emplace_back(cells.keys()[slot], std::string(cells.get(row, slot)));
    }
  }
  return out;
}

std::string ids(const std::vector<VisualRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += r.owner + "/" + r.id + (r.mine ? "*" : "") + " ";
  return out;
}

// An all listing trims owner and id and compares them without case, so " ada "/" W " and "ADA"/"w"
// are one resource and the first spelling stays. Rows without an owner or an id are dropped there.
// The other listing keeps all five entries untouched and just marks the own one, "Demo" matching
// "demo".
TEST(VisualRows, RetainMarksOwnRowsAndDeduplicatesAllListings) {
  const char* entries = R"([
    {"id": "a", "author": {"username": "Demo"}},
    {"id": " W ", "author": {"username": " ada "}},
    {"id": "w", "author": {"username": "ADA"}},
    {"id": "x", "author": null},
    {"id": "", "author": {"username": "ada"}}])";
  EXPECT_EQ(ids(retain_visual_rows(rows_of(entries), "demo", true)), "Demo/a* ada/W ");
  EXPECT_EQ(ids(retain_visual_rows(rows_of(entries), "demo", false)), "Demo/a*  ada / W  ADA/w /x ada/ ");
}

TEST(VisualRows, RetainRefreshesTagFlags) {
  auto rows = rows_of(R"([{"id": "a", "author": {"username": "me"}}])");
  // The tag is added after the row was read, so the flag can be true below only if retaining works
  // it out again from the tags.
  rows[0].tags = {"like"};
  rows = retain_visual_rows(std::move(rows), "me", false);
  EXPECT_TRUE(rows[0].like);
}

TEST(VisualRows, Filters) {
  const char* entries = R"([
    {"id": "sales", "name": "Sales", "type": "line", "tags": [{"id": "fav"}]},
    {"id": "traffic", "name": "Traffic", "type": "bar"},
    {"id": "salsa", "name": "Dance", "type": "bar", "public": true}])";
  auto all = filter_visual_rows(rows_of(entries), {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  const std::vector<std::string> bar{"type=bar"};
  auto bars = filter_visual_rows(rows_of(entries), bar);
  ASSERT_TRUE(bars);
  EXPECT_EQ(ids(*bars), "/traffic /salsa ");
  // A bare word has no column: "salsa" is found by its id although its name is "Dance".
  const std::vector<std::string> term{"sal"};
  auto sal = filter_visual_rows(rows_of(entries), term);
  ASSERT_TRUE(sal);
  EXPECT_EQ(ids(*sal), "/sales /salsa ");
  const std::vector<std::string> unknown{"nosuchcolumn=1"};
  auto failed = filter_visual_rows(rows_of("[]"), unknown);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

TEST(VisualRows, Widths) {
  const auto empty = visual_widths({});
  EXPECT_EQ(empty.comments, 1u);
  EXPECT_EQ(empty.views, 5u);
  // The gap is the total space between the three figures. Three one-character figures plus 5 make
  // eight characters, as in "3   5  -" further down; with widths 4, 2 and 1 it shrinks to 2, one
  // space on each side of the likes.
  EXPECT_EQ(empty.gap, 5u);
  EXPECT_FALSE(empty.show_fav || empty.show_like);
  auto rows = rows_of(R"([{"topics": [{"num_comments": 1500, "num_likes": 12}], "social": {"views": 1234567},
                           "tags": [{"id": "like"}]}])");
  const auto w = visual_widths(rows);
  EXPECT_EQ(w.comments, 4u);  // "1.5k"
  EXPECT_EQ(w.likes, 2u);
  EXPECT_EQ(w.dislikes, 1u);
  EXPECT_EQ(w.gap, 2u);
  EXPECT_EQ(w.views, 5u);  // "1.2M" is narrower than the minimum
  EXPECT_FALSE(w.show_fav);
  EXPECT_TRUE(w.show_like);
}

TEST(VisualRows, CellsAndColumns) {
  auto rows = retain_visual_rows(rows_of(R"([
    {"id": "p1", "name": "Sales\nQ1", "type": "line", "author": {"username": "demo"}, "public": true,
     "shared": [{"type": "org"}], "tags": [{"id": "fav"}], "updated": "2025-06-15T10:00:00Z",
     "social": {"views": 1520}, "topics": [{"num_comments": 2, "num_likes": 5}]},
    {"id": "p2", "author": {"username": ""}, "updated": "2025-06-14T11:00:00Z"}])"),
                                 "demo", false);
  const auto widths = visual_widths(rows);
  const auto now = at("2025-06-15T12:00:00Z");
  const auto plain = visual_table_rows(rows, widths, output::kPlainPalette, false, now);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].get("fav"), " * ");
  EXPECT_EQ(plain[1].get("fav"), "   ");
  EXPECT_EQ(plain[0].get("id"), "p1");
  // A line break in a name is removed, not turned into a space.
  EXPECT_EQ(plain[0].get("name"), "SalesQ1");
  EXPECT_EQ(plain[0].get("shared"), "P - - +");
  // One topic with 2 comments shows as 3 here, not 2.
  EXPECT_EQ(plain[0].get("activity"), "3   5  -");
  EXPECT_EQ(plain[0].get("views"), " 1.5k");
  EXPECT_EQ(plain[0].get("updated"), "2 hours ago");
  // The time lies 25 hours before now.
  EXPECT_EQ(plain[1].get("updated"), "yesterday");

  const auto coloured = visual_table_rows(rows, widths, output::kColourPalette, false, now);
  EXPECT_EQ(coloured[0].get("fav"), " \x1b[93m*\x1b[39m ");
  EXPECT_EQ(coloured[0].get("type"), "\x1b[96mline\x1b[39m");
  EXPECT_EQ(coloured[0].get("shared"), "\x1b[91mP\x1b[39m - - \x1b[92m+\x1b[39m");
  EXPECT_EQ(coloured[0].get("activity"), "3   \x1b[94m5\x1b[39m  \x1b[91m-\x1b[39m");

  const auto all = visual_table_rows(rows, widths, output::kPlainPalette, true, now);
  EXPECT_EQ(all[0].get("id"), "@demo/p1");
  // A row without an owner gets no "@owner/" prefix, even in an all listing.
  EXPECT_EQ(all[1].get("id"), "p2");

  auto titles = [](const std::vector<output::TableColumn>& columns) {
    std::string out;
    for (const auto& c : columns) out += c.title + "|";
    return out;
  };
  // The blank first title belongs to the fav column, present because one row is tagged. The Doc
  // columns use the widths of an empty listing and so start at the id.
  EXPECT_EQ(titles(visual_columns(services::resource_catalog::Kind::Plot, widths)), "   |Plot ID|Type|Shared|Activity|Views|Name|Updated|");
  EXPECT_EQ(titles(visual_columns(services::resource_catalog::Kind::Doc, visual_widths({}))), "Doc ID|Type|Shared|Activity|Views|Name|Updated|");
  const auto columns = visual_columns(services::resource_catalog::Kind::Mail, visual_widths({}));
  // Without the fav column, index 2 is Shared, 3 is Activity and 5 is Name; with it they would all
  // move up by one.
  EXPECT_TRUE(columns[2].keep);
  EXPECT_EQ(columns[3].drop_priority, std::optional<std::uint8_t>(4));
  EXPECT_EQ(columns[5].shrink, 1);
}

// The program's table holds the cells the reference's cell formatter makes.
TEST(VisualRows, OneCellTableHoldsWhatTheTableRowsHold) {
  // Texts the cells clean (line breaks, controls, a C1 control that a removed line break
  // joins), both fav and like shown, every share mark, counts past a thousand.
  auto rows = reference::retain_visual_rows(rows_of(R"([
    {"id": " p1 ", "name": "Sales\nQ1\u0007", "type": "li\r\nne", "author": {"username": " demo "}, "public": true,
     "shared": [{"type": "org"}, {"type": "code"}, {"type": "@"}], "tags": [{"id": "fav"}, {"id": "like"}],
     "updated": "2025-06-15T10:00:00Z", "social": {"views": 1250}, "topics": [{"num_comments": 99999, "num_likes": 1350}]},
    {"id": "p\u00c2\n\u0085x", "author": {"username": "ad\u0085a"}, "name": "\u00c2\n\u0085", "tags": [{"id": "like"}],
     "updated": "2025-06-14T11:00:00Z", "topics": [{"num_dislikes": 123456789}]},
    {"id": "p3", "author": {"username": ""}, "type": "bar", "updated": "not a time"},
    {"id": "", "author": {"username": "x"}, "social": {"views": 999999}}])"),
                                 "Demo", false);
  // A C1 control cut by a line break (not well-formed text, which a service answer cannot hold).
  rows[1].name = "a\xC2\n\x85z";
  // Taking out the carriage return brings the bytes C2 and 85 together, which form a control
  // character that was not there before. Cleaning must therefore judge the text as it is after the
  // removal.
  rows[1].id = "p\xC2\r\x85";
  // A lead byte with nothing after it, so the cleaning must not read past the end.
  rows[1].type = "\xC2";
  const auto widths = visual_widths(rows);
  const auto now = at("2025-06-15T12:00:00Z");
  // The order differs from the identity in all four places, so mixing up a row's index with its
  // place on screen makes the comparison fail.
  const std::vector<std::size_t> order{2, 0, 3, 1};
  for (const bool all : {false, true}) {
    for (const auto& palette : {output::kPlainPalette, output::kColourPalette}) {
      const auto expected = reference::visual_table_rows(rows, widths, palette, all, now);
      const auto cells = visual_table_cells(rows, order, widths, palette, all, now);
      ASSERT_EQ(cells.size(), rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(cells.shown_row(i), order[i]);
        for (std::size_t slot = 0; slot < cells.keys().size(); ++slot) {
          const auto key = cells.keys()[slot];
          // Cells are matched by key and not by position, so the two formatters need not list
          // their cells in the same order.
          EXPECT_EQ(cells.get(order[i], slot), expected[order[i]].get(key)) << "row " << order[i] << " " << key;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavro::cli::listing
