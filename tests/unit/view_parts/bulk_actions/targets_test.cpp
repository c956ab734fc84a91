/*
 * Checks how list_targets turns a list's marks, or else its cursor, into bulk targets. The test
 * writes marks, search and cursor straight into the list's model, and a describe callback supplies
 * each row's owner, name, tags and shares. The first part compares only ids over several
 * selections; the second looks at every field of one target.
 */
#include "view_parts/bulk_actions/targets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kavro::view_parts::bulk_actions {
namespace {

using services::resource_catalog::Kind;

struct Row {
  std::string owner, id;
  std::vector<std::string> tags, shares;
};

// The key, owner/id, is what marks hold and what target ids are compared with. The search reads
// the id alone, so "b" matches row "b" but neither row of "ann".
view_contract::List<Row>::Config config() {
  return {.key = [](const Row& row) { return row.owner + "/" + row.id; },
          .search_text = [](const Row& row) { return row.id; }};
}

std::vector<std::string> ids(const std::vector<BulkTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.id);
  return out;
}

// The marked rows in the list's order (hidden by a search or not), else the cursor's
// row, else none; each keyed and labelled by its list key, with its own tags and shares.
TEST(ListTargets, MarkedRowsElseTheCursorsInListOrder) {
  view_contract::List<Row> list(config());
  list.replace_rows({{"ann", "a", {"fav"}, {"@bob~r"}}, {"bob", "b", {}, {}}, {"ann", "c", {}, {"+acme~rw"}}});
  const auto describe = [](const Row& row) { return RowResource{row.owner, row.id, row.tags, row.shares}; };
  struct Case {
    std::set<std::string> marked;
    std::size_t cursor;
    std::string search;
    std::vector<std::string> want;
  };
  // The last case marks a key that no row has: the result is empty and does not fall back to the
  // cursor's row.
  for (const Case& c : std::vector<Case>{{{}, 1, "", {"bob/b"}},
                                         {{"ann/c", "ann/a"}, 1, "", {"ann/a", "ann/c"}},
                                         {{"ann/c", "ann/a"}, 0, "b", {"ann/a", "ann/c"}},
                                         {{"gone/x"}, 0, "", {}}}) {
    // Every case sets all three values, so nothing carries over from the case before.
    list.model().marked = c.marked;
    list.model().search.query = c.search;
    list.model().selected = c.cursor;
    const auto targets = list_targets(list, Kind::Repo, describe);
    EXPECT_EQ(ids(targets), c.want) << c.cursor << " " << c.search;
  }
  list.model().marked = {"ann/a"};
  list.model().search.query.clear();
  const auto targets = list_targets(list, Kind::Job, describe);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].label, "@ann/a");
  EXPECT_EQ(targets[0].owner, "ann");
  EXPECT_EQ(targets[0].name, "a");
  EXPECT_EQ(targets[0].tags, std::vector<std::string>{"fav"});
  EXPECT_EQ(targets[0].shared, std::vector<std::string>{"@bob~r"});
  EXPECT_TRUE(targets[0].is_resource);
  EXPECT_EQ(targets[0].kind, Kind::Job);

  // Without rows there is nothing under the cursor either, so the fallback yields no target.
  view_contract::List<Row> empty(config());
  EXPECT_TRUE(list_targets(empty, Kind::Repo, describe).empty());
}

}  // namespace
}  // namespace kavro::view_parts::bulk_actions
