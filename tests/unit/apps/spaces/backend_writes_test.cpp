// Whole-space writes against the double: tags, settings files, deletion, the tag
// catalogue, creation with its roll-back and updates with their applied count.
#include <gtest/gtest.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::spaces::backend {
namespace {

using kavro::testing::run_task;
using spaces::testing::json;
using spaces::testing::SpacesDouble;

// Adds nothing to the base fixture; the name gives these tests a suite of their own. GoogleTest
// builds a new fixture object for each test, so rules and state set in one test must not be relied
// on in another.
class SpaceWrites : public SpacesDouble {};

TEST_F(SpaceWrites, TagSettingAndDeleteRequests) {
  // A tag becomes one segment of the request path, so its space has to go out as %20, while + and
  // = may stand there unescaped: a+b=c arrives unchanged.
  ASSERT_TRUE(run_task(update_space_tag(client(), root(), "alice", "notes", "to do", true)));
  ASSERT_TRUE(run_task(update_space_tag(client(), root(), "alice", "notes", "a+b=c", false)));
  // An empty value is still written. Clearing a name therefore reaches the service as a POST with
  // an empty body instead of being skipped as nothing to send.
  ASSERT_TRUE(run_task(write_space_setting(client(), root(), "alice", "notes", "name", "")));
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "PUT /v1/users/alice/code/spaces/notes/tags/to%20do",
                                 "DELETE /v1/users/alice/code/spaces/notes/tags/a+b=c",
                                 "POST /v1/users/alice/code/spaces/notes/name",
                             }));
  // The log keeps the order of the requests, so index 0 is the first tag PUT and index 2 the
  // settings POST.
  const json log = double_->log();
  EXPECT_EQ(log[0]["body"], "");
  EXPECT_EQ(log[2]["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(spaces_state()["spaces"]["alice/notes"]["settings"]["name"], "");

  // As a path segment `..` could make the URL point at another resource, so the call fails with a
  // message about the segment and not with an HTTP status.
  auto refused = run_task(update_space_tag(client(), root(), "alice", "notes", "..", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid path segment `..`");

  // The rule is good for one request only; otherwise the DELETE for the tag further down could
  // meet this 404 instead of its dropped connection.
  double_->inject({{"method", "DELETE"}, {"status", 404}, {"times", 1}});
  auto missing = run_task(delete_space(client(), root(), "alice", "notes"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not delete @alice/notes (HTTP 404 Not Found): injected failure");

  // A dropped connection yields no status line, so the error has no HTTP part. What follows the
  // prefix depends on the transport, which is why only the beginning is compared here and below.
  double_->inject({{"method", "PUT"}, {"drop", true}, {"times", 1}});
  auto cut = run_task(update_space_tag(client(), root(), "alice", "notes", "t", true));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Could not attach tag `t` to @alice/notes: ")) << cut.error();
  double_->inject({{"method", "DELETE"}, {"drop", true}, {"times", 1}});
  auto cut_remove = run_task(update_space_tag(client(), root(), "alice", "notes", "t", false));
  ASSERT_FALSE(cut_remove);
  EXPECT_TRUE(cut_remove.error().starts_with("Could not remove tag `t` from @alice/notes: ")) << cut_remove.error();
}

TEST_F(SpaceWrites, TagCatalog) {
  // Seeds the awkward rows: a name with spaces around it, a blank one, two that differ only in
  // case, and one row given as an array with the name first instead of as an object.
  kavro::test::loopback_http(double_->port, "PUT", "/__double/state/bulk",
                             json{{"tags", json::array({{{"name", " wip "}}, {{"name", "  "}}, {{"name", "Beta"}},
                                                        {{"name", "beta"}}, json::array({"alpha", json::array()})})}}
                                 .dump());
  auto tags = run_task(load_tag_catalog(client(), root()));
  ASSERT_TRUE(tags) << tags.error();
  // The blank name adds nothing, and Beta and beta both stay because case counts. The trimmed wip
  // falls together with the system tag of that name, so the total is 6 + 3 = 9 and not 10.
  EXPECT_EQ(tags->size(), 9u);  // six system tags, alpha, Beta, beta
  EXPECT_EQ(std::count(tags->begin(), tags->end(), "wip"), 1);
  // The system tags lead: fav is in front although alpha would sort before it.
  EXPECT_EQ(tags->front(), "fav");

  double_->inject({{"path", "/v1/tags"}, {"status", 500}, {"times", 1}});
  auto failed = run_task(load_tag_catalog(client(), root()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not load tags (HTTP 500 Internal Server Error): injected failure");
  // Status 200 alone is not enough. The body here is a single object, which is no tag list, so the
  // load fails with its own kind of message instead of returning an empty catalogue.
  double_->inject({{"path", "/v1/tags"}, {"status", 200}, {"body", {{"name", "x"}}}, {"times", 1}});
  auto invalid = run_task(load_tag_catalog(client(), root()));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Invalid tag catalog response: ")) << invalid.error();
}

TEST_F(SpaceWrites, CreationWritesInOrderAndRollsBackAPartialSpace) {
  // The fourth field, the description, is empty, so the expected requests hold a POST for the name
  // but none for the description. Unlike an update, creation has no old value that an empty text
  // would need to clear.
  SpaceForm form{"carol", "fresh", "Fresh", "", {"one", "two", "three"}};
  ASSERT_TRUE(run_task(create_space(client(), root(), form)));
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "GET /v1/users/carol/code/spaces/fresh",
                                 "PUT /v1/users/carol/code/spaces/fresh",
                                 "POST /v1/users/carol/code/spaces/fresh/name",
                                 "PUT /v1/users/carol/code/spaces/fresh/tags/one",
                                 "PUT /v1/users/carol/code/spaces/fresh/tags/two",
                                 "PUT /v1/users/carol/code/spaces/fresh/tags/three",
                             }));
  // Index 1 is the creating PUT. If-None-Match with * lets it succeed only when nothing exists at
  // that path, which covers a space that appears between the GET and the PUT.
  EXPECT_EQ(double_->log()[1]["headers"]["if-none-match"], "*");

  // The space made above has to go, or the look-up would find carol/fresh and refuse before any
  // tag is tried.
  double_->reset();
  set_spaces_state("refuseTags", json::array({"two"}));
  // Tag one is attached and tag two refused, so the failure comes when the space already exists in
  // part. The message keeps the first error and then tells how the roll-back ended.
  auto partial = run_task(create_space(client(), root(), SpaceForm{"carol", "fresh", "Fresh", "", {"one", "two"}}));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(),
            "Could not attach tag `two` to @carol/fresh (HTTP 400 Bad Request): Tag two is not allowed; "
            "the partial space was removed");
  EXPECT_EQ(request_lines().back(), "DELETE /v1/users/carol/code/spaces/fresh");
  EXPECT_FALSE(spaces_state()["spaces"].contains("carol/fresh"));

  double_->reset();
  set_spaces_state("refuseTags", json::array({"two"}));
  // With no limit on its uses this rule holds until the next reset, so the roll-back's DELETE
  // fails. Both errors must then be in the message, the cause first, as the user is left with a
  // partial space.
  double_->inject({{"method", "DELETE"}, {"status", 500}, {"body", {{"error", "stuck"}}}});
  auto stuck = run_task(create_space(client(), root(), SpaceForm{"carol", "fresh", "", "", {"two"}}));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(),
            "Could not attach tag `two` to @carol/fresh (HTTP 400 Bad Request): Tag two is not allowed; rollback also "
            "failed: Could not delete @carol/fresh (HTTP 500 Internal Server Error): stuck");

  // A space that is there already is refused and never written or deleted, also by a
  // service that would take the PUT over it (one that ignores If-None-Match) and then
  // refuse a tag: the roll-back would have deleted the user's space.
  struct Case {
    const char* name;
    // Injected before the call; an empty list leaves the double's own answers in place.
    std::vector<json> rules;
    std::string error;
  };
  const Case cases[] = {
      {"the double as it is", {}, "Could not create @alice/notes: a space with that ID already exists"},
      {"a PUT that overwrites",
       {{{"method", "PUT"}, {"path", "/v1/users/alice/code/spaces/notes"}, {"status", 201}}},
       "Could not create @alice/notes: a space with that ID already exists"},
      {"a look-up that fails",
       {{{"method", "GET"}, {"path", "/v1/users/alice/code/spaces/notes"}, {"status", 500}}},
       "Could not create @alice/notes: could not check whether it exists (HTTP 500 Internal Server Error): injected "
       "failure"},
  };
  for (const Case& c : cases) {
    double_->reset();
    // The refused tag is what would start a roll-back if creation ever got past the look-up, so
    // the checks below would then see a DELETE.
    set_spaces_state("refuseTags", json::array({"two"}));
    for (const json& rule : c.rules) double_->inject(rule);
    auto exists = run_task(create_space(client(), root(), SpaceForm{"alice", "notes", "N", "", {"two"}}));
    ASSERT_FALSE(exists) << c.name;
    EXPECT_EQ(exists.error(), c.error) << c.name;
    // Comparing the whole log shows that neither a PUT nor a DELETE followed the GET. This holds
    // for the failed look-up too: not knowing whether the space exists stops creation just as
    // finding it does.
    EXPECT_EQ(request_lines(), (std::vector<std::string>{"GET /v1/users/alice/code/spaces/notes"})) << c.name;
    EXPECT_TRUE(spaces_state()["spaces"].contains("alice/notes")) << c.name;
  }
}

TEST_F(SpaceWrites, UpdateSendsDifferencesAndCountsWhatWasApplied) {
  // Name and tag y are the same on both sides and cause no request. The description changes, x
  // goes and z comes, and they are sent in that order: settings, removals, additions.
  SpaceForm before{"alice", "notes", "Notes", "old", {"x", "y"}};
  SpaceForm after{"alice", "notes", "Notes", "new", {"z", "y"}};
  ASSERT_TRUE(run_task(update_space(client(), root(), before, after)));
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "POST /v1/users/alice/code/spaces/notes/description",
                                 "DELETE /v1/users/alice/code/spaces/notes/tags/x",
                                 "PUT /v1/users/alice/code/spaces/notes/tags/z",
                             }));
  double_->reset();
  // Tags are compared as sets: y, x, x against x, y differs in order and has a duplicate, yet
  // nothing is sent.
  ASSERT_TRUE(run_task(update_space(client(), root(), before, SpaceForm{"alice", "notes", "Notes", "old", {"y", "x", "x"}})));
  EXPECT_TRUE(request_lines().empty());

  double_->reset();
  set_spaces_state("refuseTags", json::array({"z"}));
  // The description POST goes through before tag z is refused, so the count is 1. An update
  // reports what was applied where a failed creation would remove the space.
  auto one = run_task(update_space(client(), root(), SpaceForm{"alice", "notes", "Notes", "old", {}},
                                   SpaceForm{"alice", "notes", "Notes", "new", {"z"}}));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(),
            "Could not attach tag `z` to @alice/notes (HTTP 400 Bad Request): Tag z is not allowed; "
            "1 earlier change was already applied");
  // A count of 0 leaves the message alone, 1 (seen above) reads in the singular and 3 in the
  // plural.
  EXPECT_EQ(with_applied_count("E", 0), "E");
  EXPECT_EQ(with_applied_count("E", 3), "E; 3 earlier changes were already applied");
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
