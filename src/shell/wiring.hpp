#pragma once
// The real services behind the shell: the session's connection for a
// profile, the start-up session check and remote shells.
#include <string>

#include "platform/runtime/async.hpp"
#include "services/config/profile.hpp"
#include "shell/mod.hpp"
#include "view_contract/all.hpp"

namespace kavro::shell {

// The connection of a resolved profile, handed whole to every view and backend
// (an empty flag set, an idle live-events manager).
services::client::Connection connection_for_profile(std::string api_root, std::string token,
                                                               services::config::CaBundleSetting tls);

// The session check itself: a client of the connection (connect within 10 s,
// requests within 5 s), the session query, the whole of it within 5 s. The
// failure is a text for the user.
platform::runtime::Task<SessionResult> check_session(services::client::Connection connection);

// Starts check_session as a task on the current runtime; `done` is signalled
// once its result can be taken, also when the task died without one.
SessionTask start_session_check(services::client::Connection connection, platform::runtime::WakeHandle done);

// The explorer's built-in bindings for the help overlay, by context ("Browse",
// "Input", "Log", "View", then its global ones), keys as key specs and actions
// by their names; nothing when the built-in configuration cannot be read.
ExplorerHelpSource explorer_help_source();

// Fills in the session check, the explorer's help and the remote-shell runner
// that this build has.
void wire_services(Shell& shell);

}  // namespace kavro::shell
