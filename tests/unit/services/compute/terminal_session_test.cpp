#include "services/compute/terminal_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/client/compute_endpoint.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::services::compute {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

TEST(OutputWindow, ReleaseNeverGoesBelowZeroAndSignalsCredit) {
  OutputWindow window;
  window.charge(OutputWindow::kSize);
  EXPECT_TRUE(window.full());
  (void)window.credit().try_take();
  window.release(100);
  EXPECT_FALSE(window.full());
  EXPECT_TRUE(window.credit().try_take());
  window.release(1'000'000);
  EXPECT_EQ(window.outstanding(), 0u);
  window.close();
  EXPECT_TRUE(window.closed());
  EXPECT_TRUE(window.credit().try_take());
}

// A session on the double's terminal shell: the test holds the view's ends.
struct Session {
  rt::UnboundedSender<TerminalInput> input;
  rt::UnboundedReceiver<TerminalEvent> events;
  WindowRef window = std::make_shared<OutputWindow>();
  rt::WakeHandle wake;
  rt::JoinHandle<void> task;
};

Session open_session(const test::ServiceDouble& service, std::string target = "/v1/users/lab/code/computers/node1",
                     std::string computer = "node1") {
  Session s;
  auto [input_tx, input_rx] = rt::unbounded_channel<TerminalInput>();
  auto [event_tx, event_rx] = rt::unbounded_channel<TerminalEvent>();
  s.input = std::move(input_tx);
  s.events = std::move(event_rx);
  auto endpoint = client::websocket_base_url(service.url, service.token, {}, false);
  TerminalSessionStart start{*endpoint, std::move(target), 5s, 10, 40, std::move(computer)};
  s.task = rt::spawn(run_terminal_session(std::move(start), std::move(event_tx), s.wake, s.window, std::move(input_rx)));
  return s;
}

nlohmann::json double_state(const test::ServiceDouble& service) {
  const std::string answer = test::loopback_http(service.port, "GET", "/__double/state");
  return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
}

// The double's compute endpoint answers for lab/node1 from now on.
void know_node1(const test::ServiceDouble& service) {
  nlohmann::json computers = double_state(service)["computers"];
  computers["computers"].push_back({{"owner", "lab"}, {"name", "node1"}});
  test::loopback_http(service.port, "PUT", "/__double/state/computers", computers.dump());
}

rt::Task<TerminalEvent> next_event(Session& s) {
  for (;;) {
    if (auto got = s.events.try_receive()) co_return std::move(*got);
    co_await rt::notified(s.wake);
  }
}

// One double for the file; each test starts from its fixtures.
class TerminalSession : public kavro::testing::DoubleSuite {};

TEST_F(TerminalSession, AnUnknownComputerEndsWithTheServicesWords) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    Session s = open_session(service);
    TerminalEvent event = co_await next_event(s);
    const auto* failed = std::get_if<TerminalEvent::Failed>(&event.value);
    CO_ASSERT((failed) != (nullptr));
    EXPECT_FALSE(failed->text.empty());
    (void)co_await rt::join(s.task);
  }());
}

TEST_F(TerminalSession, AStoppedComputersHintNamesIt) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    // Listed, stopped and not started: the service answers at once that it is offline.
    Session s = open_session(service, "/v1/users/ann/code/computers/scratch", "scratch");
    TerminalEvent event = co_await next_event(s);
    const auto* failed = std::get_if<TerminalEvent::Failed>(&event.value);
    CO_ASSERT((failed) != (nullptr));
    EXPECT_TRUE(failed->text.ends_with("\nStart it with: kavro -c scratch -w status online")) << failed->text;
    EXPECT_EQ(failed->text.find("<name>"), std::string::npos) << failed->text;
    (void)co_await rt::join(s.task);
  }());
}

TEST_F(TerminalSession, AClosedPaneFreesATaskParkedOnAFullWindow) {
  test::ServiceDouble& service = *double_;
  know_node1(service);
  testing::run_task([&]() -> rt::Task<void> {
    Session s = open_session(service);
    TerminalEvent event = co_await next_event(s);
    CO_ASSERT(std::holds_alternative<TerminalEvent::Connected>(event.value));
    // Output the view never takes: the window fills and the task waits for credit.
    s.input.send(TerminalInput{TerminalInput::Data{"flood 2000000\r"}});
    while (!s.window->full()) co_await rt::notified(s.wake);
    EXPECT_LT(s.window->outstanding(), OutputWindow::kSize + 65'536);
    // The pane closes: its window is closed and its input channel goes away.
    s.window->close();
    s.input = {};
    const bool ended = co_await rt::timeout(10s, [&]() -> rt::Task<void> { (void)co_await rt::join(s.task); }());
    EXPECT_TRUE(ended) << "the task ends instead of waiting for credit";
    // The close travels behind the flood on the session's socket, while this question
    // reaches the double on a socket of its own: ask until the close is read (only the
    // task's close message sets it), within a bound.
    nlohmann::json sessions;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      sessions = double_state(service)["computers"]["sessions"];
      if (sessions.size() != 1u || sessions[0]["closedByClient"].get<bool>()) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      co_await rt::sleep(20ms);
    }
    CO_ASSERT((sessions.size()) == (1u));
    EXPECT_TRUE(sessions[0]["closedByClient"].get<bool>()) << "the service was told";
  }());
}

TEST_F(TerminalSession, TypedBytesResizesAndTheExit) {
  test::ServiceDouble& service = *double_;
  know_node1(service);
  testing::run_task([&]() -> rt::Task<void> {
    Session s = open_session(service);
    // Typed before the channel is open: queued and sent after "ready".
    s.input.send(TerminalInput{TerminalInput::Resize{0, 2000}});
    s.input.send(TerminalInput{TerminalInput::Data{"size\r"}});
    std::string screen;
    for (;;) {
      TerminalEvent event = co_await next_event(s);
      if (auto* output = std::get_if<TerminalEvent::Output>(&event.value)) {
        s.window->release(output->bytes.size());
        screen += output->bytes;
        if (screen.find("1x1000\r\n") != std::string::npos) break;
      }
      CO_ASSERT(!(std::holds_alternative<TerminalEvent::Failed>(event.value)));
    }
    s.input.send(TerminalInput{TerminalInput::Data{"exit 4\r"}});
    for (;;) {
      TerminalEvent event = co_await next_event(s);
      if (auto* output = std::get_if<TerminalEvent::Output>(&event.value)) s.window->release(output->bytes.size());
      if (auto* exited = std::get_if<TerminalEvent::Exited>(&event.value)) {
        EXPECT_EQ(exited->outcome.code, 4);
        break;
      }
      CO_ASSERT(!(std::holds_alternative<TerminalEvent::Failed>(event.value)));
    }
    (void)co_await rt::join(s.task);
    EXPECT_EQ(s.window->outstanding(), 0u);
  }());
}

}  // namespace
}  // namespace kavro::services::compute
