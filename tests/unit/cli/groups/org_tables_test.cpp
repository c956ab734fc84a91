#include "cli/groups/org_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/groups/json_rows.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::cli::groups {
namespace {

using json_rows::parse_rows;

Look look(const output::Palette& palette = output::kPlainPalette) {
  Look l;
  l.palette = palette;
  l.now = platform::timefmt::Instant(std::chrono::sys_days(std::chrono::year{2025} / 6 / 15) + std::chrono::hours(12));
  return l;
}

TEST(OrgTables, RoleCells) {
  const output::Palette& c = output::kColourPalette;
  EXPECT_EQ(role_cell("founder", c), "\x1b[93mfounder\x1b[39m");
  EXPECT_EQ(role_cell("admin", c), "\x1b[91madmin\x1b[39m");
  EXPECT_EQ(role_cell("superuser", c), "\x1b[96msuperuser\x1b[39m");
  for (std::string_view plain : {"member", "admin?", "Founder", ""}) EXPECT_EQ(role_cell(plain, c), plain);
  EXPECT_EQ(role_cell("founder", output::kPlainPalette), "founder");
}

TEST(OrgTables, CountTexts) {
  const Json row = Json::parse(R"({"a": 12, "b": 0, "c": -1, "d": 1.5, "e": "3", "f": 1e2})");
  EXPECT_EQ(count_text(row, "a"), "12");
  for (std::string_view key : {"b", "c", "d", "e", "f", "missing"}) EXPECT_EQ(count_text(row, key), "-") << key;
  EXPECT_EQ(count_text(Json("text"), "a"), "-");
}

TEST(OrgTables, CountBlockAlignsEachKind) {
  const auto rows = parse_rows(R"([{"plots": 12345, "mails": 3, "jobs": 1}, {"plots": 2, "docs": 10}, "not a row"])");
  const CountBlock block = resource_count_block(rows);
  EXPECT_EQ(block.title, "    P G M  D R J");
  ASSERT_EQ(block.texts.size(), 3u);
  EXPECT_EQ(block.texts[0], "12345 - 3  - - 1");
  EXPECT_EQ(block.texts[1], "    2 - - 10 - -");
  EXPECT_EQ(block.texts[2], "    - - -  - - -");
  EXPECT_EQ(resource_count_block({}).title, "P G M D R J");
}

// The rows are put in order in place; rows alike in folded name keep their order, and every
// row comes out once whatever cycles the order makes of the places.
TEST(OrgTables, SortByFoldedNameMatchesStableSortOfFoldedNames) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"a", "b", "c"},
      {"c", "b", "a"},
      {"b", "c", "a"},                           // one cycle through every place
      {"d", "c", "b", "a", "f", "e"},            // cycles of two
      {"Beta", "alpha", "ALPHA", "beta", "Alpha"},  // alike once folded: their order kept
      {"z", "", "Z", "_", "[", "y"},             // "_" and "[" sort between the capitals and the small letters
      {"g10", "G2", "g1", "g10", "G1"},
  };
  for (const auto& names : cases) {
    std::vector<OrgTableRow> rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
      OrgTableRow& row = rows.emplace_back();
      row.name = names[i];
      row.id = std::to_string(i);
    }
    std::vector<std::pair<std::string, std::string>> expected;  // folded name, id
    for (const OrgTableRow& row : rows) expected.emplace_back(platform::text::to_ascii_lower(row.name), row.id);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sort_by_folded_name(rows);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].id, expected[i].second) << "place " << i << " of " << testing::PrintToString(names);
      EXPECT_EQ(rows[i].name, names[std::stoul(rows[i].id)]);
    }
  }
}

TEST(OrgTables, OrganisationCells) {
  const auto rows = parse_rows(R"([
    {"id": "acme", "name": "Acme", "role": "founder", "groups_count": 2, "members_count": 0, "public": false,
     "is_open": true, "enable_subdomain": true, "created": "2025-06-12T12:00:00Z", "plots": 0},
    "not an object",
    {"id": "x", "created": "2026-01-01T00:00:00Z"},
    {"id": "y", "created": "yesterday-ish"}])");
  const Table plain = org_table(rows, look());
  ASSERT_EQ(plain.rows.size(), 4u);
  EXPECT_EQ(plain.rows[0].get("groups"), "2");
  EXPECT_EQ(plain.rows[0].get("members"), "0");
  EXPECT_EQ(plain.rows[0].get("state"), "- O S");
  EXPECT_EQ(plain.rows[0].get("content"), "- - - - - -");
  EXPECT_EQ(plain.rows[0].get("joined"), "3 days ago");
  EXPECT_EQ(plain.rows[1].get("groups"), "0");
  EXPECT_EQ(plain.rows[1].get("state"), "- - -");
  EXPECT_EQ(plain.rows[1].get("joined"), "");
  EXPECT_EQ(plain.rows[2].get("joined"), "in the future");
  EXPECT_EQ(plain.rows[3].get("joined"), "yesterday-ish");
  std::vector<std::string> titles;
  for (const auto& c : plain.columns) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Org ID", "Name", "Role", "Grp", "Mem", "State", "P G M D R J", "Joined"}));
  EXPECT_EQ(plain.columns[3].align, output::Align::Right);
  EXPECT_EQ(plain.columns[1].shrink, 1);

  const Table coloured = org_table(rows, look(output::kColourPalette));
  EXPECT_EQ(coloured.rows[0].get("state"), "- \x1b[91mO\x1b[39m \x1b[93mS\x1b[39m");
  EXPECT_EQ(coloured.rows[0].get("role"), "\x1b[93mfounder\x1b[39m");
}

TEST(OrgTables, GroupCells) {
  const auto rows = parse_rows(R"([{"id": "team", "role": "", "public": true, "allow_inbound_mail": true,
                                     "mail_verify_spf": true, "mail_verify_dkim": true, "created": "2025-06-15T11:58:00Z"}])");
  const Table table = group_table(rows, look(output::kColourPalette));
  EXPECT_EQ(table.rows[0].get("state"), "\x1b[91mP\x1b[39m -");
  EXPECT_EQ(table.rows[0].get("mail"), "\x1b[93mM\x1b[39m \x1b[92mS\x1b[39m \x1b[92mD\x1b[39m");
  EXPECT_EQ(table.rows[0].get("joined"), "2 mins ago");
  EXPECT_EQ(table.columns.front().title, "Group ID");
  EXPECT_EQ(table.columns.back().title, "Created");
}

}  // namespace
}  // namespace kavro::cli::groups
