#pragma once
// The interactive shell on a computer, run on the real terminal while the full-screen
// shell has handed it over: the same terminal session as a pane's, with the keyboard in
// raw mode as its input, standard output as its screen and the terminal's size
// followed.
#include <string>

#include "platform/runtime/async.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::shell {

// `computer_path` is "{owner}/{computer}"; a command is not run here (the interactive
// shell only), so a non-empty one is refused.
platform::runtime::JoinHandle<view_contract::RemoteShellOutcome> start_remote_shell(
    const services::client::Connection& connection, std::string computer_path, std::string command);

}  // namespace kavro::shell
