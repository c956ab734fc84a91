#pragma once
// The full-screen application's start-up: debug log, configuration, profile,
// terminal, key bindings, the session's connection and the first window, then
// the shell in full-screen mode and the way back to the normal screen.
#include <expected>
#include <optional>
#include <string>

#include "cli/router.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/io_error.hpp"
#include "view_contract/launch_request.hpp"

namespace kavro::tui {

// Runs on the main thread of a multi-threaded runtime (tasks it spawns go to
// the workers). The error is the text to show the user.
platform::runtime::Task<std::expected<void, std::string>> run_tui_entry(std::optional<view_contract::LaunchRequest> launch,
                                                                        cli::router::StartupArgs startup);

// Raw mode, alternate screen, focus reporting, bracketed paste (and the best
// keyboard protocol the terminal offers).
std::expected<void, platform::tui::IoError> enter_terminal();
// Undoes enter_terminal and shows the cursor.
std::expected<void, platform::tui::IoError> leave_terminal();

// Whether the first window is the explorer: no configuration file existed, or
// the profile lacks an API root or a non-blank token, or an API path was given.
bool explorer_first(bool config_existed, bool needs_sign_in, bool path_given);

}  // namespace kavro::tui
