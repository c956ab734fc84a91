/*
 * Runs the GraphQL client against local server doubles, from the posted document to the feature
 * cache file. post_graphql sends and parses, query_data prints or unwraps the answer, and
 * check_tui_session and query_with_session also record the account's flags. Each test gets an
 * empty cache directory and cleared memory, because flags left by one test would decide the
 * outcome of another. Injected answers are matched by the operation name in the query, which is
 * why the queries carry names such as Broken or Huge.
 */
#include "services/client/graphql.hpp"

#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"

using namespace kavro::services::client;
using kavro::services::config::Profile;
using kavro::services::features::FlagSet;
namespace fc = kavro::services::feature_cache;
namespace runtime = kavro::platform::runtime;
namespace fs = std::filesystem;

namespace {

using kavro::testing::run_task;

// Adds a second server and a private feature cache to the shared suite. The servers live for the
// whole suite, the cache directory for one test.
class Graphql : public kavro::testing::DoubleSuite {
 protected:
  static void SetUpTestSuite() {
    // The static function here hides the base one, so the base set-up has to be called by hand;
    // the same holds for the teardown.
    DoubleSuite::SetUpTestSuite();
    // A server that does not know the feature_flags field: its users have none.
    legacy_ = new kavro::test::ServiceDouble({std::nullopt, std::nullopt,
                                              kavro::test::fixtures_with({{"users.json", R"([
      {"username": "demo", "password": "p", "name": "Demo", "email": "d@example.com", "timezone": "UTC"}
    ])"}})});
  }
  static void TearDownTestSuite() {
    DoubleSuite::TearDownTestSuite();
    delete legacy_;
    legacy_ = nullptr;
  }
  void SetUp() override {
    DoubleSuite::SetUp();
    cache_ = kavro::testing::make_temp_dir("gql-cache");
    fs::create_directories(cache_ / "kavro");
    // Must be set before a test creates its client, so that the cache path lands in the temporary
    // directory and not in the user's own cache.
    env_.emplace().set("XDG_CACHE_HOME", cache_.string());
    // Flags are also kept in memory, where a new directory alone would not remove them.
    fc::clear_memory();
  }
  void TearDown() override {
    fs::remove_all(cache_);
    // Destroying the guard puts the old environment back.
    env_.reset();
    fc::clear_memory();
  }

  // A token of nullopt makes an anonymous client. The timeout is a parameter so that a test can
  // make a slow answer fail quickly.
  static ApiClient client(const kavro::test::ServiceDouble& server, std::optional<std::string> token,
                          bool debug = false, std::chrono::nanoseconds timeout = std::chrono::seconds(5)) {
    Profile profile;
    profile.api_root = server.url;
    profile.token = std::move(token);
    auto made = ApiClient::create(profile, debug, 10, timeout);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // What another process would find in the feature cache file.
  static std::optional<FlagSet> cached_in_file(const ApiClient& c) {
    // Without this, load could answer from memory and hide that nothing was written.
    fc::clear_memory();
    return fc::load(c.feature_cache);
  }
  static std::string cache_file_text(const ApiClient& c) {
    // The raw text is needed because a stored null and a missing entry both load as nullopt; the
    // text shows that a null was really written.
    std::ifstream in(*c.feature_cache.path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline kavro::test::ServiceDouble* legacy_ = nullptr;
  fs::path cache_;
  std::optional<kavro::testing::ScopedEnv> env_;
};

}  // namespace

TEST_F(Graphql, PostsTheDocumentAndPrintsDiagnostics) {
  auto c = client(*double_, double_->token, true);
  // Capturing spans both posts, so the expected text can show that the endpoint is printed once
  // per client and not once per request.
  testing::internal::CaptureStdout();
  auto first = run_task(post_graphql(c, "  query A { me { username } }\n", Json::object()));
  auto second = run_task(post_graphql(c, "query B { me { username } }", Json{{"x", 1}}));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second);
  EXPECT_EQ((*first)["data"]["me"]["username"], "demo");
  // The printed query is trimmed, and the variables line is left out for the empty object of the
  // first post.
  EXPECT_EQ(printed, fmt::format("GQL endpoint: {}/gql\nGQL query: query A {{ me {{ username }} }}\n"
                                 "GQL query: query B {{ me {{ username }} }}\nGQL variables: {{\"x\":1}}\n",
                                 double_->origin));
  auto log = double_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/gql");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  // The sent query keeps its outer blanks and line break; trimming is for the printout alone.
  // Empty variables are not sent.
  EXPECT_EQ(nlohmann::json::parse(log[0]["body"].get<std::string>()),
            nlohmann::json::parse(R"({"query":"  query A { me { username } }\n"})"));
  EXPECT_EQ(nlohmann::json::parse(log[1]["body"].get<std::string>())["variables"], nlohmann::json({{"x", 1}}));
}

TEST_F(Graphql, RefusedAndUnreadableAnswers) {
  auto c = client(*double_, double_->token);
  double_->inject({{"operation", "Broken"}, {"status", 200}, {"body", "not json"}});
  auto invalid = run_task(post_graphql(c, "query Broken { me { username } }", std::nullopt));
  ASSERT_FALSE(invalid);
  // The HTTP exchange succeeded with 200, so the failure carries status 0 and the unreadable body
  // for diagnosis.
  EXPECT_TRUE(invalid.error().message.starts_with("GraphQL response was invalid: ")) << invalid.error().message;
  EXPECT_EQ(invalid.error().body, "not json");
  EXPECT_EQ(invalid.error().status, 0);

  double_->inject({{"operation", "Refused"}, {"status", 503}, {"body", {{"message", "maintenance"}}}});
  auto refused = run_task(post_graphql(c, "query Refused { me { username } }", std::nullopt));
  ASSERT_FALSE(refused);
  // The text comes from the JSON body's message, as for other API refusals.
  EXPECT_EQ(refused.error().message, "maintenance");
  EXPECT_EQ(refused.error().status, 503);

  // Two million opening brackets would overflow the stack of a parser that recurses once per
  // level; the answer must come back as an ordinary invalid response.
  double_->inject({{"operation", "Huge"}, {"status", 200}, {"body", std::string(2'000'000, '[')}});
  auto deep = run_task(post_graphql(c, "query Huge { me { username } }", std::nullopt));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().message.starts_with("GraphQL response was invalid: ")) << deep.error().message.substr(0, 100);
}

TEST_F(Graphql, QueryDataShowsOrTakes) {
  auto c = client(*double_, double_->token);
  // Set without "times", since both calls below need the same answer.
  double_->inject({{"operation", "WithErrors"}, {"status", 200},
                   {"body", {{"errors", {{{"message", "boom"}}}}, {"data", nullptr}}}});
  testing::internal::CaptureStdout();
  // The last argument true prints the whole answer, errors included, and succeeds without a value.
  // With false the same answer becomes a failure.
  auto shown = run_task(query_data(c, "query WithErrors { me { username } }", std::nullopt, true));
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->has_value());
  // The injected body's members arrive in name order; the answer keeps that order.
  EXPECT_EQ(printed, "{\n  \"data\": null,\n  \"errors\": [\n    {\n      \"message\": \"boom\"\n    }\n  ]\n}\n");
  auto raised = run_task(query_data(c, "query WithErrors { me { username } }", std::nullopt, false));
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message, "Exception: GraphQL error: [{'message': 'boom'}]");

  double_->inject({{"operation", "EmptyErrors"}, {"status", 200},
                   {"body", {{"errors", nlohmann::json::array()}, {"data", {{"n", 1}}}}}});
  auto empty_errors = run_task(query_data(c, "query EmptyErrors { n }", std::nullopt, false));
  ASSERT_TRUE(empty_errors) << empty_errors.error().message;
  // The outer level is the success result, the inner one the optional data, hence two
  // dereferences.
  EXPECT_EQ((**empty_errors)["n"], 1);
}

TEST_F(Graphql, SessionCheckRecordsTheFlags) {
  auto c = client(*double_, double_->token);
  // One call both returns the session and stores its flags, so the checks below compare the result
  // with the file.
  auto session = run_task(check_tui_session(c));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->username, "demo");
  const FlagSet all{"f_images", "f_jobs", "f_repos", "f_spaces", "f_veltrin"};
  EXPECT_EQ(session->feature_flags, all);
  EXPECT_EQ(cached_in_file(c), all);
  // The set is ordered, so the file lists the flags by name whatever order the server used.
  EXPECT_TRUE(cache_file_text(c).ends_with(R"("flags":["f_images","f_jobs","f_repos","f_spaces","f_veltrin"]})"));
  auto log = double_->log();
  // Comparing the whole object also proves that no variables key is sent.
  EXPECT_EQ(nlohmann::json::parse(log.back()["body"].get<std::string>()),
            nlohmann::json({{"query", "query TuiSession { me { username feature_flags } }"}}));
}

TEST_F(Graphql, SessionCheckOnAServerWithoutFlags) {
  auto c = client(*legacy_, legacy_->token);
  auto session = run_task(check_tui_session(c));
  ASSERT_FALSE(session);
  // The server's complaint about the unknown field is turned into advice to upgrade, behind the
  // prefix used for failed checks.
  EXPECT_EQ(session.error().message,
            "Session check failed: This server does not support account feature flags; upgrade the server and retry");
  EXPECT_EQ(session.error().status, 0);
  EXPECT_EQ(cached_in_file(c), std::nullopt);
  // A failed check still writes an entry, with null for unknown flags.
  EXPECT_TRUE(cache_file_text(c).ends_with(R"("flags":null})"));
}

TEST_F(Graphql, SessionCheckWithAnExpiredToken) {
  auto c = client(*double_, "no-such-token");
  auto session = run_task(check_tui_session(c));
  ASSERT_FALSE(session);
  // The sign-in hint comes without the "Session check failed: " prefix, and with 401 although the
  // failure was found in the answer's data.
  EXPECT_EQ(session.error().message, kReauthHint);
  EXPECT_EQ(session.error().status, 401);
  EXPECT_TRUE(cache_file_text(c).ends_with(R"("flags":null})"));

  // Without a token a null "me" is no expired session, but no usable one either.
  auto anonymous = client(*double_, std::nullopt);
  auto none = run_task(check_tui_session(anonymous));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Session check failed: Could not read account feature flags");
}

TEST_F(Graphql, SessionCheckOtherFailures) {
  auto c = client(*double_, double_->token);
  // Limited to one use, because the three steps here inject different answers for the same
  // operation.
  double_->inject({{"operation", "TuiSession"}, {"status", 200}, {"times", 1},
                   {"body", {{"data", {{"me", {{"username", "   "}, {"feature_flags", nlohmann::json::array()}}}}}}}});
  auto blank = run_task(check_tui_session(c));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Session check failed: The session has no username");
  // Flags that came with an unusable session must not be stored, even though the list itself was
  // readable.
  EXPECT_EQ(cached_in_file(c), std::nullopt);

  double_->inject({{"operation", "TuiSession"}, {"status", 200}, {"times", 1},
                   {"body", {{"errors", {{{"message", "internal"}}}}}}});
  auto failed = run_task(check_tui_session(c));
  ASSERT_FALSE(failed);
  // The error does not mention the flags field, so the general text is used and no upgrade is
  // suggested.
  EXPECT_EQ(failed.error().message, "Session check failed: Account feature verification failed");

  double_->inject({{"operation", "TuiSession"}, {"status", 200}, {"times", 1},
                   {"body", {{"errors", nlohmann::json::array()},
                             {"data", {{"me", {{"username", "ada"}, {"feature_flags", nlohmann::json::array()}}}}}}}});
  // An empty errors list is no failure, and the check goes on to read the session.
  auto empty_errors = run_task(check_tui_session(c));
  ASSERT_TRUE(empty_errors) << empty_errors.error().message;
  EXPECT_EQ(empty_errors->feature_flags, FlagSet{});
  EXPECT_EQ(cached_in_file(c), FlagSet{});  // an empty set, not absent flags
}

TEST_F(Graphql, SessionCheckTimesOut) {
  // The client gives up after 300 ms while the server waits 5000, so the failure comes from the
  // transport and has no HTTP status.
  auto c = client(*double_, double_->token, false, std::chrono::milliseconds(300));
  double_->inject({{"operation", "TuiSession"}, {"delayMs", 5000}});
  auto session = run_task(check_tui_session(c));
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().message.starts_with("GraphQL request failed: ")) << session.error().message;
  EXPECT_EQ(session.error().status, 0);
  EXPECT_EQ(cached_in_file(c), std::nullopt);
}

TEST_F(Graphql, QueryWithSessionSplicesAndRecords) {
  auto c = client(*double_, double_->token);
  auto data = run_task(query_with_session(c, "query Q { me { username } }", std::nullopt));
  ASSERT_TRUE(data) << data.error().message;
  // The caller's own selection comes back next to the added kavroSession, which stays in the
  // returned data.
  EXPECT_EQ((*data)["me"]["username"], "demo");
  EXPECT_EQ((*data)["kavroSession"]["username"], "demo");
  auto sent = nlohmann::json::parse(double_->log().back()["body"].get<std::string>());
  EXPECT_EQ(sent["query"], "query Q { kavroSession: me { username feature_flags }  me { username } }");
  // An ordinary query thus refreshes the cached flags without a separate session check.
  EXPECT_EQ(cached_in_file(c), (FlagSet{"f_images", "f_jobs", "f_repos", "f_spaces", "f_veltrin"}));

  auto legacy = client(*legacy_, legacy_->token);
  // The added selection asks for a field this server does not know, so the whole query fails,
  // although the caller's part alone would be valid. The error keeps the plain GraphQL form here,
  // without the session check's prefix.
  auto refused = run_task(query_with_session(legacy, "query Q { me { username } }", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Exception: GraphQL error: ")) << refused.error().message;
  EXPECT_EQ(cached_in_file(legacy), std::nullopt);
}
