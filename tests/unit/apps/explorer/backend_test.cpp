// The explorer's two tasks: the worker's start, its loop and its debug lines,
// and the forwarder between the worker and the view.
#include "apps/explorer/backend.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "services/feature_cache.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::explorer {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using apps::explorer::worker::ExplorerEvent;
using kavro::testing::run_task;

// A file that cannot be opened reads as an empty string, so a missing log shows up as missing text
// in the expectations.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends three events one at a time, then closes the worker's end. The result has four flags: for
// each event, whether it had reached the view's channel when the wake came, and last, whether the
// forwarder finished.
rt::Task<std::vector<bool>> forward_three() {
  auto [worker_tx, worker_rx] = rt::unbounded_channel<ExplorerEvent>();
  auto [view_tx, view_rx] = rt::unbounded_channel<ExplorerEvent>();
  rt::WakeHandle wake;
  auto forwarder = rt::spawn(forward_events(std::move(worker_rx), std::move(view_tx), wake));
  std::vector<bool> woken;
  for (int i = 0; i < 3; ++i) {
    worker_tx.send(apps::explorer::worker::event::TreeLoaded{});
    co_await rt::notified(wake);  // one wake per event passed on
    woken.push_back(view_rx.try_receive().has_value());
  }
  worker_tx = {};  // the worker ends: so does the forwarder
  // This join depends on the sender having been dropped above: with the channel still open the
  // forwarder would go on waiting for events, and the test with it.
  co_await rt::join(forwarder);
  woken.push_back(forwarder.is_finished());
  co_return woken;
}

TEST(ExplorerForwarder, PassesEachEventOnAndWakesTheView) {
  EXPECT_EQ(run_task(forward_three()), (std::vector<bool>{true, true, true, true}));
}

// Keeps each worker run apart from the user's own cache and from other tests: the cache directory
// and the log lie in a temporary directory, and the in-memory feature cache is cleared before and
// after.
class ExplorerWorkerTask : public kavro::testing::DoubleSuite {
 protected:
  void SetUp() override {
    DoubleSuite::SetUp();
    env_.set("XDG_CACHE_HOME", (dir_ / "cache").string()).set("KAVRO_CA_BUNDLE", std::nullopt);
    services::feature_cache::clear_memory();
    ASSERT_TRUE(common::log::install_file_logger(log_));
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the logger lets go of the file while dir_
    // still exists.
    common::log::uninstall();
    services::feature_cache::clear_memory();
  }

  // Runs the worker over the requests, then closes the request channel.
  std::vector<ExplorerEvent> run(apps::explorer::worker::backend::LaunchSettings settings, std::vector<ExplorerRequest> requests) {
    auto [request_tx, request_rx] = rt::unbounded_channel<ExplorerRequest>();
    auto [event_tx, event_rx] = rt::unbounded_channel<ExplorerEvent>();
    for (auto& request : requests) request_tx.send(std::move(request));
    // Dropping the sender before the worker starts is what ends the run: the queued requests can
    // still be read, then the channel reports its end and run_task returns.
    request_tx = {};
    run_task(run_worker(apps::explorer::worker::backend::make_backend(settings, std::move(event_tx)), std::move(request_rx)));
    std::vector<ExplorerEvent> out;
    while (auto event = event_rx.try_receive()) out.push_back(std::move(*event));
    return out;
  }

  // Declared before log_, whose initializer builds its path from dir_.
  kavro::testing::TempDir dir_{"explorer-task"};
  fs::path log_ = dir_ / "log.txt";
  kavro::testing::ScopedEnv env_;
};

TEST_F(ExplorerWorkerTask, AConfigurationThatCannotBeReadStopsIt) {
  const fs::path conf = dir_ / "kavro.conf";
  // The section header lacks its closing bracket, which makes the file unreadable as a
  // configuration.
  std::ofstream(conf) << "[general\n";
  apps::explorer::worker::backend::LaunchSettings settings;
  settings.config_path = conf;
  EXPECT_TRUE(run(settings, {}).empty());
  EXPECT_NE(read_file(log_).find("Explorer worker stopped: "), std::string::npos) << read_file(log_);
}

TEST_F(ExplorerWorkerTask, DebugLinesOnlyWithTheDebugSwitch) {
  const fs::path conf = dir_ / "kavro.conf";
  std::ofstream(conf) << "[general]\nprofile = main\n[profile:main]\napi_root = " << double_->url
                      << "\ntoken = demo-token\n";
  // The order matters: both passes write to the one log file, so the quiet pass must come first,
  // before any debug line is in it.
  for (const bool debug : {false, true}) {
    apps::explorer::worker::backend::LaunchSettings settings;
    settings.config_path = conf;
    settings.debug = debug;
    std::vector<ExplorerRequest> requests;
    requests.push_back(ExplorerRequest{apps::explorer::worker::ExplorerSnapshot{}, apps::explorer::worker::op::Tree{apps::explorer::worker::TreeOp::ToggleSystem}});
    const auto events = run(settings, std::move(requests));
    ASSERT_FALSE(events.empty());
    const std::string text = read_file(log_);
    EXPECT_EQ(text.find("tree={\"Directory\":[]}") != std::string::npos, debug) << text;
    EXPECT_EQ(text.find("request=RequestLogItem { method: \"POST\"") != std::string::npos, debug) << text;
    // The token from the configuration must stay out of the log in both passes, even where the
    // request itself is logged.
    EXPECT_EQ(text.find("demo-token"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro::apps::explorer
