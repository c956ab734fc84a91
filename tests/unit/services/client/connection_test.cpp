/*
 * Decides whether two connections count as the same: a differing token, CA path or warning setting
 * separates them, while the bundle's source and the feature flags do not.
 */
#include "services/client/connection.hpp"

#include <gtest/gtest.h>

namespace kavro::services::client {
namespace {

TEST(Connection, SameIgnoresTheBundleSourceAndFlags) {
  Connection a;
  a.api_root = "r";
  a.token = "t";
  a.ca_bundle.path = "/x/ca.pem";
  a.ca_bundle.source = config::CaBundleSource::CommandLine;
  Connection b = a;
  b.ca_bundle.source = config::CaBundleSource::Environment;
  // Copied flags share one set, so b needs its own before replace; otherwise a would change with
  // it.
  b.feature_flags = features::FeatureFlags();
  b.feature_flags.replace({"f_jobs"});
  EXPECT_TRUE(same_connection(a, b));
  b.ca_bundle.ignore_ssl_warn = true;
  EXPECT_FALSE(same_connection(a, b));
  b = a;
  b.ca_bundle.path.reset();
  EXPECT_FALSE(same_connection(a, b));
  b = a;
  b.token = "u";
  EXPECT_FALSE(same_connection(a, b));
}

}  // namespace
}  // namespace kavro::services::client
