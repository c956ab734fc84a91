/*
 * Checks the user and resource records on their way from JSON text to display rows. Two helpers
 * read the text into page data and turn a failure into its error text. Table tests then fix which
 * pages are readable, and the row tests pass the records on to resource_row and user_row to check
 * trimming, defaults and fallbacks. One bad field makes the whole page fail, so the rules for null
 * and absent fields decide whether a list appears at all.
 */
#include "domain/users/records.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::users::records {
namespace {

namespace json = platform::json;

// Reads `text` as the page data of a resource load, with repeated keys checked.
std::expected<ResourceData, std::string> resources(std::string_view text) {
  // The reader is handed to read_text, so parsing and mapping errors arrive in one result and are
  // turned into text in the same way.
  auto parsed = json::read_text(text, &json::read<ResourceData>);
  if (!parsed) return std::unexpected(json::to_string(parsed.error()));
  return std::move(*parsed);
}

// The same steps as for resources, with the catalogue's page type.
std::expected<GqlData, std::string> users(std::string_view text) {
  auto parsed = json::read_text(text, &json::read<GqlData>);
  if (!parsed) return std::unexpected(json::to_string(parsed.error()));
  return std::move(*parsed);
}

TEST(UsersRecords, ResourcePagesThatReadAndThatDoNot) {
  struct Case {
    const char* text;
    bool reads;
  };
  // An absent field is fine where null is not: id, public, tags, labels and triggers refuse null,
  // while name, social, last_run and cpu accept it. Memory has to be text, so 4096 fails and
  // "4096" reads. The last row shows that a resource may also be an array with its values in
  // order.
  const Case cases[] = {
      {R"({})", true},
      {R"({"resources": []})", true},
      {R"({"resources": null})", false},
      {R"({"resources": [null]})", false},
      {R"({"resources": [{"id": null}]})", false},
      {R"({"resources": [{"public": null}]})", false},
      {R"({"resources": [{"tags": null}]})", false},
      {R"({"resources": [{"tags": [null]}]})", false},
      {R"({"resources": [{"labels": null}]})", false},
      {R"({"resources": [{"triggers": null}]})", false},
      {R"({"resources": [{"name": null, "social": null, "last_run": null, "cpu": null}]})", true},
      {R"({"resources": [{"memory": 4096}]})", false},
      {R"({"resources": [{"memory": "4096"}]})", true},
      {R"({"resources": [{"job_steps": -1}]})", false},
      {R"({"resources": [{"social": {"likes": 1.5}}]})", false},
      {R"({"resources": [{"id": "a", "id": "b"}]})", false},
      {R"({"resources": [{"id": "a", "shortname": "x", "caption": 1, "booted_at": null}]})", true},
      {R"({"resources": [["a", "A name"]]})", true},
  };
  for (const Case& c : cases) {
    auto got = resources(c.text);
    // The error is read only on failure, because a result that holds a value has no error to give.
    EXPECT_EQ(got.has_value(), c.reads) << c.text << (got ? "" : " -> " + got.error());
  }
}

TEST(UsersRecords, ResourceRowsTrimSomeTextsAndKeepTheRest) {
  auto data = resources(R"({"resources": [
    {"id": " a ", "name": "  Name  ", "type": " t ", "summary": " s ", "cpu": 2, "memory": "4096",
     "status": "running", "last_run": {"status": "failed"},
     "tags": [{"name": "fav"}, {}, {"name": null}, {"name": "x"}], "social": {"views": 3},
     "run_stats": {"total": 7, "success": 6}, "job_steps": 2},
    {"id": "b", "last_run": {"status": "failed"}, "cpu": 2.5},
    {"id": "c"}
  ]})");
  ASSERT_TRUE(data) << data.error();
  const UserResource a = resource_row(data->resources[0]);
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.name, "Name");
  // The type keeps its blanks, unlike the id, name and summary around it.
  EXPECT_EQ(a.type, " t ");
  EXPECT_EQ(a.summary, "s");
  EXPECT_EQ(a.cpu, 2.0);
  EXPECT_EQ(a.memory, "4096");
  // The resource's own status wins over that of its last run; the second resource has none and
  // falls back to "failed".
  EXPECT_EQ(a.status, "running");
  // Tags without a name, or with a null one, are left out instead of becoming empty labels.
  EXPECT_EQ(a.tags, (std::vector<std::string>{"fav", "x"}));
  EXPECT_EQ(a.views, 3u);
  // Runs are taken from the total of 7, not from the 6 that succeeded.
  EXPECT_EQ(a.runs, 7u);
  EXPECT_EQ(a.steps, 2u);
  EXPECT_TRUE(a.owner.empty());
  const UserResource b = resource_row(data->resources[1]);
  EXPECT_EQ(b.status, "failed");
  EXPECT_EQ(b.cpu, 2.5);
  const UserResource c = resource_row(data->resources[2]);
  EXPECT_EQ(c.status, "");
  // An absent cpu stays unset, so it can be told from a value of 0.
  EXPECT_FALSE(c.cpu.has_value());
}

TEST(UsersRecords, CataloguePagesThatReadAndThatDoNot) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // An empty user is readable, but a plot inside it must have an id. Here name may be null while
  // username, public and plots may not. Unknown fields such as "more" are skipped, and a repeated
  // one is refused.
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"users": [{}]})", nullptr},
      {R"({"users": [{"relationship": null, "social": {"followers": 3}}]})", nullptr},
      {R"({"users": [{"username": null}]})", "invalid type: null, expected a string"},
      {R"({"users": [{"public": null}]})", "invalid type: null, expected a boolean"},
      {R"({"users": [{"plots": null}]})", "invalid type: null, expected a sequence"},
      {R"({"users": [{"name": null}]})", nullptr},
      {R"({"users": [{"plots": [{}]}]})", "missing field `id`"},
      {R"({"users": [{"plots": [{"id": "a", "more": 1}]}]})", nullptr},
      {R"({"users": [{"bio": "a", "bio": "b"}]})", "duplicate field `bio`"},
      {R"({"users": [{"social": {"followers": -1}}]})", "invalid value"},
      {R"({"users": [{"relationship": {"orgs": 1.5}}]})", "invalid type"},
  };
  for (const Case& c : cases) {
    auto got = users(c.text);
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << c.text << " -> " << got.error();
    } else {
      // ASSERT stops the test here, since the next check reads an error that exists only when
      // reading failed.
      ASSERT_FALSE(got.has_value()) << c.text;
      // The expected words are searched for anywhere in the error, so text around them does not
      // matter.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.text << " -> " << got.error();
    }
  }
}

TEST(UsersRecords, UserRowsFromCatalogueEntries) {
  auto data = users(R"({"users": [
    {},
    {"username": "  ann ", "type": " Org ", "name": " Ann ", "relationship": {},
     "social": {"followers": 3}, "plots": [{"id": "a"}, {"id": "b"}], "images": [{"id": "i"}]}
  ]})");
  ASSERT_TRUE(data) << data.error();
  const UserRow empty = user_row(data->users[0]);
  EXPECT_EQ(empty.username, "");
  // An absent type becomes "REGULAR", but one that was sent is kept with its blanks, as " Org "
  // shows below.
  EXPECT_EQ(empty.type, "REGULAR");
  EXPECT_FALSE(empty.is_public);
  const UserRow ann = user_row(data->users[1]);
  EXPECT_EQ(ann.username, "ann");
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.type, " Org ");
  EXPECT_EQ(ann.followers, 3u);
  // The relationship object is there but empty, so its count reads as zero.
  EXPECT_EQ(ann.following_count, 0u);
  // Counts are the lengths of the lists in the record, two plots and one image; a list that was
  // not sent counts as 0.
  EXPECT_EQ(ann.count(Kind::Plot), 2u);
  EXPECT_EQ(ann.count(Kind::Image), 1u);
  EXPECT_EQ(ann.count(Kind::Job), 0u);
}

}  // namespace
}  // namespace kavro::domain::users::records
