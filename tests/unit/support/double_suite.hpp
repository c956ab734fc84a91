#pragma once
// A test suite that shares one service double across its tests: each test starts from a
// clean log and no injected answers, its requests going straight to the double.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/client/backend.hpp"
#include "support/live_services.hpp"
#include "support/scoped_env.hpp"

namespace kavro::testing {

class DoubleSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { double_ = new kavro::test::ServiceDouble(); }
  static void TearDownTestSuite() {
    delete double_;
    double_ = nullptr;
  }
  void SetUp() override {
    clear_proxy_environment();
    double_->reset();
  }
  static cli::client::HttpClient client() {
    auto built = cli::client::build_api_client(double_->token, 30, {});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
  static std::string root() { return double_->url; }

  static inline kavro::test::ServiceDouble* double_ = nullptr;
};

}  // namespace kavro::testing
