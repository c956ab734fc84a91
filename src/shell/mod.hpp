#pragma once
// The full-screen shell's state and its window list: the ordered windows with
// one focused, focus moves, closing, opening windows from launch requests, and
// applying a changed session. Everything here runs on the shell's thread.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view_contract/all.hpp"
#include "cli/router.hpp"
#include "platform/runtime/task.hpp"
#include "platform/tui/terminal.hpp"
#include "common/responsiveness.hpp"
#include "view_contract/bindings.hpp"
#include "shell/command.hpp"
#include "shell/help.hpp"
#include "shell/launcher.hpp"
#include "shell/rename.hpp"
#include "shell/services.hpp"
#include "shell/views.hpp"

namespace kavro::shell {

using view_contract::AppView;
using view_contract::LaunchRequest;
using view_contract::ViewKind;
using view_contract::kViewKindCount;
using view_contract::launch_request_for;
using view_contract::SessionUpdate;
using view_contract::WindowId;
using common::responsiveness::Instant;

inline constexpr std::string_view kShellTitle = "⠅⠅ kavro v1.0.1";
// The log target of the shell's own messages.
inline constexpr std::string_view kShellLogTarget = "kavro_tui::shell";

struct Window {
  std::string title;
  std::unique_ptr<AppView> view;
  WindowId id = 0;
};

struct Shell {
  std::string title{kShellTitle};
  std::string status = "Ready";
  launcher::Launcher launcher;
  std::deque<Instant> frame_times;
  std::string long_clock;   // "%H:%M:%S" of the last frame
  std::string short_clock;  // "%H:%M"
  services::client::Connection connection;
  std::string username;
  std::optional<std::filesystem::path> config_path;
  std::optional<std::string> error_line;
  WindowId focused = 0;
  std::vector<Window> windows;
  view_contract::bindings::BindingTable bindings;
  command::CommandLine command;
  rename::RenamePrompt rename;
  HelpOverlay help;
  std::optional<LaunchRequest> pending_launch;
  std::optional<Instant> last_ctrl_c;
  WindowId next_window_id = 1;
  std::optional<SessionTask> session_task;
  std::uint32_t frame_count = 0;
  // Kept for the explorers launched later.
  std::optional<std::string> profile_name;
  cli::router::StartupArgs startup;

  // Wiring.
  ViewFactories factories;
  view_contract::HostedViewFactory hosted;
  ExplorerHelpSource explorer_help;
  SessionCheckStarter session_check;
  RemoteShellStarter remote_shell;
  TerminalHost host;
  std::optional<platform::tui::Terminal> terminal;
};

// The shell of a start-up: connection and user, the bindings, the explorer
// settings; the launcher shares the connection's flag set.
Shell make_shell(services::client::Connection connection, std::string username,
                 view_contract::bindings::BindingTable bindings);

// The kind's window title ("jobs", "explore", "orgs"); "" outside the enum.
std::string_view window_title(ViewKind kind);
// The launcher's name of a kind ("Jobs"), for notices; "" outside the enum.
std::string_view kind_display_name(ViewKind kind);

AppView* focused_view(Shell& shell);
const AppView* focused_view(const Shell& shell);
// Position of the focused window, if any.
std::optional<std::size_t> focused_index(const Shell& shell);

void focus_next(Shell& shell);
void focus_prev(Shell& shell);
void focus_window(Shell& shell, WindowId id);
// True when no window is left (the shell then ends).
bool close_focused(Shell& shell);
// `source`: the window that produced the update, 0 for the shell's own check.
void apply_session(Shell& shell, WindowId source, SessionUpdate update);

// Opens a window for the request: refused silently when the account may not
// use the kind; a kind whose view this program does not have yet leaves a
// notice on the error line and opens nothing.
void launch(Shell& shell, LaunchRequest request);

}  // namespace kavro::shell
