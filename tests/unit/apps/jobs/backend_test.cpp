/*
 * Runs the jobs backend's tasks to their end against a double of the service and checks what they
 * send, report and leave on disk. A test puts a jobs state into the shared double, injects answers
 * where the double's own would not do, runs one task with run_task and then drains the events it
 * sent. The double's log shows the requests in order, and its jobs state shows what the service
 * was left with. Injected rules and the log last until the double is reset, so tests with several
 * steps reset between them unless a step builds on the one before. The last tests drive the
 * long-lived task through its channels, and the live loop against a double of its own.
 */
#include "apps/jobs/backend.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <map>

#include "services/client/backend.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "services/live/live_double.hpp"

namespace kavro::apps::jobs::backend {
namespace {

namespace runtime = platform::runtime;
namespace fs = std::filesystem;
using kavro::testing::run_task;
using nlohmann::json;

// One double for the file; each test starts from a clean log, no injected answers and
// the jobs state it sets.
class JobsBackend : public kavro::testing::DoubleSuite {
 protected:
  // The jobs state is written after the base class has done its part, so a test that never calls
  // set_jobs meets an empty object.
  void SetUp() override {
    DoubleSuite::SetUp();
    set_jobs(json::object());
  }
  // Tests write the whole jobs object at once: what the double should serve, such as "generate",
  // "records" or "runs", and how it should behave, such as "output", "pause" or "space".
  static void set_jobs(const json& jobs) { put_state("jobs", jobs); }
  // Reads the state back after a task, when it also holds what the double recorded, for example
  // "runs_received", "uploads" or "maxInFlight".
  static json jobs_state() { return state()["jobs"]; }
  // The requests the double saw, as "METHOD path" (GraphQL ones with their operation and
  // offset).
  static std::vector<std::string> requests() {
    // A catalogue page asked at offset 200 becomes "POST /gql AccessibleJobs 200", and a plain
    // request stays "GET /v1/users/alice/code/jobs/etl". Comparing whole vectors of such lines
    // checks the number, the order and the targets of the requests in one step.
    std::vector<std::string> out;
    for (const json& e : double_->log()) {
      std::string line = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      if (e.contains("operation") && e["operation"].is_string()) {
        // The parsed body is const, and operator[] on a const json does not add a missing key. A
        // request logged with an operation must therefore carry "variables"; only "offset" may be
        // absent, which is why contains is asked first.
        const json body = json::parse(e["body"].get<std::string>());
        line += " " + e["operation"].get<std::string>();
        if (body["variables"].contains("offset")) line += " " + body["variables"]["offset"].dump();
      }
      out.push_back(line);
    }
    return out;
  }
  // Takes what is already queued and stops at the first empty try_receive, without waiting. That
  // suits events sent by a task that run_task has finished. Waiting for the channel to close would
  // not end here, since the tests still hold the sender.
  static std::vector<JobsEvent> drain(EventReceiver& events) {
    std::vector<JobsEvent> out;
    while (auto got = events.try_receive()) out.push_back(std::move(*got));
    return out;
  }
  // One catalogue load; its single event.
  static JobsEvent catalog(bool& reduced) {
    // The caller's reduced flag goes in and out by reference, so a test can see whether a load
    // switched queries and can pass that choice on to its next load.
    auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
    WakeHandle wake;
    run_task(load_catalog(client(), root(), reduced, tx, wake));
    auto events = drain(rx);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The load goes on to the return below even when the count is
    // wrong.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(wake.try_take());
    // With no event at all a made-up CatalogFailed is returned, so that the calling test fails on
    // a readable message and does not index an empty vector.
    return events.empty() ? JobsEvent{event::CatalogFailed{"no event"}} : std::move(events[0]);
  }
};

// Gives failure output a readable form and is compared directly where a failure's exact text is
// expected. Other events show only their position in the variant, such as "event 0".
std::string describe(const JobsEvent& e) {
  if (auto* failed = std::get_if<event::CatalogFailed>(&e)) return "CatalogFailed: " + failed->message;
  return "event " + std::to_string(e.index());
}

TEST_F(JobsBackend, CatalogPagesUntilAShortPageAndStopsAtTheOffsetLimit) {
  // A page is asked for 200 jobs, and a shorter one ends the load. 150 jobs need one page; exactly
  // 200 need two, since the full first page does not tell that nothing follows; 450 arrive as 200,
  // 200 and 50. Of 12,000 jobs only 50 pages of 200 are read, which makes 10,000 rows, with the
  // last request at offset 9,800.
  const struct {
    int jobs;
    std::size_t pages;
    std::size_t rows;
  } cases[] = {{150, 1, 150}, {200, 2, 200}, {450, 3, 450}, {12'000, 50, 10'000}};
  for (const auto& c : cases) {
    double_->reset();
    set_jobs({{"generate", {{"count", c.jobs}, {"owner", "alice"}}}});
    bool reduced = false;
    auto loaded = catalog(reduced);
    // Checked with ASSERT because the std::get after it would throw on a CatalogFailed, and the
    // exception would hide the message that describe puts in the output.
    ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);
    EXPECT_EQ(std::get<event::CatalogLoaded>(loaded).rows.size(), c.rows) << c.jobs;
    auto seen = requests();
    ASSERT_EQ(seen.size(), c.pages) << c.jobs;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], "POST /gql AccessibleJobs " + std::to_string(i * 200)) << c.jobs;
    }
    EXPECT_FALSE(reduced);
  }
}

TEST_F(JobsBackend, CatalogOfAServiceThatIgnoresOffsetsOrSendsMoreThanAsked) {
  // With offsets ignored the second request brings the first 200 jobs again. A full page that adds
  // no new job has to end the load: two requests and 200 rows, and no run of repeats up to the
  // offset limit.
  set_jobs({{"generate", {{"count", 450}, {"owner", "alice"}}}, {"ignoreOffset", true}});
  bool reduced = false;
  auto loaded = catalog(reduced);
  EXPECT_EQ(std::get<event::CatalogLoaded>(loaded).rows.size(), 200u);
  EXPECT_EQ(requests().size(), 2u);

  // A page of 250 counts as full: the next is asked at offset 250.
  double_->reset();
  set_jobs(json::object());
  json jobs = json::array();
  for (int i = 0; i < 250; ++i) jobs.push_back({{"id", "j" + std::to_string(i)}, {"author", {{"username", "bob"}}}});
  // The rule is used once, so the request at offset 250 falls through to the double's own state,
  // which is empty, and its empty page ends the load. The next offset is counted from the jobs
  // received; asking at 200 would read 50 of them twice.
  double_->inject({{"operation", "AccessibleJobs"}, {"status", 200}, {"body", {{"data", {{"jobs", jobs}}}}}, {"times", 1}});
  loaded = catalog(reduced);
  EXPECT_EQ(std::get<event::CatalogLoaded>(loaded).rows.size(), 250u);
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /gql AccessibleJobs 0", "POST /gql AccessibleJobs 250"}));
}

TEST_F(JobsBackend, CatalogFallsBackToTheReducedQueryOnceAndForGood) {
  // The double refuses the full query here. The three jobs fit one short page, so a log of two
  // entries means one refused request and one repeat of the same page with the reduced query.
  set_jobs({{"generate", {{"count", 3}, {"owner", "alice"}}}, {"noCanceled", true}});
  bool reduced = false;
  auto loaded = catalog(reduced);
  ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);
  EXPECT_TRUE(reduced);
  // The reduced query does not bring this count, and the rows then hold zero.
  for (const auto& row : std::get<event::CatalogLoaded>(loaded).rows) EXPECT_EQ(row.canceled_count, 0u);
  auto log = double_->log();
  ASSERT_EQ(log.size(), 2u);
  // The query texts are compared whole, so the log proves which of the two was sent first and not
  // just that two requests were made.
  EXPECT_EQ(json::parse(log[0]["body"].get<std::string>())["query"], kFullCatalogQuery);
  EXPECT_EQ(json::parse(log[1]["body"].get<std::string>())["query"], kReducedCatalogQuery);
  // Pins the length of each query text, so an accidental edit, even of white space, shows up here.
  // The reduced text is 9 characters shorter than the full one (558 against 549). A deliberate
  // change to a query has to change its number too.
  EXPECT_EQ(kFullCatalogQuery.size(), 558u);
  EXPECT_EQ(kReducedCatalogQuery.size(), 549u);
  EXPECT_EQ(kRepoOptionsQuery.size(), 152u);
  EXPECT_EQ(kJobRunsQuery.size(), 393u);

  // The same refusal with the reduced query in use is a failure.
  loaded = catalog(reduced);
  ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);

  // A refused status whose message names the field also falls back; another field does not.
  double_->reset();
  set_jobs({{"generate", {{"count", 3}, {"owner", "alice"}}}});
  reduced = false;
  // This refusal comes as an HTTP error with the field in capitals, while
  // CatalogPagesReadTheStrictWay gets it in lower case inside a 200 answer. Both have to lead to
  // the reduced query, so neither the status nor the letter case may decide.
  double_->inject({{"operation", "AccessibleJobs"}, {"status", 400},
                   {"body", {{"message", "Cannot query field \"CANCELED\" on type \"JobRunStats\"."}}}, {"times", 1}});
  loaded = catalog(reduced);
  EXPECT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);
  EXPECT_TRUE(reduced);
  // The flag is put back to false, because with the reduced query already in use the check that
  // "views" causes no switch would show nothing.
  reduced = false;
  double_->inject({{"operation", "AccessibleJobs"}, {"status", 200},
                   {"body", {{"errors", {{{"message", "Cannot query field \"views\" on type \"JobRunStats\"."}}}}}},
                   {"times", 1}});
  loaded = catalog(reduced);
  EXPECT_EQ(describe(loaded), "CatalogFailed: Cannot query field \"views\" on type \"JobRunStats\".");
  EXPECT_FALSE(reduced);
}

// Pages read the strict way count as they would alone: a page with errors adds none of
// the jobs beside them (the reduced query brings the same jobs again and the load goes on
// to the next page), and a page left to the strict reading for its unusual form adds its
// jobs once.
TEST_F(JobsBackend, CatalogPagesReadTheStrictWay) {
  set_jobs({{"generate", {{"count", 250}, {"owner", "alice"}}}});
  json jobs = json::array();
  for (int i = 0; i < 200; ++i) {
    // The name "stale" marks jobs that arrive in the same body as the errors. Their ids run from
    // job-0 to job-199, and if one row of that name survives, the refused page has leaked into the
    // result.
    jobs.push_back({{"id", "job-" + std::to_string(i)}, {"name", "stale"}, {"author", {{"username", "alice"}}}});
  }
  double_->inject({{"operation", "AccessibleJobs"},
                   {"status", 200},
                   {"body", {{"data", {{"jobs", jobs}}},
                             {"errors", {{{"message", "Cannot query field \"canceled\" on type \"JobRunStats\"."}}}}}},
                   {"times", 1}});
  bool reduced = false;
  auto loaded = catalog(reduced);
  ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);
  EXPECT_TRUE(reduced);
  const auto& rows = std::get<event::CatalogLoaded>(loaded).rows;
  EXPECT_EQ(rows.size(), 250u);
  EXPECT_TRUE(std::ranges::none_of(rows, [](const JobRow& r) { return r.name == "stale"; }));
  // Three requests: the refused page at offset 0, the same page again with the reduced query, and
  // the 50 remaining jobs at offset 200. A refused page must not move the offset on, or its 200
  // jobs would be missing.
  EXPECT_EQ(requests().size(), 3u);

  double_->reset();
  set_jobs({{"generate", {{"count", 250}, {"owner", "alice"}}}});
  std::string body = "{\"data\": {\"jobs\": [";
  for (int i = 0; i < 200; ++i) {
    body += (i == 0 ? "" : ", ") + std::string("{\"i\\u0064\": \"job-") + std::to_string(i) +
            "\", \"author\": {\"username\": \"alice\"}}";
  }
  body += "]}}";
  double_->inject({{"operation", "AccessibleJobs"}, {"status", 200}, {"body", body}, {"times", 1}});
  loaded = catalog(reduced);
  ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << describe(loaded);
  // 200 jobs from the injected page and 50 from the double's state. Had the first page been added
  // by both readings, the row count or the next offset would be off.
  EXPECT_EQ(std::get<event::CatalogLoaded>(loaded).rows.size(), 250u);
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /gql AccessibleJobs 0", "POST /gql AccessibleJobs 200"}));
}

// A job met again, on a later page or later on the same one, keeps one row, with what the
// later reading says; the rows around it all stay. Pages are named by their jobs: "a1-200"
// is jobs a1 to a200, and a page marked strict is left to the strict reading by an
// escaped key.
TEST_F(JobsBackend, CatalogJobsMetAgainKeepOneRowWithTheLaterReading) {
  struct Page {
    std::vector<std::string> ranges;  // "a1-200", "b7"
    bool strict = false;
  };
  // The non-empty pages hold exactly 200 entries, repeats included, so that they count as full and
  // the next page is asked for; the empty last page ends the load. In the second case page two has
  // 50 + 1 + 50 + 1 + 98 = 200 entries, of which a7 and a9 are known, so 200 + 198 = 398 rows
  // remain. In the third, 150 + 1 + 49 entries make 199 rows.
  const struct {
    const char* what;
    std::vector<Page> pages;
    std::size_t rows;
    std::vector<std::pair<std::string, std::string>> names;  // id -> the page (0-based) it was last read from
  } cases[] = {
      {"a later page repeats the end of the first", {{{"a1-200"}}, {{"a151-200", "b1-150"}}, {{}}}, 350,
       {{"a1", "0"}, {"a150", "0"}, {"a151", "1"}, {"a200", "1"}, {"b1", "1"}, {"b150", "1"}}},
      {"repeats in the middle of a page close up", {{{"a1-200"}}, {{"b1-50", "a7", "b51-100", "a9", "b101-198"}}, {{}}},
       398, {{"a7", "1"}, {"a8", "0"}, {"a9", "1"}, {"b51", "1"}, {"b198", "1"}}},
      {"a page repeats its own job", {{{"a1-150", "a3", "a151-199"}}, {{}}}, 199, {{"a3", "0"}, {"a199", "0"}}},
      {"a strict page repeats the first", {{{"a1-200"}}, {{"a101-200", "c1-100"}, true}, {{}}}, 300,
       {{"a100", "0"}, {"a101", "1"}, {"c100", "1"}}},
  };
  for (const auto& c : cases) {
    double_->reset();
    set_jobs(json::object());
    // One rule for each page, used once and given in page order, so the n-th request gets the n-th
    // page whatever offset it asks for.
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      const std::string id_key = c.pages[p].strict ? "\"i\\u0064\"" : "\"id\"";
      std::string body = "{\"data\": {\"jobs\": [";
      bool first = true;
      for (const std::string& range : c.pages[p].ranges) {
        // "a151-200" has its dash at index 4: the three characters after the letter give 151 and
        // the rest after the dash gives 200. "b7" has no dash, so it starts and ends at 7.
        const std::size_t dash = range.find('-');
        const int from = std::stoi(range.substr(1, dash == std::string::npos ? std::string::npos : dash - 1));
        const int to = dash == std::string::npos ? from : std::stoi(range.substr(dash + 1));
        for (int i = from; i <= to; ++i) {
          // The page's index is written as the job's name. A row's name therefore tells which page
          // it was last read from: a151, sent on pages 0 and 1, has to end up as "1".
          body += std::string(first ? "" : ", ") + "{" + id_key + ": \"" + range[0] + std::to_string(i) +
                  "\", \"name\": \"" + std::to_string(p) + "\", \"author\": {\"username\": \"alice\"}}";
          first = false;
        }
      }
      body += "]}}";
      double_->inject({{"operation", "AccessibleJobs"}, {"status", 200}, {"body", body}, {"times", 1}});
    }
    bool reduced = false;
    auto loaded = catalog(reduced);
    ASSERT_TRUE(std::holds_alternative<event::CatalogLoaded>(loaded)) << c.what << ": " << describe(loaded);
    const auto& rows = std::get<event::CatalogLoaded>(loaded).rows;
    EXPECT_EQ(rows.size(), c.rows) << c.what;
    std::map<std::string, std::string> names;
    for (const JobRow& row : rows) {
      // emplace refuses an id that is already in the map, so a job holding two rows is reported by
      // its id and not just as a wrong total.
      EXPECT_TRUE(names.emplace(row.id, row.name).second) << c.what << ": " << row.id << " twice";
    }
    EXPECT_EQ(names.size(), c.rows) << c.what;
    // operator[] adds an empty entry for an id that is not there, which then fails the comparison.
    // The size is checked before this loop because such entries would change it.
    for (const auto& [id, name] : c.names) EXPECT_EQ(names[id], name) << c.what << ": " << id;
    EXPECT_EQ(requests().size(), c.pages.size()) << c.what;
  }
}

TEST_F(JobsBackend, CatalogFailures) {
  bool reduced = false;
  // Several GraphQL errors are joined with a comma, and they decide the result even with a data
  // object beside them. A null "data" without errors is a failure of its own, not an empty
  // catalogue. An HTTP error shows its status and then the message from the body.
  const struct {
    json rule;
    std::string text;
  } cases[] = {
      {{{"status", 200}, {"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", json::object()}}}},
       "CatalogFailed: a, b"},
      {{{"status", 200}, {"body", {{"data", nullptr}}}}, "CatalogFailed: Job catalog response contained no data"},
      {{{"status", 503}, {"body", {{"message", "down"}}}},
       "CatalogFailed: Job catalog failed (HTTP 503 Service Unavailable): down"},
  };
  for (const auto& c : cases) {
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "AccessibleJobs";
    double_->inject(rule);
    EXPECT_EQ(describe(catalog(reduced)), c.text);
  }
  double_->reset();
  double_->inject({{"operation", "AccessibleJobs"}, {"status", 200},
                   {"body", {{"data", {{"jobs", {{{"id", nullptr}}}}}}}}});
  // Only the start is compared, since what follows the colon is the parser's own wording for the
  // null id.
  EXPECT_TRUE(describe(catalog(reduced)).starts_with("CatalogFailed: Job catalog response was invalid: "));

  // A later page that fails drops the earlier ones. (The double answers its error with
  // "jobs" null beside it, which makes the answer invalid before its errors are read.)
  double_->reset();
  set_jobs({{"generate", {{"count", 450}, {"owner", "alice"}}}, {"failAtOffset", 200}});
  EXPECT_EQ(describe(catalog(reduced)),
            "CatalogFailed: Job catalog response was invalid: invalid type: null, expected a sequence");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(JobsBackend, RepositoryOptions) {
  // Four entries become two options. The first and third differ only by the blanks around the name
  // and give one option after trimming. The second has a blank name and no type, so its id and the
  // word "repo" stand in. The fourth has a blank id and is left out.
  set_jobs({{"repos",
             {{{"id", "web"}, {"name", " Web site "}, {"type", "git"}, {"author", {{"username", "alice"}}}},
              {{"id", "web"}, {"name", "   "}, {"author", {{"username", "bob"}}}},
              {{"id", "web"}, {"name", "Web site"}, {"type", "git"}, {"author", {{"username", "alice"}}}},
              {{"id", " "}, {"author", {{"username", "bob"}}}}}}});
  auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
  run_task(load_repo_options(client(), root(), "alice", tx, WakeHandle()));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  const auto& loaded = std::get<event::RepoOptionsLoaded>(events[0]);
  EXPECT_EQ(loaded.user, "alice");
  ASSERT_EQ(loaded.options.size(), 2u);
  // The user's own repository is stored by its bare id, "web", and that of another owner with the
  // owner in front, "@bob/web". The label shows the owner in both cases, so equal ids can be told
  // apart.
  EXPECT_EQ(loaded.options[0], (RepoOption{"web", "@alice/web \u00b7 Web site \u00b7 git"}));
  EXPECT_EQ(loaded.options[1], (RepoOption{"@bob/web", "@bob/web \u00b7 web \u00b7 repo"}));
}

// A disabled job with name and description set, used by the create, update and shutdown tests. Its
// fields decide the exact request lists expected there, so a field added here changes those lists.
JobDefinition definition() {
  JobDefinition d;
  d.owner = "alice";
  d.name = "etl";
  d.display_name = "ETL";
  d.description = "Loads";
  d.job_type = "chains";
  d.enabled = false;
  return d;
}

TEST_F(JobsBackend, CreateWritesWhatIsSetAndRollsBackAFailedStep) {
  auto made = run_task(create_job(client(), root(), definition()));
  // The streamed *made is evaluated only when the expectation fails, and then the optional holds
  // the error text. An empty optional is how create_job and update_job report success.
  EXPECT_FALSE(made) << *made;
  // The GET comes first to see that the name is free, then the PUT makes the job, and only then is
  // each set field written on its own. The type "chains" and the fields left empty bring no
  // request. enabled is written because it is false, and it is stored as the text "false".
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v1/users/alice/code/jobs/etl",
                                                  "PUT /v1/users/alice/code/jobs/etl",
                                                  "POST /v1/users/alice/code/jobs/etl/name",
                                                  "POST /v1/users/alice/code/jobs/etl/description",
                                                  "POST /v1/users/alice/code/jobs/etl/config/enabled"}));
  EXPECT_EQ(jobs_state()["records"]["alice/etl"]["files"]["config/enabled"], "false");

  double_->reset();
  set_jobs(json::object());
  // Fails the third write, when the job and its name are already stored. The roll-back then has
  // something to remove, and the DELETE must be the last request.
  double_->inject({{"method", "POST"}, {"path", "/v1/users/alice/code/jobs/etl/description"}, {"status", 500},
                   {"body", {{"message", "disk full"}}}});
  auto failed = run_task(create_job(client(), root(), definition()));
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            "Could not configure @alice/etl at description (HTTP 500 Internal Server Error): disk full; the partial "
            "job was removed");
  EXPECT_EQ(requests().back(), "DELETE /v1/users/alice/code/jobs/etl");
  EXPECT_FALSE(jobs_state()["records"].contains("alice/etl"));

  // There is no reset before this rule, so the one that fails the description still applies. The
  // create fails at the same step, and now the DELETE fails too; the message has to carry both
  // errors, since the partial job is still there.
  double_->inject({{"method", "DELETE"}, {"path", "/v1/users/alice/code/jobs/etl"}, {"status", 500},
                   {"body", {{"message", "nope"}}}});
  failed = run_task(create_job(client(), root(), definition()));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->ends_with(
      "disk full; rollback also failed: Could not delete @alice/etl (HTTP 500 Internal Server Error): nope"))
      << *failed;

  // A job that is there already is left alone: no PUT, no step, no roll-back.
  double_->reset();
  set_jobs({{"records", {{"alice/etl", {{"files", {{"name", "Keep me"}}}, {"public", false}}}}}});
  failed = run_task(create_job(client(), root(), definition()));
  EXPECT_EQ(failed, "Could not create @alice/etl: a job of that name already exists");
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v1/users/alice/code/jobs/etl"}));
}

TEST_F(JobsBackend, UpdateWritesOnlyTheDifferencesAndCountsWhatWasApplied) {
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}, {"public", false}}}}}});
  JobDefinition before = definition();
  // The chains text is the same before and after, yet the update deletes config/chains, because
  // the type changes from "chains" to "pdf". The new type also has its extract and render files
  // written, although neither was set in the definition.
  before.chains = "a -> b";
  JobDefinition after = before;
  after.job_type = "pdf";
  after.summary = "new";
  auto done = run_task(update_job(client(), root(), before, after));
  EXPECT_FALSE(done) << *done;
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /v1/users/alice/code/jobs/etl/summary",
                                                  "DELETE /v1/users/alice/code/jobs/etl/config/chains",
                                                  "POST /v1/users/alice/code/jobs/etl/config/type",
                                                  "POST /v1/users/alice/code/jobs/etl/config/extract",
                                                  "POST /v1/users/alice/code/jobs/etl/config/render"}));

  double_->reset();
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}, {"public", false}}}}}});
  EXPECT_FALSE(run_task(update_job(client(), root(), before, before)));
  EXPECT_TRUE(requests().empty());

  // The summary and the removal of chains go out before the type, so two changes are in place when
  // the third request fails. An update is not rolled back; the message gives the count instead.
  double_->inject({{"method", "POST"}, {"path", "/v1/users/alice/code/jobs/etl/config/type"}, {"status", 500}});
  auto failed = run_task(update_job(client(), root(), before, after));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->ends_with("; 2 earlier changes were already applied")) << *failed;
  // An emptied schedule is a DELETE and not a POST of empty text. The type and summary are made
  // equal again, so this DELETE is the one request left and the rule still failing config/type is
  // not met. A 404 on clearing counts as a failure.
  after.schedule = "";
  before.schedule = "0 * * * *";
  after.job_type = before.job_type;
  after.summary = before.summary;
  double_->inject({{"method", "DELETE"}, {"path", "/v1/users/alice/code/jobs/etl/config/schedule"}, {"status", 404}});
  failed = run_task(update_job(client(), root(), before, after));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("Could not clear @alice/etl at config/schedule (HTTP 404 Not Found)")) << *failed;
}

TEST_F(JobsBackend, ConfigLoadsNineFilesAndLogsEchoTheirRequest) {
  // The record sets eight config files and leaves out the schedule. The line ends after the name
  // are dropped, the quoted summary is decoded as a JSON string, and the description "null" stays
  // the word and does not become an absent value.
  set_jobs({{"records",
             {{"alice/etl",
               {{"files", {{"name", "ETL\r\n\r\n"}, {"summary", "  \"two\\nlines\"\r\n"}, {"description", "null"},
                           {"config/type", "pdf"}, {"config/chains", ""}, {"config/extract", "x"},
                           {"config/render", "y"}, {"config/enabled", "paused"}, {"log", "line 1\n"}}},
                {"public", false}}}}}});
  auto config = run_task(load_config(client(), root(), "alice", "etl"));
  EXPECT_EQ(config.display_name, "ETL");
  EXPECT_EQ(config.summary, "two\nlines");
  EXPECT_EQ(config.description, "null");
  // An empty file and a missing one are told apart: chains is present and empty, while schedule
  // has no value. The missing file's answer does not fail the load.
  EXPECT_EQ(config.chains, "");
  EXPECT_FALSE(config.schedule);
  EXPECT_EQ(config.enabled, "paused");
  EXPECT_EQ(requests().size(), 9u);

  // Without a run id the job's own log is read; with "42" the path is runs/42/log. The answer
  // carries the run id back, so that whoever asked can match it to the request.
  auto log = run_task(load_log(client(), root(), request::LoadLog{"alice", "etl", std::nullopt}));
  ASSERT_TRUE(std::holds_alternative<event::LogLoaded>(log));
  EXPECT_EQ(std::get<event::LogLoaded>(log).text, "line 1\n");
  auto missing = run_task(load_log(client(), root(), request::LoadLog{"alice", "etl", std::string("42")}));
  ASSERT_TRUE(std::holds_alternative<event::LogFailed>(missing));
  EXPECT_EQ(std::get<event::LogFailed>(missing).message,
            "Could not load log for @alice/etl run 42 (HTTP 404 Not Found): No file runs/42/log");
  EXPECT_EQ(std::get<event::LogFailed>(missing).run, "42");
}

// The run history's load: its requests and what it answers.
struct History {
  std::vector<std::string> requests;
  JobsEvent answer;
};

TEST_F(JobsBackend, RunHistoryPagesWindowAndRowLimit) {
  // Runs one load on a reset double, so the requests kept in the History belong to that load
  // alone. at(0) throws if no event came.
  auto load = [&](const json& runs) {
    double_->reset();
    set_jobs({{"runs", {{"etl", runs}}}});
    auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
    run_task(load_run_history(root(), "etl", "alice/etl", client(), tx, WakeHandle()));
    auto events = drain(rx);
    EXPECT_EQ(events.size(), 1u);
    return History{requests(), std::move(events.at(0))};
  };
  // Returns a reference into the History passed in, so each result is kept in a named variable
  // first. Calling it on a temporary would leave the reference dangling once the expression ends.
  auto loaded = [](const History& h) -> const event::RunsLoaded& { return std::get<event::RunsLoaded>(h.answer); };

  // A job without runs is a successful load with an empty list, unlike a job the service does not
  // know, which is tested further down as a failure.
  auto none = load({{"items", json::array()}});
  EXPECT_TRUE(loaded(none).runs.empty());
  EXPECT_EQ(loaded(none).key, "alice/etl");
  EXPECT_EQ(loaded(none).fingerprint, domain::jobs::records::fingerprint({}));

  // History pages hold 500 runs: 1200 arrive as 500, 500 and 200, and the short third page ends
  // the load.
  auto three_pages = load({{"count", 1200}, {"everySeconds", 600}});
  EXPECT_EQ(three_pages.requests, (std::vector<std::string>{"POST /gql JobRuns 0", "POST /gql JobRuns 500",
                                                             "POST /gql JobRuns 1000"}));
  EXPECT_EQ(loaded(three_pages).runs.size(), 1200u);
  std::uint64_t total = 0, failed = 0;
  // The counts by day are added up again to show that each run falls into one day: the sums must
  // give back the 1200 runs, of which 300 failed.
  for (const auto& [day, counts] : loaded(three_pages).days) {
    total += counts.total;
    failed += counts.failed;
  }
  EXPECT_EQ(total, 1200u);
  EXPECT_EQ(failed, 300u);

  // Runs 0 to 598 are a minute apart and those from index 599 on are 400 days old, outside the
  // window. The cut falls inside the second page (500 to 699), so 99 of its runs are kept and the
  // others dropped.
  auto windowed = load({{"count", 700}, {"everySeconds", 60}, {"oldFrom", 599}, {"oldSecondsAgo", 400 * 86'400}});
  EXPECT_EQ(loaded(windowed).runs.size(), 599u);
  EXPECT_EQ(windowed.requests.size(), 2u);

  // The load stops at 5000 runs, which is ten pages of 500 with the last at offset 4500, though
  // that page was full and 7000 more runs exist.
  auto capped = load({{"count", 12'000}, {"everySeconds", 60}});
  EXPECT_EQ(capped.requests.size(), 10u);
  EXPECT_EQ(capped.requests.back(), "POST /gql JobRuns 4500");
  EXPECT_EQ(loaded(capped).runs.size(), 5000u);

  double_->reset();
  set_jobs(json::object());
  // This channel serves the unknown job and then each failure case. drain empties it after each
  // load, so a count of one always refers to the load just run.
  auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
  run_task(load_run_history(root(), "gone", "alice/gone", client(), tx, WakeHandle()));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<event::RunsFailed>(events[0]).message, "Job is no longer available");

  // Two cases differ only in "data". With null the errors are read and joined, but an empty object
  // does not have the expected shape, so the answer is invalid before its errors count. Null data
  // without errors means that the job is gone.
  const struct {
    json rule;
    std::string message;
  } failures[] = {
      {{{"status", 404}, {"body", {{"message", "not found"}}}}, "Job run history failed (HTTP 404 Not Found): not found"},
      {{{"status", 200}, {"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", nullptr}}}}, "a, b"},
      {{{"status", 200}, {"body", {{"errors", {{{"message", "a"}}}}, {"data", json::object()}}}},
       "Job run history response was invalid: error decoding response body"},
      {{{"status", 200}, {"body", {{"data", {{"jobs", {{{"runs", {{"items", {{{"status", nullptr}}}}}}}}}}}}}},
       "Job run history response was invalid: error decoding response body"},
      {{{"status", 200}, {"body", {{"data", nullptr}}}}, "Job is no longer available"},
  };
  for (const auto& f : failures) {
    json rule = f.rule;
    rule["operation"] = "JobRuns";
    // Used once, so that a rule does not outlive its case and answer the next load; there is no
    // reset inside this loop.
    rule["times"] = 1;
    double_->inject(rule);
    run_task(load_run_history(root(), "etl", "alice/etl", client(), tx, WakeHandle()));
    auto answer = drain(rx);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(std::get<event::RunsFailed>(answer[0]).message, f.message);
    EXPECT_EQ(std::get<event::RunsFailed>(answer[0]).key, "alice/etl");
  }
}

TEST_F(JobsBackend, RunStartsAndTheirDays) {
  using namespace std::chrono;
  // Starts are compared in UTC. 23:30 at offset -02:00 is 01:30 on the following day, so the run
  // belongs to 2 March and not to the date written in the text. Both the ISO form and the
  // mail-header form are read, the latter with "+0000" or "UTC"; anything else gives no start.
  const struct {
    std::string_view text;
    std::optional<sys_seconds> start;
  } cases[] = {
      {"2025-03-01T08:15:00Z", sys_days{2025y / March / 1} + 8h + 15min},
      {"2025-03-01T23:30:00-02:00", sys_days{2025y / March / 2} + 1h + 30min},
      {"Sat, 01 Mar 2025 08:15:00 +0000", sys_days{2025y / March / 1} + 8h + 15min},
      {"Sat, 01 Mar 2025 08:15:00 UTC", sys_days{2025y / March / 1} + 8h + 15min},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(run_start(c.text), c.start) << c.text;
}

TEST_F(JobsBackend, PauseKeepsEightInFlightAndReportsEveryTarget) {
  // The state marks j3 as a conflict, and its result is still expected without an error like the
  // other nineteen. The delay makes the requests overlap, so that the double can record how many
  // were open at once.
  set_jobs({{"pause", {{"gate", 8}, {"delayMs", 20}, {"conflict", {"j3"}}}}});
  std::vector<PauseTarget> targets;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "j" + std::to_string(i);
    // Even numbers are to be paused and odd ones resumed, which gives ten bodies of "paused" among
    // the twenty requests.
    targets.push_back({"alice/" + name, "alice", name, i % 2 == 0});
  }
  auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
  run_task(toggle_pause_task(client(), root(), targets, tx, WakeHandle()));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 20u);
  std::set<std::string> keys;
  for (const auto& e : events) {
    const auto& result = std::get<event::TargetResult>(e);
    EXPECT_FALSE(result.error) << *result.error;
    keys.insert(result.key);
  }
  // Results may arrive in any order, so the keys are collected in a set: twenty events with twenty
  // different keys mean that each target was reported once.
  EXPECT_EQ(keys.size(), 20u);
  const json state = jobs_state();
  EXPECT_EQ(state["maxInFlight"], 8);
  std::size_t paused = 0;
  for (const json& e : double_->log()) {
    EXPECT_EQ(e["headers"]["content-type"], "text/plain; charset=utf-8");
    paused += e["body"] == "paused" ? 1 : 0;
  }
  EXPECT_EQ(paused, 10u);

  double_->reset();
  set_jobs(json::object());
  // The rule has no path and no "times", so it answers both POSTs. targets[0] is paused and
  // targets[1] resumed, which covers both verbs in the message.
  double_->inject({{"method", "POST"}, {"status", 500}, {"body", {{"message", "broken"}}}});
  auto [tx2, rx2] = runtime::unbounded_channel<JobsEvent>();
  run_task(toggle_pause_task(client(), root(), {targets[0], targets[1]}, tx2, WakeHandle()));
  for (const auto& e : drain(rx2)) {
    const auto& result = std::get<event::TargetResult>(e);
    ASSERT_TRUE(result.error);
    // "alice/" is six characters long, so substr(6) turns the key "alice/j0" into the job name
    // "j0".
    EXPECT_EQ(*result.error, fmt::format("Could not {} @alice/{} (HTTP 500 Internal Server Error): broken",
                                         result.pause ? "pause" : "resume", result.key.substr(6)));
  }
  auto [tx3, rx3] = runtime::unbounded_channel<JobsEvent>();
  // A root that cannot carry a path still gives the target its result, so whoever waits for one
  // answer per target is not left waiting. With no targets there are no events.
  run_task(toggle_pause_task(client(), "mailto:x", {targets[0]}, tx3, WakeHandle()));
  EXPECT_EQ(std::get<event::TargetResult>(drain(rx3).at(0)).error, "API root cannot contain job paths");
  run_task(toggle_pause_task(client(), root(), {}, tx3, WakeHandle()));
  EXPECT_TRUE(drain(rx3).empty());
}

// Memory held by this process in KiB, from the line "VmRSS:   12345 kB": the six characters of the
// label are cut, and stoul skips the blanks and stops before the unit. Without such a line the
// result is 0.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST_F(JobsBackend, RunSendsItsInputsAndStreamsALargeOutputToAFile) {
  kavro::testing::TempDir dir("run");
  kavro::testing::write_file(dir / "data.CSV", "a,b\n1,2\n");
  kavro::testing::write_file(dir / "README", "read me");
  fs::create_directories(dir / "out");
  kavro::testing::write_file(dir / "out" / "r.csv", "earlier output");
  // 96 MiB, three times the 32 MiB by which memory may grow below, so holding the whole output in
  // memory would go over the limit.
  constexpr std::uint64_t kOutput = 96ull << 20;
  // The file name in the answer tries to climb out of the folder with "../". Only its last part
  // may be used, so the output is expected at out/r.csv.
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
            {"output", {{"bytes", kOutput}, {"headers", {{"content-disposition", "attachment; filename=\"../r.csv\""}}}}}});
  RunSpec spec;
  spec.output = OutputMode::Local;
  spec.destination = (dir / "out").string();
  spec.owner = "alice";
  spec.name = "etl";
  spec.inputs = {(dir / "data.CSV").string(), (dir / "README").string()};
  spec.args = "  a b&c ";
  spec.replace = (dir / "out" / "r.csv").string();  // the user was asked and ran again
  // Read right before and after the run, so the growth covers the run. The later subtraction takes
  // the smaller of the two values because these are unsigned: memory that shrank must give 0 and
  // not a huge number.
  const std::size_t before = resident_kib();
  auto outcome = run_task(run_job(spec, root(), client()));
  const std::size_t after = resident_kib();
  ASSERT_TRUE(outcome.success) << outcome.message;
  EXPECT_EQ(outcome.message, "Ran @alice/etl \u00b7 wrote " + (dir / "out" / "r.csv").string());
  EXPECT_EQ(fs::file_size(dir / "out" / "r.csv"), kOutput);
  // The output went to the disk as it came: memory grew by far less than its size.
  EXPECT_LT(after - std::min(after, before), 32u * 1024) << before << " -> " << after;

  const json run = jobs_state()["runs_received"][0];
  // The blanks around the arguments are trimmed, and the rest is form-encoded in the query: the
  // inner blank becomes "+" and "&" becomes "%26", so "a b&c" stays one value.
  EXPECT_EQ(run["args"], "a b&c");
  EXPECT_EQ(double_->log()[0]["rawQuery"], "args=a+b%26c");
  ASSERT_EQ(run["parts"].size(), 2u);
  // Each input is a part of its own, named by its position, with the file's name but not its
  // folder. The type comes from the extension in either letter case, so data.CSV is text/csv,
  // while README has none and is sent as application/octet-stream.
  EXPECT_EQ(run["parts"][0]["name"], "file_0");
  EXPECT_EQ(run["parts"][0]["filename"], "data.CSV");
  EXPECT_NE(run["parts"][0]["headers"].get<std::string>().find("Content-Type: text/csv"), std::string::npos);
  EXPECT_EQ(run["parts"][0]["text"], "a,b\n1,2\n");
  EXPECT_NE(run["parts"][1]["headers"].get<std::string>().find("application/octet-stream"), std::string::npos);

  // A missing second input: nothing is sent.
  double_->reset();
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}}});
  // The first input exists and the second does not. The empty log shows that the inputs are opened
  // before the request starts, so the job never runs on half of them.
  spec.inputs = {(dir / "data.CSV").string(), (dir / "missing").string()};
  outcome = run_task(run_job(spec, root(), client()));
  EXPECT_EQ(outcome.message, "Could not open input file " + (dir / "missing").string() + ": No such file or directory");
  EXPECT_TRUE(double_->log().empty());
}

// A DISK output never replaces a file unasked either: one of the answer's name in the
// destination folder (or one that came while the job ran) keeps its content, and the
// output waits beside it for the user; running again naming that file puts the output in
// its place without running the job a second time.
TEST_F(JobsBackend, ADiskOutputReplacesOnlyTheFileTheUserConfirmed) {
  kavro::testing::TempDir dir("run-disk");
  fs::create_directories(dir / "outdir");
  const std::string existing = (dir / "outdir" / "nightly-etl.txt").string();
  const std::string named = (dir / "named.txt").string();
  // The exact question put to the user. The file it names is also given in outcome.replaces, and
  // that is the value a second run passes back as its consent.
  const auto asks = [](const std::string& file) {
    return fmt::format("The output replaces the existing file {} \u00b7 Enter again to replace it \u00b7 Esc keeps both",
                       file);
  };
  const std::string asked = asks(existing);
  struct Case {
    const char* name;
    std::string destination;
    std::optional<std::string> replace;
    std::string message;
    std::optional<std::string> asks;  // the file named, its output held
    std::string written;              // the content of the file afterwards
  };
  // Consent covers one path. In the second case named.txt was confirmed, but the answer's name
  // leads to nightly-etl.txt, so the question is asked about that file. In the last case the
  // destination itself is an existing file without consent: the job still runs, and the output is
  // held once it turns out that the file is there.
  const Case cases[] = {
      {"a folder holding the output's name", (dir / "outdir").string(), std::nullopt, asked, existing, "old"},
      {"a folder holding it, another file confirmed", (dir / "outdir").string(), named, asked, existing, "old"},
      {"a folder holding it, that file confirmed", (dir / "outdir").string(), existing,
       "Ran @alice/etl \u00b7 wrote " + existing, std::nullopt, "fresh output"},
      {"a file named by the destination, confirmed", named, named, "Ran @alice/etl \u00b7 wrote " + named,
       std::nullopt, "fresh output"},
      {"a file that appeared while the job ran", named, std::nullopt,
       asks(named), named, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    // Both files are written again for each case, since the case before may have replaced one of
    // them.
    kavro::testing::write_file(existing, "old");
    kavro::testing::write_file(named, "old");
    set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
              {"output",
               {{"body", "fresh output"}, {"headers", {{"content-disposition", "attachment; filename=nightly-etl.txt"}}}}}});
    RunSpec spec;
    spec.output = OutputMode::Local;
    spec.destination = c.destination;
    spec.owner = "alice";
    spec.name = "etl";
    spec.replace = c.replace;
    RunOutcome outcome = run_task(run_job(spec, root(), client()));
    EXPECT_EQ(outcome.message, c.message);
    // A held output is not a success: success, replaces and held have to agree, with the file's
    // name and the output present together or not at all.
    EXPECT_EQ(outcome.success, !c.asks);
    EXPECT_EQ(outcome.replaces, c.asks);
    EXPECT_EQ(outcome.held != nullptr, c.asks.has_value());
    const std::string target = c.asks.value_or(*c.replace);
    EXPECT_EQ(kavro::testing::read_file(target), c.written);
    if (!c.asks) continue;
    // Run again, naming the file: the output kept is put there; the job does not run twice.
    spec.replace = *c.asks;
    // The held output is moved into the spec and run_job takes it from there. That is what tells
    // this call to place an output and not to run the job; the single entry in runs_received
    // proves it.
    spec.held = std::move(outcome.held);
    outcome = run_task(run_job(spec, root(), client()));
    EXPECT_EQ(outcome.message, "Ran @alice/etl \u00b7 wrote " + target);
    EXPECT_EQ(kavro::testing::read_file(target), "fresh output");
    EXPECT_EQ(jobs_state()["runs_received"].size(), 1u);
  }
  // Nothing is left behind under a temporary name once the output has its place.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "outdir" || e.path().filename() == "nightly-etl.txt" ||
                e.path().filename() == "named.txt")
        << e.path();
  }
}

// A file changed after the user agreed to replace it (named by the answer, or by the
// destination before the job ran) is not replaced: the output waits and the file is named
// again as it is now; agreeing again replaces it, and the job never runs twice.
TEST_F(JobsBackend, AFileChangedSinceItWasNamedIsNamedAgain) {
  kavro::testing::TempDir dir("run-changed");
  fs::create_directories(dir / "outdir");
  const std::string existing = (dir / "outdir" / "nightly-etl.txt").string();
  const std::string named = (dir / "named.txt").string();
  struct Case {
    const char* name;
    std::string destination, file;
    // When true, the consent and the file's look are recorded before a run, so the job has yet to
    // run when the change is found. When false, a first run has produced the output and the
    // question, and the change is found while that output is being placed.
    bool named_first;  // the destination named the file before the run
  };
  const Case cases[] = {
      {"named by the answer", (dir / "outdir").string(), existing, false},
      {"named by the destination", named, named, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    kavro::testing::write_file(c.file, "old");
    set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
              {"output",
               {{"body", "fresh output"}, {"headers", {{"content-disposition", "attachment; filename=nightly-etl.txt"}}}}}});
    RunSpec spec;
    spec.output = OutputMode::Local;
    spec.destination = c.destination;
    spec.owner = "alice";
    spec.name = "etl";
    RunOutcome outcome;
    if (c.named_first) {
      spec.replace = c.file;
      // replace says which file may be replaced, and replace_seen how it looked when the user
      // agreed. Both are needed to notice a change; the runs in the other tests set replace alone
      // and are not compared.
      spec.replace_seen = domain::jobs::file_seen(c.file);
    } else {
      outcome = run_task(run_job(spec, root(), client()));
      ASSERT_TRUE(outcome.held);
      ASSERT_EQ(outcome.replaces_seen, domain::jobs::file_seen(c.file));
      spec.replace = outcome.replaces;
      spec.replace_seen = outcome.replaces_seen;
      spec.held = std::move(outcome.held);
    }
    // The change comes between the consent and the placing. From here both cases take the same
    // path and have to give the same question, with the words "changed since it was named" added.
    kavro::testing::write_file(c.file, "edited by hand");
    outcome = run_task(run_job(spec, root(), client()));
    EXPECT_EQ(outcome.message, fmt::format("The output replaces the existing file {}, changed since it was named "
                                           "\u00b7 Enter again to replace it \u00b7 Esc keeps both",
                                           c.file));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.replaces, c.file);
    EXPECT_EQ(outcome.replaces_seen, domain::jobs::file_seen(c.file));
    ASSERT_TRUE(outcome.held);
    EXPECT_EQ(kavro::testing::read_file(c.file), "edited by hand");
    // Only the look is refreshed, as replace already names this file. With the old one the next
    // run would find the same difference and ask again.
    spec.replace_seen = outcome.replaces_seen;
    spec.held = std::move(outcome.held);
    outcome = run_task(run_job(spec, root(), client()));
    EXPECT_EQ(outcome.message, "Ran @alice/etl \u00b7 wrote " + c.file);
    EXPECT_EQ(kavro::testing::read_file(c.file), "fresh output");
    // One job run in both cases: in the first it came before the edit and in the second after it,
    // and the last call merely placed the held output.
    EXPECT_EQ(jobs_state()["runs_received"].size(), 1u);
  }
}

// An output the user would not put over the file it was to replace is kept beside it
// under the first free name, as the command line names it, and said where; a run into
// the folder first clears what an earlier kavro left there when it was ended hard.
TEST_F(JobsBackend, AHeldOutputNotPutInPlaceIsKeptBesideItUnderAFreeName) {
  kavro::testing::TempDir dir("run-keep");
  const fs::path out = dir / "outdir";
  fs::create_directories(out);
  kavro::testing::write_file(out / "nightly-etl.txt", "old");
  kavro::testing::write_file(out / "nightly-etl (1).txt", "older");
  // The C++ escape gives one backslash, which on POSIX is an ordinary character in a file name.
  // This is thus a single file directly in the output folder and not a file in a subfolder.
  const fs::path leftover = out / ".kavro-output\\0123abcd";
  kavro::testing::write_file(leftover, "an earlier run's");
  // Dated five minutes back, so that it passes for the remains of a run that is over and not for
  // the temporary file of one still writing.
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
            {"output",
             {{"body", "fresh output"}, {"headers", {{"content-disposition", "attachment; filename=nightly-etl.txt"}}}}}});
  RunSpec spec;
  spec.output = OutputMode::Local;
  spec.destination = out.string();
  spec.owner = "alice";
  spec.name = "etl";
  RunOutcome outcome = run_task(run_job(spec, root(), client()));
  ASSERT_TRUE(outcome.held);
  EXPECT_FALSE(fs::exists(leftover));

  auto [tx, rx] = platform::runtime::unbounded_channel<JobsEvent>();
  const std::string beside = (out / "nightly-etl.txt").string();
  // The held output is handed over for good; outcome.held must not be used after this.
  // "nightly-etl (1).txt" is taken, so the first free name is "(2)".
  run_task(keep_output(request::KeepOutput{std::move(outcome.held), "alice/etl", beside}, tx, WakeHandle()));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  const auto* kept = std::get_if<event::OutputKept>(&events[0]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->key, "alice/etl");
  EXPECT_EQ(kept->message, fmt::format("Output of @alice/etl kept as {} \u00b7 {} left as it was",
                                       (out / "nightly-etl (2).txt").string(), beside));
  EXPECT_EQ(kavro::testing::read_file(out / "nightly-etl (2).txt"), "fresh output");
  EXPECT_EQ(kavro::testing::read_file(out / "nightly-etl.txt"), "old");
  EXPECT_EQ(kavro::testing::read_file(out / "nightly-etl (1).txt"), "older");
  // The full listing shows more than the three reads above: the held output no longer has its
  // temporary file, and the leftover did not come back.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"nightly-etl (1).txt", "nightly-etl (2).txt", "nightly-etl.txt"}));
}

// A run whose output waits for its question, finishing after its window closed: nobody can
// answer, so the output is kept beside the file as Esc would keep it, and said at the end.
TEST_F(JobsBackend, AHeldOutputWhoseWindowClosedIsKeptBesideIt) {
  kavro::testing::TempDir dir("run-closed");
  const fs::path out = dir / "outdir";
  fs::create_directories(out);
  kavro::testing::write_file(out / "nightly-etl.txt", "old");
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
            {"output",
             {{"body", "fresh output"}, {"headers", {{"content-disposition", "attachment; filename=nightly-etl.txt"}}}}}});
  RunSpec spec;
  spec.output = OutputMode::Local;
  spec.destination = out.string();
  spec.owner = "alice";
  spec.name = "etl";
  RunOutcome outcome = run_task(run_job(spec, root(), client()));
  ASSERT_TRUE(outcome.held);
  (void)platform::runtime::take_exit_notes();
  {
    auto [tx, rx] = platform::runtime::unbounded_channel<JobsEvent>();
    // Closing the receiver stands for the window that has gone. report_run can no longer deliver
    // its event, so it has to keep the output itself and leave the message as an exit note. The
    // notes were emptied just before, so the one read below comes from this call.
    rx.close();
    run_task(report_run(std::move(outcome), "alice/etl", tx, WakeHandle()));
  }
  const std::string beside = (out / "nightly-etl.txt").string();
  EXPECT_EQ(platform::runtime::take_exit_notes(),
            std::vector<std::string>{fmt::format("Output of @alice/etl kept as {} \u00b7 {} left as it was",
                                                 (out / "nightly-etl (1).txt").string(), beside)});
  EXPECT_EQ(kavro::testing::read_file(out / "nightly-etl (1).txt"), "fresh output");
  EXPECT_EQ(kavro::testing::read_file(out / "nightly-etl.txt"), "old");
}

// A SPACE output never replaces a file unasked: a destination naming an existing file is
// named before anything runs, and replaced only when the user runs again naming that very
// file; any other file found there at upload time (one of the answer's name in a folder,
// or one that came after the question) refuses the upload rather than being replaced.
TEST_F(JobsBackend, ASpaceOutputReplacesOnlyTheFileTheUserConfirmed) {
  struct Case {
    const char* name;
    const char* destination;
    std::optional<std::string> replace;
    RunOutcome outcome;
    bool ran;
    std::optional<std::string> put;  // the upload's path, when one was sent
    bool conditional;                // sent with "If-None-Match: *"
  };
  const std::string readme = "@alice/notes/readme.md";
  const std::string asked = "RUN replaces the existing file @alice/notes/readme.md · Enter again to replace it";
  // Consent decides how the upload is sent. A confirmed file is written without a condition; all
  // other uploads carry "If-None-Match: *", with which HTTP lets a PUT succeed only if nothing is
  // there yet. That covers a name known only from the answer: docs/ plus a.txt is found to exist
  // by the upload itself, after the job has run.
  const Case cases[] = {
      {"an existing file, asked", "@alice/notes/readme.md", std::nullopt, {false, asked, readme}, false, std::nullopt,
       false},
      {"another file was confirmed", "@alice/notes/readme.md", "@alice/notes/docs/a.txt", {false, asked, readme}, false,
       std::nullopt, false},
      {"the existing file, confirmed", "@alice/notes/readme.md", readme,
       {true, "Ran @alice/etl · uploaded @alice/notes/readme.md"}, true,
       "/v1/users/alice/code/spaces/notes/content/readme.md", false},
      {"a new file", "alice/notes/docs/new.txt", std::nullopt,
       {true, "Ran @alice/etl · uploaded @alice/notes/docs/new.txt"}, true,
       "/v1/users/alice/code/spaces/notes/content/docs/new.txt", true},
      {"a new folder", "@alice/notes/fresh/deeper/out.txt", std::nullopt,
       {true, "Ran @alice/etl · uploaded @alice/notes/fresh/deeper/out.txt"}, true,
       "/v1/users/alice/code/spaces/notes/content/fresh/deeper/out.txt", true},
      {"a folder holding the answer's name", "@alice/notes/docs/", std::nullopt,
       {false, "The output was not stored: @alice/notes/docs/a.txt already exists"}, true,
       "/v1/users/alice/code/spaces/notes/content/docs/a.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_->reset();
    set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
              {"output", {{"body", "hello"}, {"headers", {{"content-disposition", "attachment; filename=a.txt"}}}}}});
    RunSpec spec;
    spec.output = OutputMode::Space;
    spec.destination = c.destination;
    spec.owner = "alice";
    spec.name = "etl";
    spec.replace = c.replace;
    EXPECT_EQ(run_task(run_job(spec, root(), client())), c.outcome);
    // When nothing ran the state may lack this key. operator[] then gives a null json value, whose
    // size is 0.
    EXPECT_EQ(jobs_state()["runs_received"].size(), c.ran ? 1u : 0u);
    // Holds the last PUT in the log. Whether one was sent is compared first; the details are read
    // only when one was both expected and found, so a mismatch is reported without reading an
    // empty optional.
    std::optional<json> put;
    for (const json& e : double_->log()) {
      if (e["method"] == "PUT") put = e;
    }
    EXPECT_EQ(put.has_value(), c.put.has_value());
    if (put && c.put) {
      EXPECT_EQ((*put)["path"], *c.put);
      EXPECT_EQ((*put)["headers"].contains("if-none-match"), c.conditional);
    }
  }
}

TEST_F(JobsBackend, RunOutputToASpaceOrNowhere) {
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}},
            {"output", {{"body", "hello"}, {"headers", {{"content-disposition", "attachment; filename=r.csv"},
                                                        {"content-type", "text/csv"}}}}},
            {"space", {{"status", 201}}}});
  RunSpec spec;
  spec.output = OutputMode::Space;
  // The slash at the end makes this a folder, and the answer's file name is added: res/ and r.csv
  // give res/r.csv. Without it the last part is the file itself, as in exact.txt below. The "@"
  // may be left out.
  spec.destination = "@alice/data/res/";
  spec.owner = "alice";
  spec.name = "etl";
  auto outcome = run_task(run_job(spec, root(), client()));
  EXPECT_TRUE(outcome.success) << outcome.message;
  EXPECT_EQ(outcome.message, "Ran @alice/etl \u00b7 uploaded @alice/data/res/r.csv");
  const json upload = jobs_state()["uploads"][0];
  EXPECT_EQ(upload["path"], "/v1/users/alice/code/spaces/data/content/res/r.csv");
  // The upload takes over the content type of the job's answer.
  EXPECT_EQ(upload["contentType"], "text/csv");
  EXPECT_EQ(upload["text"], "hello");

  // A conflict stored nothing: the run says so.
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}}, {"output", {{"body", "hello"}}},
            {"space", {{"status", 409}}}});
  spec.destination = "alice/data/exact.txt";
  outcome = run_task(run_job(spec, root(), client()));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.message, "The space refused the output @alice/data/exact.txt (HTTP 409 Conflict): upload refused");

  spec.destination = "alice";
  EXPECT_EQ(run_task(run_job(spec, root(), client())).message, "Space destination must be @owner/space/path");

  // Ignored output: a body far larger than memory ends the run at its first bytes.
  double_->reset();
  // 4 GiB is announced as the output. The outcome is the same success as for a small body, with no
  // file and no upload.
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}}, {"output", {{"bytes", 4ull << 30}}}});
  spec.output = OutputMode::Ignore;
  outcome = run_task(run_job(spec, root(), client()));
  EXPECT_EQ(outcome, (RunOutcome{true, "Ran @alice/etl \u00b7 output ignored"}));

  // Ignoring the output does not mean ignoring the status: an error answer is still read for its
  // message and fails the run.
  set_jobs({{"records", {{"alice/etl", {{"files", json::object()}}}}}, {"output", {{"status", 500}, {"body", "{\"message\": \"boom\"}"}}}});
  outcome = run_task(run_job(spec, root(), client()));
  EXPECT_EQ(outcome.message, "Could not run @alice/etl (HTTP 500 Internal Server Error): boom");
}

// The task as the window drives it.
TEST_F(JobsBackend, ShutdownLetsTheRequestInFlightFinishAndAnswersNothingAfterIt) {
  set_jobs({{"generate", {{"count", 2}, {"owner", "alice"}}}});
  // The delay keeps the create's PUT open while Shutdown and Refresh are already queued behind it,
  // so the shutdown is met with a request in flight.
  double_->inject({{"method", "PUT"}, {"path", "/v1/users/alice/code/jobs/etl"}, {"delayMs", 300}});
  std::vector<std::size_t> kinds;
  bool closed = false;
  // The lambda is a coroutine that uses its captures through the closure object. The temporary
  // closure lives until the end of this full expression, so it outlives the run; a closure
  // destroyed earlier would leave the captures dangling. ASSERT is not used inside, because its
  // plain return is not allowed in a coroutine, so results are collected and checked afterwards.
  run_task([&]() -> runtime::Task<void> {
    services::client::Connection settings;
    settings.api_root = root();
    settings.token = double_->token;
    auto channels = start(settings, "alice");
    auto first = co_await runtime::receive(channels.events);  // the first catalogue
    // 99 stands for a channel that closed without a first event; it is no event index and makes
    // the comparison below fail visibly.
    kinds.push_back(first ? first->index() : 99);
    // Queued in this order without waiting: the create has to finish and be answered, Shutdown
    // ends the task, and Refresh behind it must bring no further load.
    channels.requests.send(request::CreateJob{std::make_unique<JobDefinition>(definition())});
    channels.requests.send(request::Shutdown{});
    channels.requests.send(request::Refresh{});
    while (auto got = co_await runtime::receive(channels.events)) kinds.push_back(got->index());
    closed = true;
  }());
  EXPECT_TRUE(closed);
  // CatalogLoaded, then the reload after the create and Created; nothing for Refresh.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 0, 8}));
}

TEST_F(JobsBackend, AClosedRequestChannelEndsTheTask) {
  set_jobs({{"generate", {{"count", 1}, {"owner", "alice"}}}});
  bool ended = false;
  run_task([&]() -> runtime::Task<void> {
    services::client::Connection settings;
    settings.api_root = root();
    settings.token = double_->token;
    auto channels = start(settings, "alice");
    // Assigning an empty sender drops the only one the window held, which closes the request
    // channel. The task has to take that as its end and drop its event sender, or the loop below
    // would never finish.
    channels.requests = RequestSender();
    while (co_await runtime::receive(channels.events)) {
    }
    ended = true;
  }());
  EXPECT_TRUE(ended);

  std::vector<std::string> failures;
  run_task([&]() -> runtime::Task<void> {
    services::client::Connection settings;
    settings.api_root = root();
    // A line break cannot be part of a header value, so the settings are refused before a load.
    // The task reports this as one failed catalogue and then ends, closing both channels.
    settings.token = "bad\ntoken";
    auto channels = start(settings, "alice");
    while (auto got = co_await runtime::receive(channels.events)) failures.push_back(describe(*got));
    EXPECT_TRUE(channels.requests.is_closed());
  }());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("CatalogFailed: Invalid API token")) << failures[0];
}

}  // namespace
}  // namespace kavro::apps::jobs::backend

namespace kavro::apps::jobs::backend {
namespace {

// The live loop against the double's live feed: states to the window, one bare signal
// per job event, and an end when the stop cell is set.
TEST(JobsLiveLoop, StatesSignalsAndStop) {
  services::live::testing::LiveDouble feed;
  auto manager = feed.manager();
  // The states are kept in order of arrival, since the first has to be Connecting and the last
  // Live.
  std::vector<event::LiveStatus> states;
  std::size_t signals = 0;
  bool ended = false;
  run_task([&]() -> runtime::Task<void> {
    auto [tx, rx] = runtime::unbounded_channel<JobsEvent>();
    auto [stop_writer, stop_reader] = runtime::latest_cell<bool>(false);
    auto [signal_tx, signal_rx] = runtime::unbounded_channel<std::monostate>();
    auto loop = runtime::spawn(live_loop(manager, tx, WakeHandle(), std::move(stop_reader), std::move(signal_tx)));
    // Until LIVE (each change is reported, repeats included).
    while (states.empty() || states.back().state != services::live::LiveState::Live) {
      // The result is nested: the outer optional is empty after 20 seconds without an answer, the
      // inner one when the channel has closed. Either ends the wait, so a loop that hangs fails
      // the test and does not block it.
      auto got = co_await runtime::timeout(std::chrono::seconds(20), runtime::receive(rx));
      if (!got || !*got) break;
      if (auto* status = std::get_if<event::LiveStatus>(&**got)) states.push_back(*status);
    }
    // The feed is written to only once Live has been seen, so the subscription is in place. The
    // two events are identical on purpose: each has to give its own signal, without merging.
    feed.emit({{"subscription", "/u/*/j/*/e/*"}, {"job", "etl"}});
    feed.emit({{"subscription", "/u/*/j/*/e/*"}, {"job", "etl"}});
    for (int i = 0; i < 2; ++i) {
      auto got = co_await runtime::timeout(std::chrono::seconds(20), runtime::receive(signal_rx));
      if (got && *got) ++signals;
    }
    stop_writer.send(true);
    // The stop is seen by the loop on its own time. The join has a limit too, and ended stays
    // false if the loop does not react to the cell.
    auto joined = co_await runtime::timeout(std::chrono::seconds(20), runtime::join(loop));
    ended = joined.has_value();
    // The loop dropped its signal sender on the way out.
    auto after = co_await runtime::timeout(std::chrono::seconds(20), runtime::receive(signal_rx));
    // The receive has to answer within the limit and say that the channel is closed: an outer
    // value with nothing inside. A third signal or a sender still held by someone would both fail
    // here.
    EXPECT_TRUE(after && !*after);
  }());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().state, services::live::LiveState::Connecting);
  EXPECT_EQ(states.back().state, services::live::LiveState::Live);
  EXPECT_EQ(signals, 2u);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kavro::apps::jobs::backend
