/*
 * Checks how raw computer records become catalogue rows, how pages of them merge into one map, and
 * which rows get follow-up requests. The map is keyed by trimmed "owner/id", the same form the
 * follow-up targets carry in their key.
 */
#include "domain/computers/catalogue.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

GqlComputer computer(std::string owner, std::string id) {
  GqlComputer c;
  c.author.username = std::move(owner);
  c.id = std::move(id);
  return c;
}

TEST(ComputerCatalogue, RowFieldsTrimmedOrKeptAsSent) {
  GqlComputer c = computer(" lab ", " node1 ");
  c.name = "   ";
  c.shortname = " n ";
  c.status = "";
  c.memory = " 8g ";
  c.running = true;
  // The first three entries differ in case and blanks yet yield just the two marks + and @. A user
  // shows the username, or the display name when that is blank, and another type shows as itself.
  // An empty type adds nothing, and the result is in byte order, so "Bob" precedes "ann".
  c.shared = {{"", "", " ORG "}, {"", "", " org_group "}, {"", "", "User_Group"}, {" ann ", "Ann", "user"},
              {"", " Bob ", "user"}, {"", "", "team"}, {"", "", ""}};
  // The first field wins over the second, so both gpu entries merge into one tag. A blank first
  // field falls back to the trimmed second, and an entry with neither is dropped.
  c.tags = {{"", " wip "}, {"", std::nullopt}, {"gpu", "x"}, {"gpu", std::nullopt}};
  ComputerRow row = computer_row(c);
  EXPECT_EQ(row.id, "node1");
  EXPECT_EQ(row.owner, "lab");
  EXPECT_EQ(row.name, "node1");  // a blank name gives the id
  EXPECT_EQ(row.shortname, " n ");
  EXPECT_EQ(row.status, "");  // only an absent value is "unknown"
  EXPECT_EQ(row.computer_type, "unknown");
  EXPECT_EQ(row.memory, " 8g ");
  EXPECT_TRUE(row.running);
  EXPECT_FALSE(row.dirty);
  EXPECT_EQ(row.shares, (std::vector<std::string>{"+", "@", "Bob", "ann", "team"}));
  EXPECT_EQ(row.tags, (std::vector<std::string>{"gpu", "wip"}));
  EXPECT_EQ(row.rights, "");
  EXPECT_FALSE(row.mine);
}

TEST(ComputerCatalogue, PagesKeepTheLaterRowAndCountOnlyNewKeys) {
  std::unordered_map<std::string, ComputerRow> rows;
  GqlComputer first = computer("lab", "a");
  first.summary = "first";
  GqlComputer later = computer("lab", " a ");
  later.summary = "later";
  // Five records give two keys: both "a" records trim to lab/a, the ones with a blank owner or id
  // are skipped, and ann/b is the second.
  std::vector<GqlComputer> page = {first, later, computer("", "x"), computer("lab", "  "), computer("ann", "b")};
  EXPECT_EQ(add_computer_page(rows, page), 2u);
  EXPECT_EQ(rows.at("lab/a").summary, "later");
  EXPECT_EQ(add_computer_page(rows, {computer("lab", "a")}), 0u);  // a repeat adds nothing
}

TEST(ComputerCatalogue, FollowUpsLeaveIgnoredComputersOut) {
  auto row = [](std::string owner, std::string id, bool running, std::string type, std::vector<std::string> tags) {
    ComputerRow r;
    r.owner = std::move(owner);
    r.id = std::move(id);
    r.running = running;
    r.computer_type = std::move(type);
    r.tags = std::move(tags);
    return r;
  };
  // The owner "only" has nothing but an ignored computer, so it vanishes from owners too. The
  // stopped ephemeral lab/b gets details but no metrics. Owners come out sorted, whereas details
  // keep the row order, zed before lab.
  const std::vector<ComputerRow> rows = {row("zed", "z", true, "Persistent", {}), row("lab", "quiet", true, "perm", {"ignore"}),
                                         row("lab", "b", false, "ephemeral", {}), row("only", "i", true, "perm", {"ignore"})};
  const FollowUpTargets t = follow_up_targets(rows);
  EXPECT_EQ(t.owners, (std::vector<std::string>{"lab", "zed"}));
  ASSERT_EQ(t.metrics.size(), 1u);
  EXPECT_EQ(t.metrics[0].key, "zed/z");
  EXPECT_EQ(t.metrics[0].path, "/u/zed/c/z");
  ASSERT_EQ(t.details.size(), 2u);
  EXPECT_TRUE(t.details[0].permanent);
  EXPECT_FALSE(t.details[1].permanent);
  EXPECT_EQ(t.details[1].key, "lab/b");
}

}  // namespace
}  // namespace kavro::domain::computers
