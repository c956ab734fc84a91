/*
 * Checks how job and run answers in JSON become rows, and two helpers beside them: the fingerprint
 * of a run list and the parser of space destinations. An answer is first read strictly by
 * read_envelope or read_runs_envelope, where one bad member rejects it whole. For jobs, job_row
 * then trims, fills in defaults and totals counts, and may still refuse a single job. The tests
 * feed literal text or hand-built structs, so each stage is checked apart from any service.
 */
#include "apps/jobs/records.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::jobs::records {
namespace {

// The members text is pasted straight after the author, so it must be empty or start with a comma.
std::string one_job(std::string_view members) {
  return "{\"data\": {\"jobs\": [{\"id\": \"etl\", \"author\": {\"username\": \"alice\"}" + std::string(members) +
         "}]}}";
}

// Which answers read and which make the whole answer invalid.
TEST(GqlEnvelope, StrictTypesLenientAbsence) {
  // Leaving a member out is not the same as sending null: shared, public and created may be absent
  // but not null, while job_steps and triggers may be either. A count must be written as a whole
  // number, so 2.0 fails. Unknown members are skipped, a repeated id is refused, and after the
  // closing brace only white space may follow.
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
  for (const auto& c : cases) EXPECT_EQ(read_envelope(c.body).has_value(), c.valid) << c.body;
}

TEST(GqlEnvelope, DefaultsOfAJobWithOnlyIdAndAuthor) {
  auto envelope = read_envelope(one_job(""));
  ASSERT_TRUE(envelope) << json::to_string(envelope.error());
  ASSERT_TRUE(envelope->data);
  const GqlJob& job = envelope->data->jobs.at(0);
  EXPECT_FALSE(job.is_public);
  EXPECT_TRUE(job.shared.empty() && job.tags.empty());
  // These stay unset rather than zero or empty, so absence is still visible before the row is
  // built.
  EXPECT_FALSE(job.topics || job.run_stats || job.social || job.job_steps);
  auto row = job_row(job);
  // In the row the gaps are filled: the name comes from the id, the type becomes chains and the
  // step count 1.
  ASSERT_TRUE(row);
  EXPECT_EQ(row_key(*row), "alice/etl");
  EXPECT_EQ(row->name, "etl");
  EXPECT_EQ(row->job_type, "chains");
  EXPECT_EQ(row->enabled, "true");
  EXPECT_EQ(row->job_steps, 1u);
  auto duration = read_envelope(one_job(", \"last_run_duration\": 12"));
  EXPECT_EQ(duration->data->jobs[0].last_run_duration, 12.0);
}

TEST(JobRow, TrimsCountsSharesAndTags) {
  GqlJob job;
  job.id = "  etl ";
  // The non-breaking space is trimmed like an ordinary one, otherwise the key would not be
  // alice/etl. The blank name below falls back to the trimmed id, but an empty type stays empty.
  job.author.username = "\u00a0alice ";
  job.name = "   ";
  job.type = "";
  job.shared = {{"", "", "ORG"},      {"g", "", "Org_Group"}, {"", "", "user_group"}, {"", "", "connected"},
                {"team", "", "org-group"}, {"", "viewer", "Viewer"}, {"", "", ""}};
  // Tags come out sorted and without duplicates; the one with a blank id is known by its name, x.
  job.tags = {{"like", std::nullopt}, {"fav", std::nullopt}, {"like", std::nullopt}, {" ", "x"}};
  // Each topic counts as a comment besides its replies: 3 + 1 for the first and 0 + 1 for the
  // second make 5.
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

  // Sums stop at the largest 64-bit value; wrapping round would show a tiny count for a huge one.
  GqlJob huge = job;
  huge.topics = std::vector<GqlTopic>{{UINT64_MAX, UINT64_MAX, 1}, {1, 1, 1}};
  EXPECT_EQ(job_row(huge)->comment_count, UINT64_MAX);
  EXPECT_EQ(job_row(huge)->like_count, UINT64_MAX);

  // A row is keyed by owner and id, so a job with a blank owner gives no row at all.
  GqlJob nobody = job;
  nobody.author.username = "  ";
  EXPECT_FALSE(job_row(nobody));
}

TEST(RunsEnvelope, RunRecords) {
  // Stricter than the job list: data without jobs is refused here, and so is a job without runs.
  // An empty runs object passes, but items may not be null. In a run, completed_on, source and
  // duration may be null, while status and has_output may not.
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
  auto empty = read_runs_envelope(R"({"data": null})");
  EXPECT_FALSE(empty->jobs);
}

// The hash's core against the reference SipHash-2-4 vectors (key 00..0f), then the
// fingerprint's own vectors, which must never change between runs or builds.
TEST(Fingerprint, FixedVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  // The length is given because a plain literal would end at its zero byte and hash as empty text.
  EXPECT_EQ(siphash(2, 4, k0, k1, std::string_view("\x00", 1)), 0x74f839c593dc67fdULL);
  // Fifteen bytes make one full block of eight and a tail of seven, so both paths of the hash are
  // run.
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);

  const std::uint64_t empty = fingerprint({});
  EXPECT_EQ(empty, siphash(1, 3, 0, 0, std::string(8, '\0')));
  JobRunRow run{"r1", "1", "success", "2025-03-01T08:15:00Z", "", 1.5, "manual", "", true, "alice"};
  const std::uint64_t one = fingerprint({run});
  EXPECT_NE(one, empty);
  JobRunRow no_duration = run;
  // A missing duration must not hash like a present one.
  no_duration.duration.reset();
  EXPECT_NE(fingerprint({no_duration}), one);
  JobRunRow shifted = run;  // the same bytes split between fields differently
  // Joined together, r1 and 1 give r11, and so do r and 11. The hash must therefore mark where
  // each field ends.
  shifted.name = "r";
  shifted.shortname = "11";
  EXPECT_NE(fingerprint({shifted}), one);
  EXPECT_EQ(fingerprint({run}), one);
  EXPECT_EQ(empty, 0xbd60acb658c79e45ULL);
  EXPECT_EQ(one, 0x87a82882a46aa59cULL);
}

TEST(SpaceDestination, Parses) {
  // The leading @ and the path are optional, and a closing slash is dropped. Owner and space are
  // trimmed, but the path keeps its inner text, so the third case yields a path with its leading
  // space and double slash. A blank owner or space gives no destination.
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
}  // namespace kavro::apps::jobs::records
