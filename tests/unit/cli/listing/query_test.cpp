/*
 * Checks how a listing plan becomes query text and variables, and how the pager collects a listing
 * of everybody's resources. The pager works in turns: next_request gives a request, and its
 * outcome goes back through on_data or on_failure before the next one is asked for. An empty
 * request ends the loop, and take_data then hands over what was gathered. The tests play the
 * server with made-up pages, so page sizes and repeats are under their control.
 */
#include "cli/listing/query.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::listing {
namespace {

namespace rc = services::resource_catalog;

// The author is set whatever the scope, though only author listings use it. The plan keeps a
// pointer to the kind's catalogue row, not a copy.
ListingPlan plan(services::resource_catalog::Kind kind, Scope scope, bool ids = false, bool images = false) {
  ListingPlan p;
  p.kind = &rc::kind_row(kind);
  p.scope = scope;
  p.author = "ada";
  p.identifier_mode = ids;
  p.include_images = images;
  return p;
}

TEST(ListingQuery, OwnListingOfJobsAsksForTheTimezone) {
  // In identifier mode a short fixed field list replaces the kind's own, and the timezone is left
  // out. The entries carry no author here, because they belong to the user named at the top.
  EXPECT_EQ(listing_query(plan(rc::Kind::Job, Scope::Own, true)),
            "query Me {\n"
            "  me {\n"
            "    username\n"
            "    jobs {\n"
            "    id name type updated\n"
            "    tags { id }\n"
            "    }\n"
            "  }\n"
            "}");
  // The fields are taken from the catalogue, so a change there does not break this test. What it
  // fixes is the frame around them.
  const std::string full = listing_query(plan(rc::Kind::Job, Scope::Own));
  EXPECT_EQ(full, std::string("query Me {\n  me {\n    username\n    timezone\n    jobs {") +
                      std::string(rc::kind_row(rc::Kind::Job).gql_fields) + "\n    }\n  }\n}");
  // Removing the timezone has to leave the rest of the text untouched, since the result is sent as
  // the retry.
  EXPECT_EQ(without_timezone(full), std::string("query Me {\n  me {\n    username\n    jobs {") +
                                        std::string(rc::kind_row(rc::Kind::Job).gql_fields) + "\n    }\n  }\n}");
  EXPECT_EQ(listing_query(plan(rc::Kind::Plot, Scope::Own)).find("timezone"), std::string::npos);
}

TEST(ListingQuery, AllAndAuthorListingsWithImages) {
  const std::string fields(rc::kind_row(rc::Kind::Repo).gql_fields);
  // Both lists take the same limit and offset variables, so a single request fetches a page of
  // each. Images come with their author, by which they can be matched to repositories.
  EXPECT_EQ(listing_query(plan(rc::Kind::Repo, Scope::All, false, true)),
            "query ListAllResources($limit: Int, $offset: Int) {\n"
            "  me {\n    username\n  }\n"
            "  repos(limit: $limit, offset: $offset) {" +
                fields +
                "\n  }\n"
                "  images(limit: $limit, offset: $offset) {\n"
                "    id shortname repo status labels updated\n"
                "    author { username }\n"
                "  }\n"
                "}");
  EXPECT_EQ(listing_query(plan(rc::Kind::Repo, Scope::Author, false, true)),
            "query List($author: String, $limit: Int, $offset: Int) {\n"
            "  me {\n    username\n  }\n"
            "  repos(author: $author, limit: $limit, offset: $offset) {" +
                fields +
                "\n  }\n"
                "  images(author: $author, limit: $limit, offset: $offset) {\n"
                "    id shortname repo status labels updated\n"
                "    author { username }\n"
                "  }\n"
                "}");
  // One's own resources are nested under "me" and take no arguments: this query is not paged.
  EXPECT_EQ(listing_query(plan(rc::Kind::Repo, Scope::Own, false, true)),
            "query Me {\n  me {\n    username\n    repos {" + fields +
                "\n    }\n    images {\n    id shortname repo status labels updated\n    author { username }\n    }\n"
                "  }\n}");
  // Unlike in the user's own listing, identifier mode asks for the author here, since the entries
  // belong to different people.
  EXPECT_EQ(listing_query(plan(rc::Kind::Space, Scope::All, true)),
            "query ListAllResources($limit: Int, $offset: Int) {\n"
            "  me {\n    username\n  }\n"
            "  spaces(limit: $limit, offset: $offset) {\n"
            "    id name type updated\n    tags { id }\n    author { username }\n  }\n}");
}

TEST(ListingQuery, Variables) {
  // The query for one's own resources declares no variables, so there is no object at all, not an
  // empty one.
  EXPECT_FALSE(listing_variables(plan(rc::Kind::Plot, Scope::Own), 0));
  // The offset 400 is ignored for an author listing. Its query declares limit and offset as
  // nullable, and GraphQL allows such variables to be left out.
  EXPECT_EQ(*listing_variables(plan(rc::Kind::Plot, Scope::Author), 400), Json::parse(R"({"author":"ada"})"));
  // A page holds 200 entries, and the offset is the one passed in. It has to be sent as an
  // integer, which the query's Int type requires.
  const Json all = *listing_variables(plan(rc::Kind::Plot, Scope::All), 400);
  EXPECT_EQ(all.dump(), R"({"limit":200,"offset":400})");
  EXPECT_TRUE(all["offset"].is_number_integer());
}

// The refusal of the field is spelled out in the response body, while the message is a mere
// summary.
services::client::ApiFailure timezone_failure() {
  return {"Exception: GraphQL error: ...", R"({"errors":[{"message":"Cannot query field \"timezone\" on type \"User\"."}]})",
          0};
}

// A retry makes sense only if the query asked for the timezone and the server refused that field.
// Identifier mode and spaces did not ask for it, and the HTTP 500 names no field. A plan with
// debug set is not retried either.
TEST(ListingQuery, TimezoneRetryOnlyForFullJobListings) {
  EXPECT_TRUE(may_retry_without_timezone(plan(rc::Kind::Job, Scope::Own), timezone_failure()));
  EXPECT_FALSE(may_retry_without_timezone(plan(rc::Kind::Job, Scope::Own, true), timezone_failure()));
  EXPECT_FALSE(may_retry_without_timezone(plan(rc::Kind::Space, Scope::Own), timezone_failure()));
  auto debug = plan(rc::Kind::Job, Scope::Own);
  debug.debug = true;
  EXPECT_FALSE(may_retry_without_timezone(debug, timezone_failure()));
  EXPECT_FALSE(may_retry_without_timezone(plan(rc::Kind::Job, Scope::Own), services::client::ApiFailure{"HTTP 500", "oops", 500}));
}

Json entry(const std::string& author, const std::string& id) {
  return Json{{"id", id}, {"author", {{"username", author}}}};
}

// The ids count up from "first", so the caller decides whether two pages overlap. All entries
// belong to "u", which makes the first key "u/id0".
Json page_of(std::size_t first, std::size_t count, std::string_view plural = "plots") {
  Json items = Json::array();
  for (std::size_t i = first; i < first + count; ++i) items.push_back(entry("u", "id" + std::to_string(i)));
  Json data = Json::object();
  data["me"] = Json{{"username", "me"}};
  data[std::string(plural)] = std::move(items);
  return data;
}

// Two full pages of 200 are followed by one of 50, which is short and so the last: three requests
// and 450 entries. Had the last page been full, another request would be needed to find the end.
TEST(AllListingPager, PagesUntilAPageIsNotFull) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  std::vector<std::uint64_t> offsets;
  std::size_t first = 0;
  while (auto request = pager.next_request()) {
    offsets.push_back(request->variables["offset"].get<std::uint64_t>());
    EXPECT_EQ(request->variables["limit"], 200);
    const std::size_t count = first < 400 ? 200 : 50;
    pager.on_data(page_of(first, count));
    first += count;
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 200, 400}));
  EXPECT_FALSE(pager.cut_short());
  const Json data = pager.take_data();
  EXPECT_EQ(data["plots"].size(), 450u);
  EXPECT_EQ(data["me"]["username"], "me");
  EXPECT_EQ(data.begin().key(), "me");
}

// The second page is full, so its size alone would keep the paging going. It ends because none of
// its entries is new, which protects against a server that ignores the offset.
TEST(AllListingPager, StopsWhenAPageBringsNothingNew) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  int requests = 0;
  while (pager.next_request()) {
    ++requests;
    pager.on_data(page_of(0, 200));  // the same 200 entries again and again
  }
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(pager.take_data()["plots"].size(), 200u);
}

TEST(AllListingPager, DropsEntriesWithoutOwnerOrIdAndRepeatsIgnoringCase) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  ASSERT_TRUE(pager.next_request());
  Json data = Json::object();
  // Owner and id are trimmed and compared without case, so the first two entries share one key and
  // the first is kept as written. An empty owner, a blank id, a plain text and a record without an
  // author have no usable key and are dropped. Two entries remain.
  data["plots"] = Json::array({entry("Ada", "X"), entry(" ada ", " x "), entry("", "y"), entry("b", "  "),
                               Json("text"), Json{{"id", "z"}}, entry("b", "z")});
  pager.on_data(std::move(data));
  EXPECT_FALSE(pager.next_request());
  const Json out = pager.take_data();
  // The page had no "me", and none is made up for the result.
  EXPECT_FALSE(out.contains("me"));
  ASSERT_EQ(out["plots"].size(), 2u);
  EXPECT_EQ(out["plots"][0]["id"], "X");
  EXPECT_EQ(out["plots"][1]["id"], "z");
}

// Each page is full and new, so nothing but the limit can end the loop. The last offset is 99 *
// 200 = 19,800, and 20,000 is no longer asked for. cut_short() tells this end from a natural one,
// so that a caller can say the list is incomplete.
TEST(AllListingPager, StopsBelowTheOffsetLimitAndSaysSo) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  std::size_t first = 0;
  std::uint64_t last_offset = 0;
  while (auto request = pager.next_request()) {
    last_offset = request->variables["offset"].get<std::uint64_t>();
    pager.on_data(page_of(first, 200));
    first += 200;
  }
  EXPECT_EQ(last_offset, 19'800u);
  EXPECT_EQ(pager.pages(), 100u);
  EXPECT_TRUE(pager.cut_short());
  EXPECT_EQ(pager.take_data()["plots"].size(), 20'000u);
}

// The lists share one offset, so it has to advance by the larger page. After 10 repositories and
// 200 images it moves to 200, as a step of 10 would fetch most images again. Paging goes on while
// either list is full, and ends with the page of 3 images: 200 + 200 + 3 = 403.
TEST(AllListingPager, RepositoriesFollowTheFullerListAndAddTheLargerPage) {
  AllListingPager pager(plan(rc::Kind::Repo, Scope::All, false, true));
  std::vector<std::uint64_t> offsets;
  int page = 0;
  while (auto request = pager.next_request()) {
    offsets.push_back(request->variables["offset"].get<std::uint64_t>());
    Json data = page_of(page * 1000, page == 0 ? 10 : 0, "repos");  // repositories run out at once
    Json images = Json::array();
    const std::size_t count = page < 2 ? 200 : 3;
    // The factor of 1000 keeps the image ids of different pages apart, so none is dropped as a
    // repeat.
    for (std::size_t i = 0; i < count; ++i) images.push_back(entry("u", "img" + std::to_string(page * 1000 + i)));
    data["images"] = std::move(images);
    pager.on_data(std::move(data));
    ++page;
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 200, 400}));
  const Json out = pager.take_data();
  EXPECT_EQ(out["repos"].size(), 10u);
  EXPECT_EQ(out["images"].size(), 403u);
}

TEST(AllListingPager, TimezoneRetryOnlyOnTheFirstPage) {
  AllListingPager first(plan(rc::Kind::Job, Scope::All));
  auto request = first.next_request();
  ASSERT_TRUE(request);
  EXPECT_NE(request->query.find("    timezone\n"), std::string::npos);
  // True means that asking again is worthwhile. The next request then repeats offset 0 without the
  // timezone, so no entry is skipped.
  EXPECT_TRUE(first.on_failure(timezone_failure()));
  request = first.next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->query.find("timezone"), std::string::npos);
  EXPECT_EQ(request->variables["offset"], 0);
  EXPECT_FALSE(first.on_failure(timezone_failure()));  // one retry only
  EXPECT_FALSE(first.next_request());

  AllListingPager later(plan(rc::Kind::Job, Scope::All));
  ASSERT_TRUE(later.next_request());
  // A full page makes the pager ask for a second one. The same failure there is not retried, since
  // the first page was already answered with the timezone in its query.
  later.on_data(page_of(0, 200, "jobs"));
  ASSERT_TRUE(later.next_request());
  EXPECT_FALSE(later.on_failure(timezone_failure()));
}

TEST(AllListingPager, EntriesReadBeforeTheirPageAreAdmittedByKeyAndKeepThePagingGoing) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  std::vector<std::string> handed;
  // With a sink set, new entries are handed over as they arrive instead of being kept for
  // take_data.
  pager.hand_items_to([&](Json& item) { handed.push_back(item["id"].get<std::string>()); });
  // Makes a page of null entries, standing for entries that were already read and admitted one by
  // one. Their number still matters, as it tells whether the page was full.
  auto placeholders = [](std::size_t count) {
    Json data = page_of(0, 0);
    data["plots"] = Json(std::vector<Json>(count));
    return data;
  };

  ASSERT_TRUE(pager.next_request());
  pager.on_data(page_of(0, 200));  // whole entries go to the sink
  EXPECT_EQ(handed.size(), 200u);
  ASSERT_TRUE(pager.next_request());
  // Admission uses the same set of keys as whole entries do, so an entry from the first page is
  // refused. An empty key is refused as well.
  EXPECT_FALSE(pager.admit("u/id0"));  // seen whole on the first page
  EXPECT_TRUE(pager.admit("u/id200"));
  EXPECT_FALSE(pager.admit("u/id200"));
  EXPECT_FALSE(pager.admit(""));
  // The nulls themselves bring nothing new. What keeps the paging going is the one key admitted
  // since the last page, so admit has to be called before on_data.
  pager.on_data(placeholders(200));
  auto request = pager.next_request();
  ASSERT_TRUE(request);  // full, and one entry was new
  EXPECT_EQ(request->variables["offset"], 400);
  EXPECT_FALSE(pager.admit("u/id200"));
  pager.on_data(placeholders(200));
  EXPECT_FALSE(pager.next_request());  // full, but nothing new
  EXPECT_EQ(handed.size(), 200u);
  // The list is present but empty, because the whole entries went to the sink.
  EXPECT_EQ(pager.take_data()["plots"], Json::array());
}

// Data of the wrong shape ends the paging without an exception, and the result still has an empty
// list under the kind's name, so a caller can read it as usual.
TEST(AllListingPager, DataThatIsNotAnObjectEndsPaging) {
  AllListingPager pager(plan(rc::Kind::Plot, Scope::All));
  ASSERT_TRUE(pager.next_request());
  pager.on_data(Json::array());
  EXPECT_FALSE(pager.next_request());
  EXPECT_EQ(pager.take_data()["plots"], Json::array());
}

}  // namespace
}  // namespace kavro::cli::listing
