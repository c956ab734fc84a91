#pragma once
// A terminal pane's session: one task per pane that opens a PTY channel on a computer
// and then moves bytes both ways until the remote shell ends or the pane closes. The
// pane and the task share only two channels and the output window below.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "services/client/compute_endpoint.hpp"
#include "services/compute/messages.hpp"

namespace kavro::services::compute {

// View to task.
struct TerminalInput {
  struct Data {
    std::string bytes;
  };
  struct Resize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };
  struct Close {};
  std::variant<Data, Resize, Close> value;
};

// Task to view.
struct TerminalEvent {
  struct Waiting {};
  struct Connected {};
  struct Output {
    std::string bytes;  // already counted in the session's window
  };
  struct Exited {
    SessionOutcome outcome;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Waiting, Connected, Output, Exited, Failed> value;
};

// How much output the task may have sent that the view has not taken yet. The task
// stops reading the socket while the window is full, so a flood of output slows the
// service down instead of filling memory. Closing the window (the pane went away) frees
// a task parked on it for good: it ends its session instead of waiting for credit that
// will never come.
class OutputWindow {
 public:
  static constexpr std::uint64_t kSize = 262'144;

  // Returns credit for bytes the view took; never below zero.
  void release(std::uint64_t bytes);
  void close();

  bool closed() const { return closed_.load(); }
  std::uint64_t outstanding() const { return outstanding_.load(); }
  // Counts bytes about to be sent to the view.
  void charge(std::uint64_t bytes) { outstanding_.fetch_add(bytes); }
  bool full() const { return outstanding_.load() >= kSize; }
  // Signalled on every release and on close.
  const platform::runtime::WakeHandle& credit() const { return credit_; }

 private:
  std::atomic<std::uint64_t> outstanding_{0};
  std::atomic<bool> closed_{false};
  platform::runtime::WakeHandle credit_;
};

using WindowRef = std::shared_ptr<OutputWindow>;

struct TerminalSessionStart {
  client::ComputeEndpoint endpoint;
  std::string target;  // "/v1/users/{owner}/code/computers/{name}"
  std::chrono::nanoseconds connect_limit = std::chrono::seconds(30);
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::string computer;  // its name, filled into the hints of a failure
};

// Reports only through `events` (its last event is Exited or Failed) and `wake`.
platform::runtime::Task<void> run_terminal_session(TerminalSessionStart start,
                                                   platform::runtime::UnboundedSender<TerminalEvent> events,
                                                   platform::runtime::WakeHandle wake, WindowRef window,
                                                   platform::runtime::UnboundedReceiver<TerminalInput> input);

}  // namespace kavro::services::compute
