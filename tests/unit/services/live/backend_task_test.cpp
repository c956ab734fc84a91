// The task every backend runs: the order of its steps around a backend that logs what it
// is asked, with a live loop of the test's own, without one, with a client that cannot be
// built, and around a backend that connects by itself.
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

  LoggingBackend(client::HttpClient, const client::Connection& connection, TaskRun* run) : run(run) {
    run->log.push_back("built:" + connection.api_root);
  }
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

BackendPlan<Trigger> plan_for(TaskRun& run, std::string token = "token") {
  BackendPlan<Trigger> plan;
  plan.connection.api_root = "http://127.0.0.1:1/v1";
  plan.connection.token = std::move(token);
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
  BackendPlan<Trigger> plan = plan_for(run);
  plan.start_live = [&run](rt::LatestReader<bool> stop, rt::UnboundedSender<Trigger> triggers) {
    run.log.push_back("live started");
    return rt::spawn(one_trigger(std::move(stop), std::move(triggers), run));
  };
  run_task(run_backend<LoggingBackend>(std::move(plan), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"built:http://127.0.0.1:1/v1", "live started", "load", "begin",
                                               "trigger:1", "request:end", "stop", "live stopped"}));
}

// Without a live loop the triggers end at once; the end of every request sender ends the task.
TEST(LiveBackendTask, WithoutALiveLoopEndsWithTheRequests) {
  TaskRun run;
  auto [requests_tx, requests] = rt::unbounded_channel<Request>();
  requests_tx.send(Request{"a"});
  { auto dropped = std::move(requests_tx); }
  run_task(run_backend<LoggingBackend>(plan_for(run), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"built:http://127.0.0.1:1/v1", "load", "begin", "request:a", "stop"}));
}

// A client that cannot be built is the backend's failure, and nothing else starts.
TEST(LiveBackendTask, AClientThatCannotBeBuiltEndsTheTaskAtOnce) {
  TaskRun run;
  auto [requests_tx, requests] = rt::unbounded_channel<Request>();
  BackendPlan<Trigger> plan = plan_for(run, "bad\x01token");
  plan.start_live = [&run](rt::LatestReader<bool>, rt::UnboundedSender<Trigger>) {
    run.log.push_back("live started");
    return rt::JoinHandle<void>();
  };
  run_task(run_backend<LoggingBackend>(std::move(plan), requests, &run));
  EXPECT_EQ(run.log, (std::vector<std::string>{"failed:Invalid API token: failed to parse header value"}));
}

// Connects by itself, with no client built for it; its load decides whether it serves.
struct SelfConnectingBackend : FeedlessBackend {
  TaskRun* run;
  bool loads;

  SelfConnectingBackend(TaskRun* run, bool loads) : run(run), loads(loads) {}
  SelfConnectingBackend(const SelfConnectingBackend&) = delete;

  rt::Task<bool> load() {
    run->log.push_back("load");
    co_return loads;
  }
  rt::Task<bool> on_request(rt::Select<Request>&, Request request) {
    run->log.push_back("request:" + request.name);
    co_return true;
  }
  rt::Task<void> stop() {
    run->log.push_back("stop");
    co_return;
  }
};

// A token no client takes: a backend that connects by itself never meets it. A load that
// fails ends the task without a request served, and still stops the backend.
TEST(LiveBackendTask, ABackendThatConnectsItselfServesOnlyAfterItsLoad) {
  struct Case {
    bool loads;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {true, {"load", "request:a", "stop"}},
      {false, {"load", "stop"}},
  };
  for (const Case& c : cases) {
    TaskRun run;
    auto [requests_tx, requests] = rt::unbounded_channel<Request>();
    requests_tx.send(Request{"a"});
    { auto dropped = std::move(requests_tx); }
    BackendPlan<> plan;
    plan.connection.token = "bad\x01token";
    plan.client_failed = [&run](std::string error) { run.log.push_back("failed:" + error); };
    run_task(run_backend<SelfConnectingBackend>(std::move(plan), requests, &run, c.loads));
    EXPECT_EQ(run.log, c.log) << "loads: " << c.loads;
  }
}

}  // namespace
}  // namespace kavro::services::live
