/*
 * Compares connections without their feature flags and live manager, so two built separately from
 * the same settings are equal.
 */
#include "services/client/connection.hpp"

namespace kavro::services::client {

bool same_connection(const Connection& a, const Connection& b) {
  return a.api_root == b.api_root && a.token == b.token && a.ca_bundle.path == b.ca_bundle.path &&
         a.ca_bundle.ignore_ssl_warn == b.ca_bundle.ignore_ssl_warn;
}

}  // namespace kavro::services::client
