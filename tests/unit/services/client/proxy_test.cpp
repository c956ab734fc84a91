/*
 * Checks how proxy settings are taken from the environment, without opening a connection. Values
 * set with setenv are read by read_proxy_variable, checked and normalised by parse_proxy_url and
 * gathered by env_proxies; proxy_for then picks one for a target address. The environment belongs
 * to the whole process, so the fixture hides the proxy variables before each test and puts them
 * back afterwards.
 */
#include "services/client/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.hpp"

using namespace kavro::services::client;

namespace {

class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kavro::testing::kProxyVariables) env_.set(name, std::nullopt);
  }
  // Drops the test's own values first; env_ is destroyed later and restores the saved ones.
  void TearDown() override { clear(); }
  static void clear() { kavro::testing::clear_proxy_environment(); }
  // Puts back the proxy variables the test set.
  kavro::testing::ScopedEnv env_;
  static std::optional<std::string> pick(const kavro::platform::http::Proxies& proxies, const char* target) {
    return kavro::platform::http::proxy_for(proxies, target);
  }
};

}  // namespace

TEST_F(ProxyEnv, UpperCaseFirstBlankSkipped) {
  // A value of blanks alone counts as not set, so the lower-case name gets its turn.
  setenv("HTTPS_PROXY", "   ", 1);
  setenv("https_proxy", "http://lower:3128", 1);
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), "http://lower:3128");
  setenv("HTTPS_PROXY", " http://upper:1 ", 1);
  // A usable value comes back as it stands, with its surrounding spaces.
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), " http://upper:1 ");
  // This byte is not valid UTF-8, and such a value is passed over like a blank one.
  setenv("HTTPS_PROXY", "\xff", 1);
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), "http://lower:3128");
  unsetenv("https_proxy");
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), std::nullopt);
}

TEST_F(ProxyEnv, ValuesWithoutSchemeAreHttpProxies) {
  struct Case {
    const char* value;
    const char* url;
  };
  // Results are normalised URLs: scheme and host in lower case, the scheme's default port dropped
  // and a slash added. The socks5h address gets no slash.
  const Case cases[] = {
      {"proxy.local:3128", "http://proxy.local:3128/"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128/"},
      {"http://user:pw@proxy:8080", "http://user:pw@proxy:8080/"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"HTTPS://Proxy:443", "https://proxy/"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_url(c.value).value(), c.url) << c.value;
  // Missing hosts, an unsupported scheme, a port above 65535 and a space in the host all give the
  // same error.
  for (const char* bad : {"http://", "http://:80", "ftp://proxy:21", "proxy:99999", "a b:1"}) {
    EXPECT_EQ(parse_proxy_url(bad).error(), "builder error") << bad;
  }
}

TEST_F(ProxyEnv, FirstInvalidValueIsReported) {
  setenv("http_proxy", "http://", 1);
  setenv("HTTPS_PROXY", "http://:1", 1);
  // The message uses the upper-case name even though the lower-case variable was the one set.
  EXPECT_EQ(env_proxies().error(), "Invalid HTTP_PROXY: builder error");
  unsetenv("http_proxy");
  EXPECT_EQ(env_proxies().error(), "Invalid HTTPS_PROXY: builder error");
  unsetenv("HTTPS_PROXY");
  setenv("all_proxy", "ftp://x", 1);
  EXPECT_EQ(env_proxies().error(), "Invalid ALL_PROXY: builder error");
}

TEST_F(ProxyEnv, SchemeSpecificProxiesBeforeAll) {
  setenv("HTTP_PROXY", "http://plain:1", 1);
  setenv("ALL_PROXY", "http://every:2", 1);
  auto proxies = env_proxies();
  ASSERT_TRUE(proxies);
  EXPECT_EQ(proxies->http, "http://plain:1/");
  EXPECT_EQ(proxies->https, std::nullopt);
  EXPECT_EQ(proxies->all, "http://every:2/");
  EXPECT_EQ(pick(*proxies, "http://svc/v1/"), "http://plain:1/");
  EXPECT_EQ(pick(*proxies, "https://svc/v1/"), "http://every:2/");
  // This takes https targets away from ALL_PROXY, and the value also gains its http scheme on the
  // way.
  setenv("https_proxy", "secure:3", 1);
  proxies = env_proxies();
  EXPECT_EQ(pick(*proxies, "https://svc/v1/"), "http://secure:3/");
}

TEST_F(ProxyEnv, EmptyNoProxyWinsOverLowerCase) {
  setenv("HTTP_PROXY", "http://p:1", 1);
  // Unlike the proxy variables, where a blank value falls through to the lower-case name, an empty
  // NO_PROXY counts as set.
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "svc", 1);
  auto proxies = env_proxies();
  ASSERT_TRUE(proxies);
  EXPECT_EQ(proxies->no_proxy, "");
  unsetenv("NO_PROXY");
  EXPECT_EQ(env_proxies()->no_proxy, "svc");
  unsetenv("no_proxy");
  EXPECT_EQ(env_proxies()->no_proxy, std::nullopt);
}

