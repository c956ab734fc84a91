/*
 * Compares two connection settings by API root, token, CA bundle path and the SSL-warning flag.
 */
#include "view_contract/connection.hpp"

namespace kavro::view_contract {

bool same_connection(const ConnectionSettings& a, const ConnectionSettings& b) {
  return a.api_root == b.api_root && a.token == b.token && a.ca_bundle.path == b.ca_bundle.path &&
         a.ca_bundle.ignore_ssl_warn == b.ca_bundle.ignore_ssl_warn;
}

}  // namespace kavro::view_contract
