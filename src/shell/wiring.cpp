#include "shell/wiring.hpp"

namespace kavro::shell {

apps::view_contract::ConnectionSettings connection_for_profile(std::string api_root, std::string token,
                                                               cli::config::CaBundleSetting tls) {
  apps::view_contract::ConnectionSettings connection;
  connection.api_root = std::move(api_root);
  connection.token = std::move(token);
  connection.ca_bundle = std::move(tls);
  return connection;
}

void wire_services(Shell& shell) {
  // The session check and remote shells are wired here once the service
  // client and the compute sessions offer them; until then the shell runs
  // with the flags it has and answers remote-shell requests with a notice.
  (void)shell;
}

}  // namespace kavro::shell
