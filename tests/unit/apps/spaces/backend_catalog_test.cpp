// The space catalogue: the query, reading pages strictly into rows, paging against the
// double, the retry, and the per-owner access stage with its bound on requests in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::spaces::backend {
namespace {

using kavro::testing::run_task;
using spaces::testing::drain;
using spaces::testing::json;
using spaces::testing::kind_of;
using spaces::testing::kinds;
using spaces::testing::SpacesDouble;

// A record with every field the query asks for (the double refuses to project a field a
// record lacks).
json space(const std::string& owner, const std::string& id, json extra = json::object()) {
  // The nulls stand for fields a record may hold without a value. The author is set because a
  // record without one makes the whole page fail to read.
  json s = {{"id", id},         {"shortname", nullptr}, {"name", nullptr},         {"description", nullptr},
            {"summary", nullptr}, {"created", ""},      {"updated", ""},           {"public", false},
            {"shared", nullptr}, {"tags", json::array()}, {"social", nullptr},     {"topics", json::array()},
            {"author", {{"username", owner}}}};
  // An extra key replaces the default outright, so a test that passes tags or topics gives the
  // complete array and nothing is merged into it.
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// Puts the records under data.spaces, the envelope read_catalog_page expects, so that a test
// spells out only the records it is about.
std::string page(const json& spaces) { return json{{"data", {{"spaces", spaces}}}}.dump(); }

TEST(CatalogQuery, IsTheFixedDocument) {
  // The exact length makes an added or lost character anywhere in the query fail here, so a
  // deliberate edit of the query has to change this number too.
  EXPECT_EQ(kAccessibleSpacesQuery.size(), 340u);
  EXPECT_TRUE(kAccessibleSpacesQuery.starts_with("\nquery AccessibleSpaces($limit: Int, $offset: Int) {\n"));
  EXPECT_EQ(kAccessibleSpacesQuery.find('\t'), std::string_view::npos);
  // A space right before a line break would be trailing blank text on a line of the query.
  EXPECT_EQ(kAccessibleSpacesQuery.find(" \n"), std::string_view::npos);
}

TEST(ReadCatalogPage, StrictEnvelopeAndRecords) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: read
  };
  // Reading goes in an order the cases fix. A non-empty errors list wins even when data is
  // present, its messages joined with a comma, while an empty list counts as no error and a null
  // one is refused. Missing and null data give the same text, yet data without a spaces key is
  // accepted. One bad record refuses the whole page instead of being skipped.
  const Case cases[] = {
      {"empty list", page(json::array()), ""},
      {"no spaces key", R"({"data":{}})", ""},
      {"missing author", page(json::array({{{"id", "x"}}})), "Space list response was invalid: missing field `author`"},
      {"null author", page(json::array({{{"id", "x"}, {"author", nullptr}}})),
       "Space list response was invalid: invalid type: null, expected struct GqlAuthor"},
      {"null id", page(json::array({{{"id", nullptr}, {"author", {{"username", "a"}}}}})),
       "Space list response was invalid: invalid type: null, expected a string"},
      {"duplicate key", R"({"data":{"spaces":[{"id":"a","id":"b","author":{"username":"o"}}]}})",
       "Space list response was invalid: duplicate field `id`"},
      {"positional record", R"({"data":{"spaces":[["a"]]}})",
       "Space list response was invalid: invalid type: sequence, expected struct GqlSpace"},
      {"negative count", page(json::array({space("o", "a", {{"topics", {{{"num_likes", -1}}}}})})),
       "Space list response was invalid: invalid value: integer `-1`, expected u64"},
      {"null errors", R"({"errors":null,"data":{"spaces":[]}})", "Space list response was invalid: invalid type: null"},
      {"errors win over data", R"({"errors":[{"message":"a"},{"message":"b"}],"data":{"spaces":[]}})", "a, b"},
      {"empty errors", R"({"errors":[],"data":{"spaces":[]}})", ""},
      {"no data", R"({})", "Space list response contained no data"},
      {"null data", R"({"data":null})", "Space list response contained no data"},
      {"not json", "<html>", "Space list response was invalid: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto got = read_catalog_page(c.body);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a page that was read.
      EXPECT_TRUE(got) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.name;
      // Only the start is compared, which leaves room for what the parser appends to its reason,
      // such as a position.
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    }
  }
}

TEST(ReadCatalogPage, RowsFromRecords) {
  // The first record exercises trimming, fallbacks and sums; the second has a blank owner and the
  // third a blank id, so neither becomes a row; the fourth pushes a counter to its limit.
  json records = json::array({
      space(" alice ", " notes ",
            {{"name", "   "},
             {"shortname", " n "},
             {"description", " d "},
             {"tags", {{{"id", " b "}}, {{"id", "a"}}, {{"id", ""}, {"name", "c"}}, {{"id", "a"}}, {{"id", ""}, {"name", nullptr}}}},
             {"shared", {{{"id", ""}, {"name", ""}, {"type", ""}}, {{"id", ""}, {"name", "Team"}, {"type", "ORG-GROUP"}}, {{"type", " org"}}}},
             {"topics", {{{"num_comments", 0}}, {{"num_comments", 3}, {"num_likes", 2}, {"num_dislikes", 1}}}},
             {"social", nullptr},
             {"public", true}}),
      space("   ", "x"),
      space("bob", "  "),
      space("carol", "big", {{"topics", {{{"num_comments", UINT64_MAX}}, {{"num_likes", 1}}}}, {"social", {{"views", 9}}}}),
  });
  auto got = read_catalog_page(page(records));
  ASSERT_TRUE(got) << got.error();
  // records counts what the page held, before the two blank ones are dropped, so it can be larger
  // than the number of rows.
  EXPECT_EQ(got->records, 4u);
  ASSERT_EQ(got->rows.size(), 2u);
  const SpaceRow& row = got->rows[0];
  EXPECT_EQ(row.id, "notes");
  EXPECT_EQ(row.owner, "alice");
  EXPECT_EQ(space_key(row), "alice/notes");
  EXPECT_EQ(row.name, "notes");  // a blank name takes the id
  // Owner and id are trimmed, but the shortname and description keep their outer spaces. The
  // shortname does not stand in for the blank name either, since the id was taken above.
  EXPECT_EQ(row.shortname, " n ");
  EXPECT_EQ(row.description, " d ");
  // Each tag gives its trimmed id, or its name when the id is empty; the one with neither is
  // dropped. So " b ", "a", "c" and a second "a" come out sorted and without the repeat.
  EXPECT_EQ(row.tags, (std::vector<std::string>{"a", "b", "c"}));
  // An entry is labelled by the first of id, name and type that is not blank: the first entry has
  // none and is dropped, the second gives its name, the third its trimmed type.
  EXPECT_EQ(row.shared_with, (std::vector<std::string>{"Team", "org"}));
  // The scopes are separate flags, so one space can be shared with an organisation and public at
  // once.
  EXPECT_TRUE(row.share_scope.organisation);
  EXPECT_TRUE(row.share_scope.is_public);
  EXPECT_FALSE(row.share_scope.connected);
  // The two num_comments values add up to 3, so the total of 5 is more than their plain sum.
  EXPECT_EQ(row.comments, 5u);
  EXPECT_EQ(row.likes, 2u);
  EXPECT_EQ(row.dislikes, 1u);
  // A null social reads as zero views, whereas a null author or id refuses the page.
  EXPECT_EQ(row.views, 0u);
  EXPECT_EQ(got->rows[1].comments, UINT64_MAX);  // saturates
  EXPECT_EQ(got->rows[1].views, 9u);
}

TEST(ParseSpaceAccess, ObjectsAndPairs) {
  // An entry may be an object or a positional array, which the catalogue's own records may not be.
  // Unknown keys such as x are ignored, and an entry without permissions is kept with an empty
  // list.
  auto got = parse_space_access(R"([{"name":"a"},["b",["rw","delete"]],{"name":"c","permissions":["r"],"x":1}])");
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(normalize_permissions((*got)[0].permissions), "");
  EXPECT_EQ(normalize_permissions((*got)[1].permissions), "rwd");
  // One unusable entry refuses the whole answer: here a missing name, then a repeated key, then an
  // object where the list should be.
  EXPECT_FALSE(parse_space_access(R"([{"permissions":[]}])"));
  EXPECT_FALSE(parse_space_access(R"([{"name":"a","name":"b"}])"));
  EXPECT_FALSE(parse_space_access(R"({"name":"a"})"));
}

class Catalog : public SpacesDouble {
 protected:
  // Ids run from s<from> upwards, so every record of one call has its own key and the row count
  // equals n unless a test adds a repeat.
  static json catalog_of(int n, const std::string& owner = "alice", int from = 0) {
    json out = json::array();
    for (int i = from; i < from + n; ++i) out.push_back(space(owner, "s" + std::to_string(i)));
    return out;
  }
  // Returns the variables of each catalogue query in the order the double logged them. The log
  // keeps the body as text, so it is parsed again here.
  static std::vector<json> query_variables() {
    std::vector<json> out;
    for (const json& e : double_->log()) {
      if (e["normalizedPath"] == "/gql") out.push_back(json::parse(e["body"].get<std::string>())["variables"]);
    }
    return out;
  }
};

TEST_F(Catalog, PagingStopRules) {
  struct Case {
    const char* name;
    json catalog;
    bool repeat;
    std::vector<int> offsets;
    std::size_t rows;
  };
  // With 200 records already there, the repeat lands alone on the second page: 201 records, but
  // 200 rows.
  json dup = catalog_of(200);
  dup.push_back(space("alice", "s0"));  // a later record of a key already seen
  // A page of fewer than 200 records ends the paging. A full one cannot tell whether more follow,
  // so exactly 200 records cost a second request, and 450 end at offset 400 with a page of 50. A
  // full page that brings no new key also ends it, which keeps a server that ignores the offset
  // from being asked on and on.
  const Case cases[] = {
      {"empty", json::array(), false, {0}, 0},
      {"199 records: one page", catalog_of(199), false, {0}, 199},
      {"200 records: a second, empty page", catalog_of(200), false, {0, 200}, 200},
      {"450 records", catalog_of(450), false, {0, 200, 400}, 450},
      {"the same full page again: two requests", catalog_of(300), true, {0, 200}, 200},
      {"a repeated key on a short page", dup, false, {0, 200}, 200},
  };
  for (const Case& c : cases) {
    // The reset also clears the request log; without it the offsets of earlier cases would be
    // counted in this one.
    double_->reset();
    set_spaces_state("catalog", c.catalog);
    set_spaces_state("repeatPages", c.repeat);
    auto rows = run_task(fetch_accessible_spaces(client(), root()));
    ASSERT_TRUE(rows) << c.name << ": " << rows.error();
    EXPECT_EQ(rows->size(), c.rows) << c.name;
    std::vector<int> offsets;
    for (const json& v : query_variables()) {
      EXPECT_EQ(v.dump().substr(0, 12), R"({"limit":200)") << c.name;  // "limit" before "offset"
      offsets.push_back(v["offset"].get<int>());
    }
    EXPECT_EQ(offsets, c.offsets) << c.name;
  }
}

TEST_F(Catalog, FullPagesStopAtTheOffsetCap) {
  // At 200 records a page, 50 requests reach 10000 rows, the last one at offset 9800. The
  // remaining 200 records are left out without an error.
  set_spaces_state("catalog", catalog_of(10200));
  auto rows = run_task(fetch_accessible_spaces(client(), root()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 10000u);
  EXPECT_EQ(query_variables().size(), 50u);
}

TEST_F(Catalog, FailuresOfTheQuery) {
  // The failure is injected for one request only, so a second try would have succeeded: the fetch
  // itself does not retry, load_catalog does.
  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 502}, {"times", 1}});
  auto refused = run_task(fetch_accessible_spaces(client(), root()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Space list failed (HTTP 502 Bad Gateway)")) << refused.error();

  // A dropped connection has no status to report, hence a different text from the refusal above.
  double_->inject({{"operation", "AccessibleSpaces"}, {"drop", true}, {"times", 1}});
  auto dropped = run_task(fetch_accessible_spaces(client(), root()));
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("Space list request failed: ")) << dropped.error();

  // A failure on a later page discards the earlier ones.
  set_spaces_state("catalog", catalog_of(300));
  // Injected answers are used in the order they were added. The first has to be a full page, or
  // paging would stop before it reached the second, which carries no data.
  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 200}, {"body", page(catalog_of(200))}, {"times", 1}});
  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 200}, {"body", "{\"data\":null}"}});
  auto later = run_task(fetch_accessible_spaces(client(), root()));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Space list response contained no data");
}

TEST_F(Catalog, LoadSendsRowsThenAccessWithAtMostEightOwnerRequestsInFlight) {
  json catalog = json::array();
  json owners = json::object();
  // Twenty owners, well above eight, so that the bound on requests in flight is actually reached.
  for (int i = 0; i < 20; ++i) {
    const std::string owner = "u" + std::to_string(100 + i);
    catalog.push_back(space(owner, "s"));
    owners[owner] = json::array({{{"name", "s"}, {"permissions", {"read", "write"}}}});
  }
  catalog.push_back(space("u100", "t"));                            // ten rows of one owner: one request
  catalog.push_back(space("hidden", "h", {{"tags", {{{"id", "ignore"}, {"name", "ignore"}}}}}));  // no request for it
  catalog.push_back(space("shown", "h", {{"tags", {{{"id", "Ignore"}, {"name", nullptr}}}}}));   // letter case differs: asked
  owners["shown"] = json::array({{{"name", "h"}}});
  owners.erase("u119");  // 404: contributes nothing, says nothing
  set_spaces_state("catalog", catalog);
  set_spaces_state("owners", owners);
  // The delay holds each access request open long enough for others to overlap it; with instant
  // answers the peak might stay below eight.
  set_spaces_state("accessDelayMs", 60);

  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  run_task(load_catalog(client(), root(), tx, wake));
  auto events = drain(rx);
  // The access of all owners arrives as one event, after the rows, so the list can be shown before
  // any owner has answered.
  ASSERT_EQ(kinds(events), (std::vector<std::size_t>{kind_of<SpacesEvent::CatalogLoading>(),
                                                     kind_of<SpacesEvent::CatalogLoaded>(),
                                                     kind_of<SpacesEvent::CatalogAccess>()}));
  EXPECT_EQ(std::get<SpacesEvent::CatalogLoaded>(events[1].value).rows.size(), 23u);  // "ignore" rows included
  const auto& access = std::get<SpacesEvent::CatalogAccess>(events[2].value).access;
  std::map<std::string, std::string> letters;
  for (const SpaceAccess& a : access) letters[a.key] = a.access;
  // The 20 keys are u100 to u118 with their space s, and shown/h. u100/t is missing because its
  // owner's answer does not name it. The size is checked before the lookups below, since
  // operator[] adds an absent key with an empty text.
  EXPECT_EQ(letters.size(), 20u);
  EXPECT_EQ(letters["u100/s"], "rwd");  // every letter counts: "read" brings a "d"
  EXPECT_EQ(letters["shown/h"], "");
  EXPECT_FALSE(letters.contains("u119/s"));

  std::vector<std::string> asked;
  // The access requests are the GETs; the catalogue query is left out by this filter.
  for (const std::string& line : request_lines()) {
    if (line.starts_with("GET ")) asked.push_back(line);
  }
  EXPECT_EQ(asked.size(), 21u);  // 20 owners and "shown"; never "hidden"
  for (const std::string& line : asked) EXPECT_EQ(line.find("hidden"), std::string::npos);
  const json state = spaces_state();
  // Equality, not an upper bound: a load that asked the owners one by one would fail here as well.
  EXPECT_EQ(state["maxAccessInFlight"], 8);
}

TEST_F(Catalog, EmptyCatalogAndEveryOwnerFailing) {
  set_spaces_state("catalog", json::array());
  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  run_task(load_catalog(client(), root(), tx, wake));
  EXPECT_EQ(kinds(drain(rx)), (std::vector<std::size_t>{kind_of<SpacesEvent::CatalogLoading>(),
                                                        kind_of<SpacesEvent::CatalogLoaded>()}));
  // Without rows there is no owner to ask, so the catalogue query is the only request and no
  // access event follows.
  EXPECT_EQ(request_lines().size(), 1u);

  double_->reset();
  // No owner is known to the double now, so each access request fails; the rows still arrive, and
  // the empty result is not sent as an event.
  set_spaces_state("owners", json::object());
  run_task(load_catalog(client(), root(), tx, wake));
  EXPECT_EQ(kinds(drain(rx)), (std::vector<std::size_t>{kind_of<SpacesEvent::CatalogLoading>(),
                                                        kind_of<SpacesEvent::CatalogLoaded>()}));
}

TEST_F(Catalog, OneRetryAndBothTextsWhenItFailsToo) {
  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  // The first answer meets the first try and the second the retry, which is how A and B can be
  // told apart in the final text.
  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 200}, {"body", "{\"errors\":[{\"message\":\"A\"}]}"}, {"times", 1}});
  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 200}, {"body", "{\"errors\":[{\"message\":\"B\"}]}"}, {"times", 1}});
  const auto started = std::chrono::steady_clock::now();
  run_task(load_catalog(client(), root(), tx, wake));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kCatalogRetryDelay);
  auto events = drain(rx);
  // Loading and the final failure only: the first error is not reported on its own, it appears
  // inside the last message.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<SpacesEvent::CatalogFailed>(events[1].value).message, "B (retry also failed; first error: A)");

  double_->inject({{"operation", "AccessibleSpaces"}, {"status", 500}, {"times", 1}});
  run_task(load_catalog(client(), root(), tx, wake));
  auto recovered = drain(rx);
  // An access event may follow the rows, so only a minimum is asserted. What matters is that the
  // rows come straight after the loading event, with no failure between them.
  ASSERT_GE(recovered.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SpacesEvent::CatalogLoaded>(recovered[1].value));
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
