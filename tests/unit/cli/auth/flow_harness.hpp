#pragma once
// Running a set-up command in the test process against the service double.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/auth/console_harness.hpp"
#include "cli/auth/setup.hpp"
#include "platform/runtime/async.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"

namespace kavro::test {

struct FlowRun {
  cli::auth::SetupOutcome outcome;
  std::string printed;
};

// What the user does when the program has printed `printed`: may type into `input`.
using Reaction = std::function<void(const std::string& printed, StdinFeed& input)>;

// Runs the flow with standard input holding `input` (kept open for the reaction to type
// more when `reaction` is given) and standard output captured.
template <class Flow>
FlowRun run_flow(Flow flow, const std::string& input, Reaction reaction = {}) {
  StdinFeed stdin_feed(input, static_cast<bool>(reaction));
  FlowRun run;
  std::function<void(const std::string&)> on_output;
  if (reaction) on_output = [&](const std::string& text) { reaction(text, stdin_feed); };
  StdoutCapture output(on_output);
  platform::runtime::Runtime rt = platform::runtime::Runtime::current_thread();
  run.outcome = platform::runtime::block_on(rt, flow());
  run.printed = output.finish();
  return run;
}

// A test case with a fresh home and the double's API root in its snapshot.
class SetupFlowTest : public kavro::testing::DoubleSuite {
 protected:
  void TearDown() override { std::filesystem::remove_all(home); }

  cli::auth::SetupSettings settings() const {
    cli::auth::SetupSettings s;
    s.env = env_in(home, double_->url);
    return s;
  }
  FlowRun init(const cli::argv::RawCliArgs& args, const std::string& input) {
    auto s = settings();
    return run_flow([&] { return cli::auth::run_init(args, s); }, input);
  }
  FlowRun refresh(const cli::argv::RawCliArgs& args, const std::string& input) {
    auto s = settings();
    return run_flow([&] { return cli::auth::run_refresh(args, s); }, input);
  }
  // Requests the double saw, without its control traffic.
  nlohmann::json requests(const std::string& method, const std::string& path) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& entry : double_->log()) {
      if (entry["method"] == method && entry["normalizedPath"] == path) out.push_back(entry);
    }
    return out;
  }
  std::filesystem::path config_file() const { return config_in(home); }

  std::filesystem::path home = kavro::testing::make_temp_dir("auth-flow");
};

inline cli::argv::RawCliArgs init_args(std::string type) {
  cli::argv::RawCliArgs args;
  args.init = std::move(type);
  return args;
}

}  // namespace kavro::test
