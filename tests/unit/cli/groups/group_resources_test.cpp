/*
 * Follows group resources from parsed JSON rows to their listing order and table cells, and group
 * topics from the query text to the rendered thread. Ordering is tested on the compact form of the
 * rows, while the tables are built from the JSON rows directly. A Look hands in the palette and
 * the current time, so colours and relative ages do not depend on where or when the tests run. The
 * query tests compare literal text, including line breaks and indentation, so reformatting a query
 * means updating the expected strings.
 */
#include "cli/groups/group_resources.hpp"

#include <gtest/gtest.h>

#include "cli/groups/checks.hpp"
#include "cli/groups/json_rows.hpp"
#include "cli/groups/queries.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::groups {
namespace {

using json_rows::parse_rows;

// Titles in column order, so a test can compare the whole layout or a single position.
std::vector<std::string> titles(const Table& table) {
  std::vector<std::string> out;
  for (const auto& c : table.columns) out.push_back(c.title);
  return out;
}

TEST(GroupResources, Order) {
  // Rows with a star come first, then the one with only a plus, then the unmarked ones. Within the
  // unmarked rows the newest leads, and "soon", which is no date, goes last instead of failing.
  // "fav-old" is ahead of "fav-none" despite its 2020 date, since the latter has no date at all.
  auto rows = parse_rows(R"([
    {"id": "old", "updated": "2025-01-01T00:00:00Z"},
    {"id": "liked", "fav": "+", "updated": "2024-01-01T00:00:00Z"},
    {"id": "unreadable", "updated": "soon"},
    {"id": "new", "updated": "2025-06-01T00:00:00Z"},
    {"id": "fav-old", "fav": "*+", "updated": "2020-01-01T00:00:00Z"},
    {"id": "fav-none", "fav": "*"}])");
  GroupResourceRows compact;
  for (const Json& row : rows) compact.add(group_resource_compact(row));
  std::vector<std::string> ids;
  // order() yields row indexes and text() looks a field up by such an index, so the compact rows
  // need not be moved to be listed in order.
  for (const std::size_t i : compact.order()) ids.emplace_back(compact.text(i, GroupResourceRows::Id));
  EXPECT_EQ(ids, (std::vector<std::string>{"fav-old", "fav-none", "liked", "new", "old", "unreadable"}));
}

TEST(GroupResources, MarksColumnOnlyWhenSomeRowIsMarked) {
  Look look;
  const auto none = group_resource_table(services::resource_catalog::Kind::Plot, parse_rows(R"([{"id": "a", "fav": ""}])"), look);
  EXPECT_EQ(titles(none).front(), "Username");

  const auto stars = parse_rows(R"([{"id": "a", "fav": "*"}, {"id": "b", "fav": ""}])");
  const Table one = group_resource_table(services::resource_catalog::Kind::Plot, stars, look);
  // The blank title is as wide as the cells below it: one kind of mark takes a space, the mark and
  // a space.
  EXPECT_EQ(one.columns.front().title, "   ");
  EXPECT_EQ(one.rows[0].get("fav"), " * ");
  EXPECT_EQ(one.rows[1].get("fav"), "   ");

  look.palette = output::kColourPalette;
  const auto both = parse_rows(R"([{"fav": "*+"}, {"fav": "+"}])");
  const Table two = group_resource_table(services::resource_catalog::Kind::Plot, both, look);
  // With both kinds present each mark has its own slot, so the width grows to four. The row with
  // only a plus keeps a blank in the star's slot, and the colour codes do not count towards the
  // width.
  EXPECT_EQ(two.columns.front().title, "    ");
  EXPECT_EQ(two.rows[0].get("fav"), " \x1b[93m*\x1b[39m\x1b[94m+\x1b[39m ");
  EXPECT_EQ(two.rows[1].get("fav"), "  \x1b[94m+\x1b[39m ");
}

TEST(GroupResources, CellsAndJobColumns) {
  Look look;
  // A fixed clock at midnight on 15 June 2025 makes the relative age repeatable: a last run at
  // 21:00 the day before is "3 hrs ago".
  look.now = platform::timefmt::Instant(std::chrono::sys_days(std::chrono::year{2025} / 6 / 15));
  // In the raw string "\n" is a JSON escape that the parser turns into a real line break. The
  // cells drop it without putting a space in its place, hence "twolines".
  const auto rows = parse_rows(R"([{"username": "ann", "id": "j\n1", "shared": ["public", "+"],
                                     "summary": "two\nlines", "updated": "2025-06-14T08:09:00Z",
                                     "last_run_time": "2025-06-14T21:00:00Z"}])");
  const Table jobs = group_resource_table(services::resource_catalog::Kind::Job, rows, look);
  EXPECT_EQ(titles(jobs), (std::vector<std::string>{"Username", "Job ID", "Type", "Last Run", "Shared", "Name",
                                                    "Updated", "Url", "Summary"}));
  EXPECT_EQ(jobs.rows[0].get("id"), "j1");
  EXPECT_EQ(jobs.rows[0].get("summary"), "twolines");
  // The sharing cell has four fixed slots with a dash for an empty one: "public" fills the first
  // as P and "+" the last.
  EXPECT_EQ(jobs.rows[0].get("shared"), "P - - +");
  EXPECT_EQ(jobs.rows[0].get("last_run"), "3 hrs ago");
  EXPECT_EQ(jobs.rows[0].get("updated"), "2025-06-14 08:09");
  const Table plots = group_resource_table(services::resource_catalog::Kind::Plot, rows, look);
  EXPECT_EQ(titles(plots)[1], "Plot ID");
  // The same row has a last_run_time, but for a plot the cell stays empty, because the kind and
  // not the data decides on it.
  EXPECT_EQ(plots.rows[0].get("last_run"), "");
  EXPECT_EQ(plots.columns[4].drop_priority, 2);
}

TEST(GroupTopics, UnfetchedReplies) {
  struct Case {
    const char* comment;
    bool unfetched;
  };
  // A positive count without a list of replies means there is more to fetch, and a "replies" value
  // that is not a list counts as missing. The check descends: in the fifth case the outer replies
  // are present, but the second one announces 3 and holds an empty list. A negative count or a
  // value that is not an object means nothing to fetch.
  const Case cases[] = {
      {R"({"num_replies": 0})", false},
      {R"({"num_replies": 2})", true},
      {R"({"num_replies": 2, "replies": "x"})", true},
      {R"({"num_replies": 1, "replies": [{"num_replies": 0}]})", false},
      {R"({"num_replies": 1, "replies": [{"num_replies": 0}, {"num_replies": 3, "replies": []}]})", true},
      {R"({"num_replies": -1})", false},
      {R"("text")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_unfetched_replies(Json::parse(c.comment)), c.unfetched) << c.comment;
}

TEST(GroupTopics, CommentSelectionNestsRepliesPerLevel) {
  // The fields of one comment level. A deeper selection is this text followed by a "replies" block
  // that holds the next level, so depth 0 has no such block.
  const std::string base =
      "\ncomment_id slug message depth deleted edited num_replies likes dislikes my_reaction created updated\n"
      "creator { username }\nmentions { nonce user { username } }";
  EXPECT_EQ(queries::comment_fields(0), base);
  EXPECT_EQ(queries::comment_fields(1), base + "\nreplies {\n" + base + "\n}");
  const std::string three = queries::get_group_topics(3);
  std::size_t levels = 0;
  // The brace in the search text keeps "num_replies" from being counted. Starting again at + 1
  // finds the nested blocks too, one for each of the three levels asked for.
  for (auto at = three.find("replies {"); at != std::string::npos; at = three.find("replies {", at + 1)) ++levels;
  EXPECT_EQ(levels, 3u);
}

// The full forms ask for each counted kind's list, in the tables' column order, where the
// tables count them; the short forms (identifiers only) ask for none.
TEST(GroupQueries, FullFormsAskForEveryCountedKind) {
  const std::string authored =
      "plots { id author { username } }\n      grids { id author { username } }\n"
      "      mails { id author { username } }\n      docs { id author { username } }\n"
      "      repos { id author { username } }\n      jobs { id author { username } }";
  const std::string listed = "    plots { id } grids { id } mails { id } docs { id } repos { id } jobs { id }\n  }\n}";
  struct Case {
    std::string name;
    std::string (*query)(bool);
    // A reference to one of the two strings above, which must therefore outlive the table of
    // cases.
    const std::string& lists;
  };
  const Case cases[] = {
      {"orgs", queries::list_orgs, authored},
      {"org groups", queries::list_org_groups, authored},
      {"org members", queries::list_org_members, authored},
      {"org group members", queries::list_org_group_members, authored},
      {"users", queries::list_users, listed},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.query(false).find(c.lists), std::string::npos) << c.name;
    EXPECT_EQ(c.query(true).find("plots"), std::string::npos) << c.name;
  }
}

TEST(GroupTopics, ThreadTextIsSafeForTheTerminal) {
  const Json topics = Json::parse(R"([{"slug": "s\u001b[2J", "message": "m", "creator": {"username": "ann"},
                                        "comments": [{"message": "hi\u001b]0;x\u0007", "creator": {"username": "bob"},
                                                      "replies": [{"message": "deeper", "creator": {"username": "cy"}}]}]}])");
  // With the plain palette the renderer adds no colour codes of its own, so an escape byte in the
  // output could only come from the topic data.
  const std::string text = render_group_thread(topics, "ann", output::kPlainPalette);
  for (std::string_view part : {"ann", "bob", "cy", "hi", "deeper"}) EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\a'), std::string::npos);
  EXPECT_LT(text.find("bob"), text.find("deeper"));
}

}  // namespace
}  // namespace kavro::cli::groups
