#pragma once
// The service double's assistant endpoint and an engine running on a thread of its own,
// driven from the test as its view would drive it: commands in, events out, every wait
// bounded and ended by the event it waits for.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/assistant/engine.hpp"
#include "engine_fixture.hpp"
#include "support/live_services.hpp"

namespace kavro::apps::assistant::testing {

class AssistantDouble {
 public:
  void options(const nlohmann::json& options) {
    nlohmann::json state = {{"options", options}, {"conversations", nlohmann::json::object()},
                            {"sessions", nlohmann::json::array()}, {"nextCid", 1}};
    test::loopback_http(service.port, "PUT", "/__double/state/sulvane", state.dump());
  }
  nlohmann::json state() {
    const std::string answer = test::loopback_http(service.port, "GET", "/__double/state");
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["sulvane"];
  }
  nlohmann::json sessions() { return state()["sessions"]; }

  test::ServiceDouble service;
};

// The view's side of a running engine.
class RunningEngine {
 public:
  using Clock = std::chrono::steady_clock;

  // `prepare` adjusts the record before its thread starts.
  RunningEngine(const test::ServiceDouble& service, const std::function<void(AssistantEngine&)>& prepare = {}) {
    auto [sender, receivers] = event_channels();
    auto [tx, rx] = platform::runtime::unbounded_channel<AssistantCommand>();
    receivers_ = std::move(receivers);
    commands_ = std::move(tx);
    auto engine = std::make_unique<AssistantEngine>(std::move(sender), std::move(rx));
    engine->api_root = service.url;
    engine->access_token = service.token;
    engine->user_name = "demo";  // the user of the double's token
    engine->timings.backoff_unit = std::chrono::milliseconds(20);
    if (prepare) prepare(*engine);
    thread_ = std::thread(run_engine_thread, std::move(engine));
  }
  ~RunningEngine() {
    commands_ = {};  // the view goes: the engine ends
    if (thread_.joinable()) thread_.join();
  }

  // False once the engine has ended and refuses commands.
  bool send(AssistantCommand command) { return commands_.send(std::move(command)); }
  // Waits for an engine that ends by itself.
  void join() {
    if (thread_.joinable()) thread_.join();
    gather();
  }
  // Ends the engine by dropping the command sender and waits for its thread.
  void stop() {
    commands_ = {};
    if (thread_.joinable()) thread_.join();
    gather();
  }

  // Waits (20 s at most) until some event described as `text` (see EngineFixture)
  // has arrived since the last wait that found one; true when it came.
  bool wait_for(const std::string& text) {
    return wait_until([&](const std::string& line) { return line == text; });
  }
  bool wait_for_prefix(const std::string& prefix) {
    return wait_until([&](const std::string& line) { return line.starts_with(prefix); });
  }
  bool wait_until(const std::function<bool(const std::string&)>& matches) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      gather();
      for (; cursor_ < seen_.size(); ++cursor_) {
        if (matches(seen_[cursor_])) {
          ++cursor_;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      receivers_.ui_wake.blocking_wait_for(left);
    }
  }

  // Whether such an event has arrived at all, in whichever order the two channels gave.
  bool has(const std::string& text) {
    gather();
    return std::find(seen_.begin(), seen_.end(), text) != seen_.end();
  }
  std::size_t count(const std::string& text) {
    gather();
    return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), text));
  }
  // Waits (20 s at most) until `text` has arrived `n` times in all.
  bool wait_count(const std::string& text, std::size_t n) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (count(text) >= n) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      receivers_.ui_wake.blocking_wait_for(left);
    }
  }

  const std::vector<std::string>& seen() {
    gather();
    return seen_;
  }
  std::vector<AssistantEvent>& events() {
    gather();
    return events_;
  }
  std::string dump() {
    std::string out;
    for (const auto& line : seen()) out += line + "\n";
    return out;
  }

 private:
  void gather() {
    // Content and state events have no order between them; each keeps its own.
    while (auto e = receivers_.state.try_receive()) add(std::move(*e));
    while (auto e = receivers_.content.try_receive()) add(std::move(*e));
  }
  void add(AssistantEvent e) {
    seen_.push_back(EngineFixture::describe(e));
    events_.push_back(std::move(e));
  }

  AssistantEventReceivers receivers_;
  platform::runtime::UnboundedSender<AssistantCommand> commands_;
  std::thread thread_;
  std::vector<std::string> seen_;
  std::vector<AssistantEvent> events_;
  std::size_t cursor_ = 0;
};

}  // namespace kavro::apps::assistant::testing
