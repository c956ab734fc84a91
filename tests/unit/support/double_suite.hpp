#pragma once
// A test suite that shares one service double across its tests: each test starts from a
// clean log, no injected answers and the fixture state, its requests going straight to the
// double whatever proxies the shell names (they are put back after the test).
//
// A suite that prepares more for each test overrides SetUp and calls DoubleSuite::SetUp()
// first.
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/client/backend.hpp"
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
    for (const char* name : kProxyVariables) proxies_.set(name, std::nullopt);
    double_->reset();
  }
  static services::client::HttpClient client() {
    auto built = services::client::build_api_client(double_->token, 30, {});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
  static std::string root() { return double_->url; }

  // The double's whole state, and one key of it replaced until the next reset.
  static nlohmann::json state() {
    const std::string answer = kavro::test::loopback_http(double_->port, "GET", "/__double/state");
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  }
  static void put_state(const std::string& key, const nlohmann::json& value) {
    kavro::test::loopback_http(double_->port, "PUT", "/__double/state/" + key, value.dump());
  }

  static inline kavro::test::ServiceDouble* double_ = nullptr;

 private:
  ScopedEnv proxies_;
};

}  // namespace kavro::testing
