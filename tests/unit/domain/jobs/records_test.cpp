/*
 * Checks the path of job records from the service's JSON answers to the rows made from them.
 * read_envelope is the strict reading and serves as the measure for read_catalogue_page, which
 * hands over one job at a time and may decline a page but must never take one that the strict
 * reading refuses. job_row then trims, fills in defaults and adds up counts. The remaining tests
 * cover the answers about runs, the fingerprint that tells lists of runs apart, and the parsing of
 * a space destination.
 */
#include "domain/jobs/records.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kavro::domain::jobs::records {
namespace {

// The extra members go in after author, so they have to begin with a comma, as in one_job(",
// \"shared\": null"). Passing another id this way gives an object with a duplicate key.
std::string one_job(std::string_view members) {
  return "{\"data\": {\"jobs\": [{\"id\": \"etl\", \"author\": {\"username\": \"alice\"}" + std::string(members) +
         "}]}}";
}

// Which answers read and which make the whole answer invalid.
TEST(GqlEnvelope, StrictTypesLenientAbsence) {
  // Leaving a member out and setting it to null are different things. shared, public and created
  // may be missing but not null, while job_steps, triggers, social, topics and run_stats accept
  // both. Counts must be written as non-negative integers, so 2.0 is refused, but a duration may
  // be written as 12. Unknown members are skipped, duplicate keys refused, and after the answer
  // only whitespace may follow.
  const struct {
    std::string body;
    bool valid;
  } cases[] = {
      {one_job(""), true},
      {one_job(", \"job_steps\": 2.0"), false},
      {one_job(", \"job_steps\": -1"), false},
      {one_job(", \"job_steps\": null"), true},
      {one_job(", \"last_run_duration\": 12"), true},
      {one_job(", \"triggers\": [\"cron\", null]"), false},
      {one_job(", \"triggers\": null"), true},
      {one_job(", \"shared\": null"), false},
      {one_job(", \"public\": null"), false},
      {one_job(", \"created\": null"), false},
      {one_job(", \"social\": null, \"topics\": null, \"run_stats\": null"), true},
      {one_job(", \"run_stats\": {\"total\": null}"), false},
      {one_job(", \"tags\": [{\"id\": \"x\", \"name\": null}]"), true},
      {one_job(", \"id\": \"again\""), false},
      {one_job(", \"unknown\": {\"any\": [1, null]}"), true},
      {"{\"data\": {\"jobs\": [{\"id\": null}]}}", false},
      {"{\"data\": {\"jobs\": [{\"id\": \"x\", \"author\": null}]}}", false},
      {"{\"data\": {\"jobs\": null}}", false},
      {"{\"data\": null}", true},
      {"{\"errors\": null}", false},
      {"{\"errors\": [{\"path\": []}]}", false},
      {"{\"errors\": [{\"message\": \"a\"}], \"data\": {}}", true},
      {"{\"data\": {}} x", false},
      {" {\"data\": {}}\n ", true},
  };
  // One record serves all cases, including the refused ones, so each reading starts with whatever
  // the one before left in it.
  GqlJob scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(read_envelope(c.body).has_value(), c.valid) << c.body;
    // The page read straight from the text never takes what the strict reading refuses.
    if (!c.valid) EXPECT_FALSE(read_catalogue_page(c.body, scratch, [](const GqlJob&) {})) << c.body;
  }
}

// Everything a job record holds, so that two readings can be compared whole.
std::string describe(const GqlJob& j) {
  // Quotes around a present value keep an absent one (-) apart from an empty text ("") and from a
  // text that is itself a dash.
  const auto text = [](const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : std::string("-"); };
  const auto count = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("-"); };
  std::string out = j.id + "|" + text(j.shortname) + text(j.name) + text(j.description) + text(j.summary) +
                    text(j.type) + text(j.url) + "|" + j.created + "|" + j.updated + "|" + (j.is_public ? "P" : "p");
  for (const auto& s : j.shared) out += "|s:" + s.id + "," + s.name + "," + s.type;
  for (const auto& t : j.tags) out += "|t:" + t.id + "," + text(t.name);
  // Written only when present, so that missing social data does not look like 0 views.
  if (j.social) out += "|views " + std::to_string(j.social->views);
  // The heading is written even for an empty list, which keeps "no topics given" apart from "a
  // list without topics". The triggers below follow the same rule.
  if (j.topics) {
    out += "|topics";
    for (const auto& t : *j.topics) {
      out += " " + std::to_string(t.num_comments) + "/" + std::to_string(t.num_likes) + "/" +
             std::to_string(t.num_dislikes);
    }
  }
  out += "|@" + j.author.username;
  if (j.run_stats) {
    const auto& r = *j.run_stats;
    out += "|runs " + std::to_string(r.total) + "/" + std::to_string(r.success) + "/" + std::to_string(r.failed) +
           "/" + std::to_string(r.canceled) + "/" + std::to_string(r.running);
  }
  // fmt writes the shortest text that reads back as the same double. std::to_string would round to
  // six decimals and could make two different durations look equal.
  out += "|" + text(j.last_run_status) + text(j.last_run_time) +
         (j.last_run_duration ? fmt::format("{}", *j.last_run_duration) : "-") + count(j.job_steps) +
         count(j.current_step) + text(j.schedule);
  if (j.triggers) {
    out += "|triggers";
    for (const auto& t : *j.triggers) out += " " + t;
  }
  return out + "|" + text(j.enabled) + text(j.enabled_updated);
}

// The page read straight from its text gives the jobs the strict reading gives, in one
// record reused across pages (a full job, then sparse ones, must not leave values behind);
// wherever the strict reading refuses the answer, or finds errors or no data, the straight
// reading declines. It also declines some answers the strict reading takes (an escaped key,
// a number out of the double's range): the caller then reads those the strict way.
TEST(CataloguePage, ReadStraightFromTheTextAsTheStrictReadingReadsIt) {
  // Sets every member that describe prints, so any value that survives into the next job shows up
  // there. It also holds escaped quotes, a surrogate pair, a tag without an id, an empty topic and
  // the unknown member __typename.
  const std::string full =
      R"({"id": "job-1", "shortname": "j1", "name": " Job 1 ", "description": "a \"quoted\"\nline \u00e9\ud83d\ude00",)"
      R"( "summary": "made up", "type": "pdf", "url": "https://example.test/jobs/1", "created": "2024-01-01T00:00:00Z",)"
      R"( "updated": "2024-06-01T12:00:00Z", "public": true, "shared": [{"id": "g", "name": "team", "type": "org"}],)"
      R"( "tags": [{"id": "fav", "name": null}, {"name": "Hot"}], "social": {"views": 7},)"
      R"( "topics": [{"num_comments": 1, "num_likes": 2, "num_dislikes": 0}, {}], "author": {"username": "bob"},)"
      R"( "run_stats": {"__typename": "JobRunStats", "total": 10, "success": 7, "failed": 1, "canceled": 1, "running": 1},)"
      R"( "last_run_status": "success", "last_run_time": "2024-06-01T12:00:00Z", "last_run_duration": 12.5,)"
      R"( "job_steps": 3, "current_step": null, "schedule": "*/15 * * * *", "triggers": ["cron", "push"],)"
      R"( "enabled": "true", "enabled_updated": "2024-06-01T12:00:00Z"})";
  // Follows the full job in the first page: whatever is missing here must come out as the default,
  // not as the value of job-1.
  const std::string sparse = R"({"id": "job-2", "author": {"username": "alice"}})";
  // Here the members are null instead of missing, which must clear them just the same.
  // 18446744073709551615 is the largest 64-bit count and is accepted; the same number plus one is
  // among the refused cases below.
  const std::string nulls =
      R"({"id": "job-3", "shortname": null, "name": null, "social": null, "topics": null, "run_stats": null,)"
      R"( "last_run_duration": 18446744073709551615, "job_steps": 18446744073709551615, "triggers": null,)"
      R"( "author": {}, "shared": [], "tags": []})";
  // Joins the jobs into the list and puts the second argument right behind it, still inside data.
  // A text that starts with "}" can therefore close data early: the late errors case does so, adds
  // errors beside data, and opens the object "x" for the final braces to close.
  const auto page = [](const std::vector<std::string>& jobs, std::string_view around = "") {
    std::string list;
    for (const auto& job : jobs) list += (list.empty() ? "" : ", ") + job;
    return "{\"data\": {\"jobs\": [" + list + "]" + std::string(around) + "}}";
  };
  // The flag tells whether the straight reading takes the page, not whether the answer is valid. A
  // case marked false may still be read by read_envelope, as the last group shows.
  const struct {
    std::string body;
    bool taken;
  } cases[] = {
      {page({full, sparse, nulls, full}), true},
      {page({nulls, full, sparse}), true},
      {page({}), true},
      {"{\"data\": {}}", true},
      {" {\"extensions\": {\"cost\": [1, 2.5e3, -0, true, \"\\u0041\"]}, \"data\": {\"jobs\": []}, \"errors\": []}\n", true},
      {page({sparse}, ", \"repos\": []"), true},
      {page({R"({"id": "a", "author": {"username": "b"}, "unknown": {"deep": [[{"x": null}]]}})"}), true},
      {page({R"({"id": "a", "last_run_duration": -3, "job_steps": 0})"}), true},
      // Refused by the strict reading.
      {page({R"({"id": "a", "id": "b"})"}), false},
      {page({R"({"id": "a", "job_steps": 2.0})"}), false},
      {page({R"({"id": "a", "job_steps": -1})"}), false},
      {page({R"({"id": "a", "job_steps": 18446744073709551616})"}), false},
      {page({R"({"id": "a", "triggers": ["cron", null]})"}), false},
      {page({R"({"id": "a", "shared": null})"}), false},
      {page({R"({"id": "a", "public": null})"}), false},
      {page({R"({"id": null})"}), false},
      {page({R"({"id": "a", "author": null})"}), false},
      {page({R"({"id": "a", "social": {"views": null}})"}), false},
      {page({R"({"id": "a", "tags": [{"id": "x", "id": "y"}]})"}), false},
      {page({R"({"id": "a", "description": "bad \x escape"})"}), false},
      {page({R"({"id": "a", "description": "lone \udc00"})"}), false},
      {page({R"(["a"])"}), false},
      {page({sparse, sparse + ","}), false},
      {page({sparse}) + " x", false},
      {page({sparse}).substr(0, 40), false},
      {"{\"data\": {\"jobs\": null}}", false},
      {"{\"data\": {\"jobs\": []}, \"data\": {\"jobs\": []}}", false},
      // Failures the strict reading words: errors (even beside data), no data.
      {"{\"data\": null}", false},
      {"{}", false},
      {"{\"errors\": [{\"message\": \"a\"}], \"data\": {\"jobs\": []}}", false},
      {page({sparse}, "}, \"errors\": [{\"message\": \"late\"}], \"x\": {"), false},
      // Taken by the strict reading, left to it.
      {page({R"({"i\u0064": "a"})"}), false},
      {page({R"({"id": "a", "last_run_duration": 1e-400})"}), false},
      {page({sparse}, ", \"repos\": [{\"id\": \"r\", \"author\": {\"username\": \"u\"}}]"), false},
  };
  GqlJob scratch;
  for (const auto& c : cases) {
    std::vector<std::string> straight;
    // Each job is turned into text inside the callback, because the record it refers to is filled
    // again for the next job.
    const auto jobs = read_catalogue_page(c.body, scratch, [&](const GqlJob& job) { straight.push_back(describe(job)); });
    EXPECT_EQ(jobs.has_value(), c.taken) << c.body;
    // For a declined page nothing collected so far is compared, so a caller should not rely on
    // jobs it was handed before the reading declined.
    if (!jobs) continue;
    auto strict = read_envelope(c.body);
    // A taken page must also pass the strict reading, with data and without errors. This catches a
    // case wrongly marked as taken.
    ASSERT_TRUE(strict && strict->data && strict->errors.empty()) << c.body;
    std::vector<std::string> expected;
    for (const auto& job : strict->data->jobs) expected.push_back(describe(job));
    // The result is the number of jobs handed over, and 0 is a success: a page with an empty list,
    // or data without jobs, counts as taken.
    EXPECT_EQ(*jobs, expected.size()) << c.body;
    EXPECT_EQ(straight, expected) << c.body;
  }
}

// Goes through both steps. The envelope leaves missing members empty, and job_row fills the gaps:
// the name comes from the id, the type becomes chains, enabled becomes true and the number of
// steps 1.
TEST(GqlEnvelope, DefaultsOfAJobWithOnlyIdAndAuthor) {
  auto envelope = read_envelope(one_job(""));
  ASSERT_TRUE(envelope) << json::to_string(envelope.error());
  ASSERT_TRUE(envelope->data);
  const GqlJob& job = envelope->data->jobs.at(0);
  EXPECT_FALSE(job.is_public);
  EXPECT_TRUE(job.shared.empty() && job.tags.empty());
  EXPECT_FALSE(job.topics || job.run_stats || job.social || job.job_steps);
  auto row = job_row(job);
  ASSERT_TRUE(row);
  EXPECT_EQ(row_key(*row), "alice/etl");
  EXPECT_EQ(row->name, "etl");
  EXPECT_EQ(row->job_type, "chains");
  EXPECT_EQ(row->enabled, "true");
  EXPECT_EQ(row->job_steps, 1u);
  // A duration written as an integer is stored as a double.
  auto duration = read_envelope(one_job(", \"last_run_duration\": 12"));
  EXPECT_EQ(duration->data->jobs[0].last_run_duration, 12.0);
}

// Trimming covers the no-break space in front of alice too, not only ASCII blanks. A blank name
// falls back to the id, but a type that is present and empty stays empty, since chains stands in
// only for a missing one.
TEST(JobRow, TrimsCountsSharesAndTags) {
  GqlJob job;
  job.id = "  etl ";
  job.author.username = "\u00a0alice ";
  job.name = "   ";
  job.type = "";
  // Seven entries end as five sorted shares. Type names are matched whatever their letter case.
  job.shared = {{"", "", "ORG"},      {"g", "", "Org_Group"}, {"", "", "user_group"}, {"", "", "connected"},
                {"team", "", "org-group"}, {"", "viewer", "Viewer"}, {"", "", ""}};
  // Tags come out sorted and without repeats, and one whose id is blank goes by its name, here x.
  job.tags = {{"like", std::nullopt}, {"fav", std::nullopt}, {"like", std::nullopt}, {" ", "x"}};
  // Each topic counts as a comment itself, on top of its own comments: (1 + 3) + (1 + 0) = 5.
  job.topics = std::vector<GqlTopic>{{3, 0, 0}, {}};
  auto row = job_row(job);
  ASSERT_TRUE(row);
  EXPECT_EQ(row_key(*row), "alice/etl");
  EXPECT_EQ(row->name, "etl");
  EXPECT_EQ(row->job_type, "");
  EXPECT_EQ(row->shares, (std::vector<std::string>{"+", "@", "code", "team", "viewer"}));
  EXPECT_EQ(row->own_tags, (std::vector<std::string>{"fav", "like", "x"}));
  EXPECT_EQ(row->comment_count, 5u);
  EXPECT_EQ(row->like_count, 0u);

  GqlJob huge = job;
  // Sums stop at the largest value instead of wrapping around: the likes, UINT64_MAX + 1, would
  // otherwise come out as 0. The dislikes are not taken off.
  huge.topics = std::vector<GqlTopic>{{UINT64_MAX, UINT64_MAX, 1}, {1, 1, 1}};
  EXPECT_EQ(job_row(huge)->comment_count, UINT64_MAX);
  EXPECT_EQ(job_row(huge)->like_count, UINT64_MAX);

  GqlJob nobody = job;
  // A username of blanks trims to nothing, and without an owner there is no row, as its key would
  // lack the first half.
  nobody.author.username = "  ";
  EXPECT_FALSE(job_row(nobody));
}

// Stricter than the catalogue about missing lists: data without jobs, or a job without runs, is
// refused, though runs without items is fine. Within a run, completed_on, source and duration may
// be null, but status and has_output may not.
TEST(RunsEnvelope, RunRecords) {
  const struct {
    std::string_view body;
    bool valid;
  } cases[] = {
      {R"({"data": {"jobs": [{"runs": {"items": [], "hasMore": false}}]}})", true},
      {R"({"data": {"jobs": [{"runs": {}}]}})", true},
      {R"({"data": {"jobs": null}})", false},
      {R"({"data": {}})", false},
      {R"({"data": {"jobs": [{}]}})", false},
      {R"({"data": {"jobs": [{"runs": {"items": null}}]}})", false},
      {R"({"data": {"jobs": [{"runs": {"items": [{"status": null}]}}]}})", false},
      {R"({"data": {"jobs": [{"runs": {"items": [{"completed_on": null, "source": null, "duration": null}]}}]}})", true},
      {R"({"data": {"jobs": [{"runs": {"items": [{"has_output": null}]}}]}})", false},
      {R"({"data": {"jobs": [{"runs": {"items": [{"name": "a", "name": "b"}]}}]}})", false},
      {R"({"data": null})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_runs_envelope(c.body).has_value(), c.valid) << c.body;
  // Null data is a valid answer that carries no job list, so a caller has to check jobs before
  // using it.
  auto empty = read_runs_envelope(R"({"data": null})");
  EXPECT_FALSE(empty->jobs);
}

// The hash's core against the reference SipHash-2-4 vectors (key 00..0f), then the
// fingerprint's own vectors, which must never change between runs or builds.
TEST(Fingerprint, FixedVectors) {
  // The key bytes are read with the lowest first, so 00 to 07 make 0x0706050403020100.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::string_view("\x00", 1)), 0x74f839c593dc67fdULL);
  // Fifteen bytes are one full 8-byte word and a rest of seven, the longest rest there can be.
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);

  const std::uint64_t empty = fingerprint({});
  // An empty list is hashed as eight zero bytes, not as an empty message, and with 1 and 3 rounds
  // where the vectors above use 2 and 4.
  EXPECT_EQ(empty, siphash(1, 3, 0, 0, std::string(8, '\0')));
  JobRunRow run{"r1", "1", "success", "2025-03-01T08:15:00Z", "", 1.5, "manual", "", true, "alice"};
  const std::uint64_t one = fingerprint({run});
  EXPECT_NE(one, empty);
  JobRunRow no_duration = run;
  no_duration.duration.reset();
  EXPECT_NE(fingerprint({no_duration}), one);
  // The name and shortname r1 and 1 become r and 11. Joined they are r11 both times, so a hash
  // over the bare texts could not tell the two runs apart.
  JobRunRow shifted = run;  // the same bytes split between fields differently
  shifted.name = "r";
  shifted.shortname = "11";
  EXPECT_NE(fingerprint({shifted}), one);
  EXPECT_EQ(fingerprint({run}), one);
  // The checks above compare fingerprints made by the same build. Only fixed numbers reveal a
  // change in what is hashed or in which order.
  EXPECT_EQ(empty, 0xbd60acb658c79e45ULL);
  EXPECT_EQ(one, 0x87a82882a46aa59cULL);
}

// Only the first two slashes separate, and the rest is the path. In the third case the owner and
// the space are trimmed, while the path keeps its leading blank and its double slash and loses
// only the slash at the end. A blank owner or space gives no destination.
TEST(SpaceDestination, Parses) {
  const struct {
    std::string_view text;
    std::optional<SpaceDestination> destination;
  } cases[] = {
      {"@alice/data", SpaceDestination{"alice", "data", ""}},
      {"alice/data/res/", SpaceDestination{"alice", "data", "res"}},
      {" @ alice / data / a//b/ ", SpaceDestination{"alice", "data", " a//b"}},
      {"alice", std::nullopt},
      {"@/data/x", std::nullopt},
      {"alice/ /x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_space_destination(c.text), c.destination) << c.text;
  EXPECT_EQ(require_space_destination(std::nullopt).error(), "Space destination must be @owner/space/path");
}

}  // namespace
}  // namespace kavro::domain::jobs::records
