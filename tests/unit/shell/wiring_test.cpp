/*
 * Checks the shell's service wiring: the help source that wire_services installs, the connection
 * built for a profile, and the session check run against a local service double. The session tests
 * build their connection through connection_for_profile, then either run check_session to its end
 * or start it in the background with start_session_check. A background check hands back a task
 * with a result slot and an abort handle, and signals a wake handle when it ends. The fixture
 * gives each test its own cache directory and an emptied in-memory feature cache.
 */
#include "shell/wiring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "services/live/manager.hpp"
#include "services/feature_cache.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"

namespace kavro::shell {
namespace {

namespace rt = platform::runtime;
namespace vc = view_contract;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using kavro::testing::run_task;

// The help overlay's explorer sections come from the built-in bindings, one
// per context in the explorer's order and its global ones last.
TEST(ExplorerHelpSource, GroupsTheBuiltInBindingsByContext) {
  Shell shell;
  wire_services(shell);
  ASSERT_TRUE(shell.explorer_help);
  auto groups = shell.explorer_help();
  ASSERT_TRUE(groups);
  std::vector<std::string> names;
  for (const HelpGroup& group : *groups) {
    // A group without a context holds the global bindings, so it becomes "Explorer Global" in the
    // list compared below.
    names.push_back("Explorer " + group.context.value_or("Global"));
    EXPECT_FALSE(group.entries.empty()) << names.back();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Explorer Browse", "Explorer Input", "Explorer Log", "Explorer View",
                                             "Explorer Global"}));
  // Only the last group is searched, which the comparison above expects to be the global one.
  bool help_key = false;
  for (const HelpBinding& entry : groups->back().entries) help_key = help_key || entry.action == "Help: show";
  EXPECT_TRUE(help_key);
}

TEST(ConnectionForProfile, CarriesTheProfileAnEmptyFlagSetAndTheLiveManager) {
  services::config::CaBundleSetting tls;
  tls.path = "/etc/ssl/extra.pem";
  const services::client::Connection c = connection_for_profile("https://api.example.io/v1", "tok-1", tls);
  EXPECT_EQ(c.api_root, "https://api.example.io/v1");
  EXPECT_EQ(c.token, "tok-1");
  EXPECT_EQ(c.ca_bundle, tls);
  EXPECT_TRUE(c.feature_flags.snapshot().empty());
  ASSERT_TRUE(c.live);
  EXPECT_EQ(c.live->api_root, c.api_root);
  EXPECT_EQ(c.live->token, c.token);
  // Copies handed to views share the flag set.
  const services::client::Connection copy = c;
  // same_set is asked instead of comparing contents, because two separate flag sets that are both
  // empty would also compare equal.
  EXPECT_TRUE(copy.feature_flags.same_set(c.feature_flags));
}

class SessionCheckAgainstTheDouble : public kavro::testing::DoubleSuite {
 protected:
  void SetUp() override {
    DoubleSuite::SetUp();
    // The base SetUp runs first, then the cache directory is redirected before any request is
    // made. Clearing the memory cache keeps flags from an earlier test out of this one.
    cache_ = kavro::testing::make_temp_dir("shell-session");
    env_.emplace().set("XDG_CACHE_HOME", cache_.string());
    services::feature_cache::clear_memory();
  }
  void TearDown() override {
    // Ends the XDG_CACHE_HOME override before the directory it names is deleted.
    env_.reset();
    services::feature_cache::clear_memory();
    fs::remove_all(cache_);
  }
  static services::client::Connection connection(std::string api_root, std::string token) {
    return connection_for_profile(std::move(api_root), std::move(token), {});
  }

  fs::path cache_;
  std::optional<kavro::testing::ScopedEnv> env_;
};

TEST_F(SessionCheckAgainstTheDouble, AccountsGiveTheirNameAndFlags) {
  struct Case {
    std::string token;
    std::string username;
    services::features::FlagSet flags;
  };
  const Case cases[] = {
      {"demo-token", "demo", {"f_images", "f_jobs", "f_repos", "f_spaces", "f_veltrin"}},
      {"ada-token", "ada", {}},
  };
  // Both accounts run within one test and share its cache, so demo's five flags would fail the
  // comparison if they carried over to ada, whose empty set is still a successful result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    SessionResult result = run_task(check_session(connection(double_->url, c.token)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->username, c.username);
    EXPECT_EQ(result->feature_flags, c.flags);
  }
}

TEST_F(SessionCheckAgainstTheDouble, FailuresAreTextsNeverThrown) {
  struct Case {
    std::string api_root;
    std::string token;
  };
  const Case cases[] = {
      {double_->url, "not-a-known-token"},       // the service does not know the session
      {"http://127.0.0.1:1/v1", "demo-token"},  // nothing listens there
      {"not a url", "demo-token"},               // no client can be built
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api_root + " " + c.token);
    SessionResult result = run_task(check_session(connection(c.api_root, c.token)));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
}

TEST_F(SessionCheckAgainstTheDouble, StartedCheckSignalsItsResult) {
  auto runtime = rt::Runtime::current_thread();
  // The lambda is a coroutine that reads its captured this through the closure object. The closure
  // lives until the full expression ends, so calling it inside the block_on argument keeps it
  // valid while the task runs.
  SessionResult result = rt::block_on(runtime, [this]() -> rt::Task<SessionResult> {
    rt::WakeHandle done;
    SessionTask task = start_session_check(connection(double_->url, "demo-token"), done);
    // The result must already be in its slot when the wake arrives, since try_receive does not
    // wait.
    co_await rt::notified(done);
    EXPECT_TRUE(task.result.is_ready());
    auto received = task.result.try_receive();
    if (!received) co_return std::unexpected(std::string("no result"));
    co_return std::move(*received);
  }());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->username, "demo");
}

TEST_F(SessionCheckAgainstTheDouble, AbortedCheckEndsWithoutASessionAndWakesTheShell) {
  auto runtime = rt::Runtime::current_thread();
  // Holds the session answer back for 2000 ms so that the abort comes before it.
  double_->inject({{"operation", "TuiSession"}, {"delayMs", 2000}});
  const std::string outcome = rt::block_on(runtime, []() -> rt::Task<std::string> {
    rt::WakeHandle done;
    SessionTask task = start_session_check(connection(double_->url, "demo-token"), done);
    task.abort.abort();
    // An aborted check must still signal, or this wait would not end.
    co_await rt::notified(done);
    auto received = task.result.try_receive();
    if (!received) co_return received.error() == rt::OneshotFailure::dropped ? "dropped" : "nothing yet";
    co_return *received ? "answered" : "failed";
  }());
  // The abort may drop the sender or surface as an error, and both count as ended. "answered"
  // would mean the abort had no effect, "nothing yet" that the wake came too early.
  EXPECT_THAT(outcome, ::testing::AnyOf("dropped", "failed"));
}

}  // namespace
}  // namespace kavro::shell
