// The task every live backend runs: the order of its steps around a backend that logs what
// it is asked, with a live loop of the test's own, without one, and with a client that
// cannot be built.
#include "services/live/backend_task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/latest_wait.hpp"
#include "support/run_task.hpp"

namespace kavro::services::live {
namespace {

namespace rt = platform::runtime;
using kavro::testing::run_task;
using namespace std::chrono_literals;

struct Request {
  std::string name;  // "end" ends the task
};
struct Trigger {
  int n = 0;
};
using Loop = rt::Select<Request, Trigger>;

struct TaskRun {
  std::vector<std::string> log;
  std::optional<rt::UnboundedSender<Request>> requests;
};

// Logs each call; a trigger asks for the end, so that the order is the task's alone.
struct LoggingBackend {
  TaskRun* run;

  LoggingBackend(client::HttpClient, TaskRun* run) : run(run) {}
  LoggingBackend(const LoggingBackend&) = delete;

  rt::Task<void> load() {
    run->log.push_back("load");
    co_return;
  }
  void begin(Loop&) { run->log.push_back("begin"); }
  rt::Task<bool> on_request(Loop&, Request request) {
    run->log.push_back("request:" + request.name);
    co_return request.name != "end";
  }
  void on_trigger(Loop&, Trigger trigger) {
    run->log.push_back("trigger:" + std::to_string(trigger.n));
    run->requests->send(Request{"end"});
  }
  rt::Task<void> on_debounce(Loop&) {
    run->log.push_back("debounce");
    co_return;
  }
  rt::Task<void> on_period(Loop&) {
    run->log.push_back("period");
    co_return;
  }
  rt::Task<void> stop() {
    run->log.push_back("stop");
    co_return;
  }
};

LiveTaskPlan<Trigger> plan_for(TaskRun& run, std::string token = "token") {
  LiveTaskPlan<Trigger> plan;
  plan.token = std::move(token);
  plan.client_failed = [&run](std::string error) { run.log.push_back("failed:" + error); };
  plan.period = 1h;
  return plan;
}

// The live loop sends one trigger, then waits for the stop latch.
rt::Task<void> one_trigger(rt::LatestReader<bool> stop, rt::UnboundedSender<Trigger> triggers, TaskRun& run) {
  triggers.send(Trigger{1});
  while (!stop.borrow_and_update()) {
    const bool moved = co_await rt::changed(stop);
    if (!moved) break;
  }
  run.log.push_back("live stopped");
}

TEST(LiveBackendTask, RunsItsStepsInOrderAndStopsTheLiveLoopLast) {
  TaskRun run;
  auto [requests_tx, requests] = rt::unbounded_channel<Request>();
  run.requests = std::move(requests_tx);
  LiveTaskPlan<Trigger> plan = plan_for(run);
  plan.start_live = [&run](rt::LatestReader<bool> stop, rt::UnboundedSender<Trigger> triggers) {
    run.log.push_back("live started");
    return rt::spawn(one_trigger(std::move(stop), std::move(triggers), run));
  };
  run_task(run_live_backend<LoggingBackend>(std::move(plan), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"live started", "load", "begin", "trigger:1", "request:end", "stop",
                                               "live stopped"}));
}

// Without a live loop the triggers end at once; the end of every request sender ends the task.
TEST(LiveBackendTask, WithoutALiveLoopEndsWithTheRequests) {
  TaskRun run;
  auto [requests_tx, requests] = rt::unbounded_channel<Request>();
  requests_tx.send(Request{"a"});
  { auto dropped = std::move(requests_tx); }
  run_task(run_live_backend<LoggingBackend>(plan_for(run), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"load", "begin", "request:a", "stop"}));
}

// A client that cannot be built is the backend's failure, and nothing else starts.
TEST(LiveBackendTask, AClientThatCannotBeBuiltEndsTheTaskAtOnce) {
  TaskRun run;
  auto [requests_tx, requests] = rt::unbounded_channel<Request>();
  LiveTaskPlan<Trigger> plan = plan_for(run, "bad\x01token");
  plan.start_live = [&run](rt::LatestReader<bool>, rt::UnboundedSender<Trigger>) {
    run.log.push_back("live started");
    return rt::JoinHandle<void>();
  };
  run_task(run_live_backend<LoggingBackend>(std::move(plan), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"failed:Invalid API token: failed to parse header value"}));
}

}  // namespace
}  // namespace kavro::services::live
