#pragma once
// The real services behind the shell: the session's connection for a
// profile, the start-up session check and remote shells.
#include <string>

#include "apps/view_contract.hpp"
#include "cli/config/profile.hpp"
#include "shell/mod.hpp"

namespace kavro::shell {

// The connection of a resolved profile with an empty flag set.
apps::view_contract::ConnectionSettings connection_for_profile(std::string api_root, std::string token,
                                                               cli::config::CaBundleSetting tls);

// Fills in the session check and the remote-shell runner that this build has.
void wire_services(Shell& shell);

}  // namespace kavro::shell
