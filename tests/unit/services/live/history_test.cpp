// Metric history loads against the double's history routes.
#include "services/live/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/client/backend.hpp"
#include "live_double.hpp"
#include "support/manual_clock.hpp"
#include "live_names.hpp"

namespace kavro::services::live {
namespace {

using namespace std::chrono_literals;
using kavro::testing::run_task;
using testing::LiveDouble;
using ::testing::StartsWith;
using Json = nlohmann::json;

using testing::kA;
using testing::kB;

TEST(ComputerPaths, ParseAndUrls) {
  // Slashes at either end are ignored, so all three spellings give one user and one name, and the
  // key is those two joined by a slash.
  for (std::string_view path : {"/u/alice/c/box", "u/alice/c/box/", "//u/alice/c/box//"}) {
    auto parsed = parse_computer_path(path);
    ASSERT_TRUE(parsed) << path;
    EXPECT_EQ(parsed->key, "alice/box");
    EXPECT_EQ(parsed->user, "alice");
    EXPECT_EQ(parsed->name, "box");
  }
  // Each path breaks one rule: a capital letter in the user, segments after the computer's name,
  // and a first segment other than u.
  for (std::string_view path : {"/u/Alice/c/box", "/u/alice/c/box/e/perf", "/v/alice/c/box"}) {
    EXPECT_FALSE(parse_computer_path(path)) << path;
  }
  // The root's own path is kept, while its query, fragment and trailing slash go, so v1/ is
  // followed by users with a single slash.
  EXPECT_EQ(metric_history_url("https://api.example.io/v1/?x=1#f", "alice", "box", "perf"),
            "https://api.example.io/v1/users/alice/code/computers/box/stats/perf");
  // Segments are percent-encoded rather than checked: a user that parse_computer_path would refuse
  // still gives a URL.
  EXPECT_EQ(metric_history_url("https://api.example.io", "a b", "box", "summary"),
            "https://api.example.io/users/a%20b/code/computers/box/stats/summary");
  // A mailto URL parses but has no path that segments could be appended to, so it fails with a
  // different error from text that is no URL at all. The second error ends in the parser's own
  // detail, hence the prefix match.
  EXPECT_EQ(metric_history_url("mailto:x", "a", "b", "perf"), std::unexpected("API root cannot contain computer metric paths"));
  EXPECT_THAT(metric_history_url("not a url", "a", "b", "perf").error(), StartsWith("Invalid API root 'not a url': "));
}

TEST(StoredRows, ReadAndTurnIntoSamples) {
  // A row may come as an object or as an array. The object's unknown field is ignored; the array
  // is read by position as stream, bucket end and resolution, and may stop before the optional
  // values.
  auto rows = platform::json::read_text<std::vector<StoredPerfRow>>(
      R"([{"stream_id":"cs_aaaaaaaaaaaaaaaaaaaaaa","bucket_end":"2026-01-02T03:00:00Z","resolution_ms":60000,"cpu_percent":-1,"memory_current_bytes":5,"extra":{}},
          ["cs_aaaaaaaaaaaaaaaaaaaaaa","2026-01-02T03:01:00Z",1000]])");
  ASSERT_TRUE(rows) << platform::json::to_string(rows.error());
  auto sample = stored_row_to_sample((*rows)[0], kA);
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->cpu_percent);  // negative: dropped, the row kept
  EXPECT_EQ(sample->memory_current_bytes, 5.0);
  EXPECT_FALSE(sample->sequence);
  // A row becomes a sample only for the stream asked for: the same row passes with kA and is
  // refused with kB.
  EXPECT_TRUE(stored_row_to_sample((*rows)[1], kA));
  EXPECT_FALSE(stored_row_to_sample((*rows)[1], kB));

  StoredPerfRow row = (*rows)[1];
  // Zero and 60001 lie just outside the accepted range; the first row above passed with 60000, so
  // that bound is inclusive.
  for (std::uint64_t resolution : {0ull, 60001ull}) {
    row.resolution_ms = resolution;
    EXPECT_FALSE(stored_row_to_sample(row, kA)) << resolution;
  }
  row.resolution_ms = 1000;
  // The 20 characters up to the dot, 43 zeros and the Z make 64, the longest timestamp accepted.
  // One more zero makes 65 and is refused, although both name the same instant.
  row.bucket_end = "2026-01-02T03:01:00." + std::string(43, '0') + "Z";
  ASSERT_EQ(row.bucket_end.size(), 64u);
  EXPECT_TRUE(stored_row_to_sample(row, kA));
  row.bucket_end = "2026-01-02T03:01:00." + std::string(44, '0') + "Z";
  EXPECT_FALSE(stored_row_to_sample(row, kA));

  struct Bad {
    std::string text;
    std::string error;
  };
  // A value of the wrong type fails the whole read, unlike the negative percentage above, which
  // costs only its own field. An explicit null for the resolution is an error as well.
  const Bad bad[] = {
      {R"([{"resolution_ms":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"resolution_ms":null}])", "invalid type: null, expected u64"},
      {R"([{"stream_id":1}])", "invalid type: integer `1`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct StoredPerfRow"},
  };
  for (const auto& b : bad) {
    auto got = platform::json::read_text<std::vector<StoredPerfRow>>(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(platform::json::to_string(got.error()), b.error);
  }
  // A repeated key is an error; the later value does not silently replace the earlier one.
  auto dup = platform::json::read_text<std::vector<StoredSummaryRow>>(R"([{"cores":1,"cores":2}])");
  ASSERT_FALSE(dup);
  EXPECT_THAT(platform::json::to_string(dup.error()), StartsWith("duplicate field `cores`"));
}

// Gives each test its own service, manual clock and manager. The manager reads time from that
// clock, so the age of a stored load changes only when a test advances it.
class MetricHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = live.manager();
    manager->start_slot_.reset();  // no live thread: these loads use REST only
    manager->clock.now = clock.fn();
    auto client = client::build_api_client(manager->token, 20, {});
    ASSERT_TRUE(client);
    manager->metric_client = std::move(*client);
  }

  std::expected<MetricSnapshot, std::string> load(std::string path = "/u/alice/c/box") {
    return run_task(load_computer_metrics(manager, std::move(path)));
  }
  // The log keeps growing over a test, so the expected counts are running totals. A load that goes
  // to the service adds two, one for summary and one for perf.
  int history_requests() {
    int n = 0;
    for (const auto& entry : live.service.log()) {
      if (entry["path"].get<std::string>().find("/stats/") != std::string::npos) ++n;
    }
    return n;
  }

  LiveDouble live;
  kavro::testing::ManualClock<Clock::time_point> clock;
  std::shared_ptr<LiveManager> manager;
};

Json perf_row(const std::string& stream, const std::string& at, double cpu) {
  return {{"stream_id", stream}, {"bucket_end", at}, {"resolution_ms", 60000}, {"cpu_percent", cpu}};
}

TEST_F(MetricHistory, PicksTheStreamAndCapacityAndReusesACompleteLoadFor300Seconds) {
  // Summary rows run from oldest to newest. Read from the end, the row with the invalid stream is
  // passed over along with its 64 cores, the kA row gives the stream and the supported flag, and
  // the kB row gives 4 cores. Of the four perf rows, one belongs to kB and one has resolution 0,
  // which leaves two samples.
  live.history({{"key", "alice/box"},
                {"summary", Json::array({{{"stream_id", kB}, {"cores", 4}, {"memory_bytes", 8e9}},
                                         {{"stream_id", kA}, {"supported", true}},
                                         {{"stream_id", "not a stream"}, {"cores", 64}}})},
                {"perf", Json::array({perf_row(kA, "2026-01-02T03:00:00Z", 1), perf_row(kB, "2026-01-02T03:01:00Z", 2),
                                      perf_row(kA, "2026-01-02T03:02:00Z", 3),
                                      {{"stream_id", kA}, {"bucket_end", "2026-01-02T03:03:00Z"}, {"resolution_ms", 0}}})}});
  auto first = load();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->stream_id, kA);  // from the newest summary row with a stream
  ASSERT_TRUE(first->capacity);
  EXPECT_EQ(first->capacity->cores, 4.0);  // from an older row that carries data
  EXPECT_EQ(first->supported, true);
  ASSERT_EQ(first->samples.size(), 2u);
  EXPECT_EQ(first->samples[1].cpu_percent, 3.0);
  EXPECT_EQ(history_requests(), 2);

  // The other spelling of the path finds the same entry, because loads are stored under the
  // canonical key.
  clock.advance(299s);
  auto again = load("u/alice/c/box/");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(history_requests(), 2);  // answered from the store
  // Now 301 s have passed since the first load, so both requests go out again.
  clock.advance(2s);
  ASSERT_TRUE(load());
  EXPECT_EQ(history_requests(), 4);
}

TEST_F(MetricHistory, OneFailedRequestCountsAsNoRowsAndTheNextLoadFetchesAgain) {
  live.history({{"key", "alice/box"}, {"summary", Json::array({{{"stream_id", kA}, {"cores", 2}}})}});
  // The failure is used up by the first load, so the second one can succeed.
  live.service.inject({{"path", "/v1/users/alice/code/computers/box/stats/perf"}, {"status", 500}, {"times", 1}});
  auto got = load();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->capacity->cores, 2.0);
  EXPECT_TRUE(got->samples.empty());
  // The clock has not moved, yet this load fetches again: a result with one half missing is not
  // reused, and the total goes from 2 to 4.
  ASSERT_TRUE(load());
  EXPECT_EQ(history_requests(), 4);
}

TEST_F(MetricHistory, FailuresOfBothRequestsAreReportedTogether) {
  // With no "times" given, one request gets an HTTP error and the other a cut connection. The
  // message lists perf before summary.
  live.service.inject({{"path", "/v1/users/alice/code/computers/box/stats/perf"}, {"status", 500}});
  live.service.inject({{"path", "/v1/users/alice/code/computers/box/stats/summary"}, {"drop", true}});
  auto got = load();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("Could not load computer metrics (HTTP 500 Internal Server Error, request failed: "));

  EXPECT_EQ(load("/u/Alice/c/box"), std::unexpected("Attached computer identity was not canonical"));
  // The manager can hold an error text in place of a client, and a load then returns that text
  // unchanged.
  manager->metric_client = std::string("Invalid API token: failed to parse header value");
  EXPECT_EQ(load(), std::unexpected("Invalid API token: failed to parse header value"));
}

TEST_F(MetricHistory, BodiesAreLimitedTo8MiB) {
  const Json rows = Json::array({perf_row(kA, "2026-01-02T03:00:00Z", 1)});
  // Summary fails in both loads, so the outcome hangs on the perf body alone. It also keeps the
  // first load incomplete, which makes the second one fetch again.
  live.service.inject({{"path", "/v1/users/alice/code/computers/box/stats/summary"}, {"status", 503}});
  live.history({{"key", "alice/box"}, {"perf", {{"rows", rows}, {"padTo", 8 * 1024 * 1024}}}});
  auto exact = load();
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->samples.size(), 1u);
  // One byte over the limit counts as a failed request. With summary failing too, no half is left
  // and the load reports both.
  live.history({{"key", "alice/box"}, {"perf", {{"rows", rows}, {"padTo", 8 * 1024 * 1024 + 1}}}});
  EXPECT_EQ(load(), std::unexpected("Could not load computer metrics (response exceeded the metrics size limit, "
                                    "HTTP 503 Service Unavailable)"));
}

TEST_F(MetricHistory, HistoryOnlyFillsTheTimeBeforeTheLiveSamples) {
  ComputerPerfSample live_sample;
  live_sample.stream_id = kA;
  live_sample.sequence = 1;
  live_sample.sampled_at = "2026-01-02T03:02:00Z";
  live_sample.interval_ms = 1000;
  {
    // The sample is put straight into the store, so the test takes the mutex itself and lets it go
    // before the load starts.
    std::lock_guard lock(manager->metric_mutex_);
    manager->metric_store_.record_live_sample("alice/box", live_sample, 1, clock.now);
  }
  // The live sample is from 03:02, so of these rows only the one from 03:00 is added; those at
  // 03:02 and 03:05 are left out.
  live.history({{"key", "alice/box"},
                {"summary", Json::array({{{"stream_id", kA}, {"cores", 1}}})},
                {"perf", Json::array({perf_row(kA, "2026-01-02T03:00:00Z", 1), perf_row(kA, "2026-01-02T03:02:00Z", 2),
                                      perf_row(kA, "2026-01-02T03:05:00Z", 3)})}});
  LiveSubscription box = manager->subscribe("/u/alice/c/box/e/perf");
  auto got = load();
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->samples.size(), 2u);
  EXPECT_EQ(got->samples[0].sampled_at, "2026-01-02T03:00:00Z");
  // Stored rows carry no sequence, so a sequence of 1 shows that the live sample was kept and not
  // replaced by the row of the same time.
  EXPECT_EQ(got->samples[1].sequence, 1u);
  // A load also announces its computer to the subscribers, just as a live sample would.
  EXPECT_EQ(run_task(box.next_update()).changed_keys, std::vector<std::string>{"alice/box"});
}

}  // namespace
}  // namespace kavro::services::live
