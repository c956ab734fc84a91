#pragma once
// What the shell needs from the rest of the program, as small replaceable
// functions: the session check, remote shells, the terminal, and the
// explorer's key help. The full-screen start-up wires the real ones; tests
// wire fakes.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/tui/event_stream.hpp"
#include "platform/tui/io_error.hpp"
#include "services/features.hpp"
#include "view_contract/all.hpp"
#include "view_contract/key_help.hpp"

namespace kavro::shell {

// The signed-in user and the account's flags, from the session check.
struct SessionInfo {
  std::string username;
  services::features::FlagSet feature_flags;
};
using SessionResult = std::expected<SessionInfo, std::string>;

// A running session check: its result arrives on `result` (a receiver that
// turns ready with `dropped` when the check died without one).
struct SessionTask {
  platform::runtime::OneshotReceiver<SessionResult> result;
  platform::runtime::AbortHandle abort;
};

// Starts the start-up session check in the background with its own copy of
// the connection; `done` is signalled once the result has been sent.
using SessionCheckStarter =
    std::function<SessionTask(services::client::Connection connection, platform::runtime::WakeHandle done)>;

// Runs a remote shell on the real terminal: the computer path and the command,
// with the connection settings.
using RemoteShellStarter = std::function<platform::runtime::JoinHandle<view_contract::RemoteShellOutcome>(
    const services::client::Connection& connection, std::string computer_path, std::string command)>;

// The terminal as the shell uses it: its event stream (created, dropped and
// created again around external programs and job-control stops), the
// full-screen mode, and the stop of the process (returns once continued).
struct TerminalHost {
  std::function<std::expected<std::unique_ptr<platform::tui::EventStream>, platform::tui::IoError>(
      std::function<void()> wake)>
      start_events;
  std::function<std::expected<void, platform::tui::IoError>()> enter;
  std::function<std::expected<void, platform::tui::IoError>()> leave;
  std::function<void()> suspend;
};

// The explorer's own bindings for the help overlay, grouped by context
// (absent context: its global bindings); nothing when they cannot be read.
using view_contract::HelpBinding;
using view_contract::HelpGroup;
using ExplorerHelpSource = std::function<std::optional<std::vector<HelpGroup>>()>;

}  // namespace kavro::shell
