/*
 * Checks the query text and the variable handling for comment threads. The selection for comments
 * is nested to a given depth, and a helper tells whether replies beyond it are still to be
 * fetched. Variables quoted in messages are collected as paths, and those not in the document's
 * own map become one further query.
 */
#include "cli/comments/thread_command.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::comments {
namespace {

namespace json = platform::json;

TEST(CommentSelection, RepliesNestDepthLevels) {
  const std::string base =
      "\ncomment_id slug message depth deleted edited num_replies likes dislikes my_reaction created updated"
      "\ncreator { username }\nmentions { nonce user { username } }";
  // Depth 0 asks for no replies, and each further level wraps the same fields once more.
  EXPECT_EQ(comment_fields(0), base);
  EXPECT_EQ(comment_fields(1), base + "\nreplies {\n" + base + "\n}");
  EXPECT_EQ(comment_fields(2), base + "\nreplies {\n" + base + "\nreplies {\n" + base + "\n}\n}");
}

TEST(CommentSelection, UnfetchedReplies) {
  // Replies are missing when the count is a non-zero integer and the list is absent, empty or not
  // an array. 2.0 is not an integer and so does not count. Loaded replies are searched in the same
  // way, down to the innermost one.
  const std::pair<const char*, bool> table[] = {
      {R"({"num_replies":2})", true},
      {R"({"num_replies":2,"replies":[]})", true},
      {R"({"num_replies":2.0})", false},
      {R"({"num_replies":0})", false},
      {R"({"num_replies":1,"replies":[{"num_replies":0}]})", false},
      {R"({"num_replies":1,"replies":[{"replies":[{"num_replies":3}]}]})", true},
      {R"({"replies":[{},{"num_replies":1,"replies":"x"}]})", true},
      {R"("text")", false},
  };
  for (const auto& [comment, missing] : table) EXPECT_EQ(has_unfetched_replies(json::Value::parse(comment)), missing) << comment;
}

TEST(Variables, OwnMapAndQuotedReferences) {
  // Entries without a non-empty text id are skipped, and a repeated id keeps the last value, so
  // five entries leave one variable.
  const json::Value vars = json::Value::parse(
      R"([{"id":"total","value":"1"},{"id":"","value":"2"},{"id":3},"x",{"id":"total","value":"later"}])");
  const VariableMap own = variable_map(vars, "", "plots", "sales");
  ASSERT_EQ(own.size(), 1u);
  // An empty owner leaves its place in the path empty.
  EXPECT_EQ(own.begin()->first, "/u//p/sales/v/total");
  EXPECT_EQ(own.begin()->second["value"], "later");
  EXPECT_EQ(variable_map(vars, "ada", "spaces", "s").begin()->first, "/u/ada//s/v/total");

  const json::Value topics = json::Value::parse(R"([
    {"message":"{/u/ada/p/sales/v/total} and {/u/ada/p/sales/v/rate}",
     "comments":[{"message":"{/u/bob/g/grid/v/x}","replies":[{"message":"{/u/ada/s/sp/v/y} {/u/cy/j/job/v/z}"}]}]},
    "skip", {"message": 5}])");
  // Comments and replies are searched as well as topics. The reference to a space,
  // "/u/ada/s/sp/v/y", is not collected. The two references to "sales" share one field in the
  // query, so four paths give three aliases.
  const auto refs = referenced_variables(topics);
  EXPECT_EQ(refs, (std::set<std::string>{"/u/ada/p/sales/v/rate", "/u/ada/p/sales/v/total", "/u/bob/g/grid/v/x",
                                         "/u/cy/j/job/v/z"}));

  // The own variables are keyed without an owner, so quotes with one are fetched.
  EXPECT_EQ(foreign_variables_query(refs, own),
            "query {\n  me { username }\n"
            "  vde_0: plots(id: \"sales\", author: \"ada\") { vars { id value format type threshold } }\n"
            "  vde_1: grids(id: \"grid\", author: \"bob\") { vars { id value format type threshold } }\n"
            "  vde_2: jobs(id: \"job\", author: \"cy\") { vars { id value format type threshold } }\n}");
  // Without references there is nothing to ask for, and the query is empty.
  EXPECT_EQ(foreign_variables_query({}, own), "");
}

}  // namespace
}  // namespace kavro::cli::comments
