/*
 * Checks how proxies are chosen from the environment. Variables are read in upper-case and
 * lower-case pairs, their values are parsed into proxy URLs, and a target URL is then matched
 * against the resulting list and its no-proxy rules. The environment is shared by the whole
 * process, so each test has to start and end without these variables.
 */
#include "cli/client/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kavro::cli::client;

namespace {

// Clearing before a test keeps the machine's own proxy settings out, and clearing afterwards keeps
// a test's values from leaking into the next one.
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }
  static std::optional<std::string> pick(const std::vector<EnvProxy>& proxies, const char* target) {
    auto url = parse_url(target);
    EXPECT_TRUE(url);
    return proxy_for(proxies, *url);
  }
};

}  // namespace

TEST_F(ProxyEnv, UpperCaseFirstBlankSkipped) {
  setenv("HTTPS_PROXY", "   ", 1);
  setenv("https_proxy", "http://lower:3128", 1);
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), "http://lower:3128");
  setenv("HTTPS_PROXY", " http://upper:1 ", 1);
  // Blankness is judged on the trimmed text, but the value comes back with its spaces.
  EXPECT_EQ(read_proxy_variable("HTTPS_PROXY", "https_proxy"), " http://upper:1 ");
  // This byte is not valid UTF-8, and such a value counts as unset, so the lower-case variable is
  // used.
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
  const Case cases[] = {
      {"proxy.local:3128", "http://proxy.local:3128/"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128/"},
      {"http://user:pw@proxy:8080", "http://user:pw@proxy:8080/"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"HTTPS://Proxy:443", "https://proxy/"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_url(c.value).value(), c.url) << c.value;
  // These fail for lack of a host, for an unsupported scheme, for a port above 65535 and for a
  // space in the host.
  for (const char* bad : {"http://", "http://:80", "ftp://proxy:21", "proxy:99999", "a b:1"}) {
    EXPECT_EQ(parse_proxy_url(bad).error(), "builder error") << bad;
  }
}

TEST_F(ProxyEnv, FirstInvalidValueIsReported) {
  setenv("http_proxy", "http://", 1);
  setenv("HTTPS_PROXY", "http://:1", 1);
  // HTTP is examined before HTTPS, and the message uses the upper-case name even when the
  // lower-case variable was set.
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
  ASSERT_EQ(proxies->size(), 2u);
  EXPECT_EQ(pick(*proxies, "http://svc/v1/"), "http://plain:1/");
  // No proxy is set for https alone, so the general one applies.
  EXPECT_EQ(pick(*proxies, "https://svc/v1/"), "http://every:2/");
  setenv("https_proxy", "secure:3", 1);
  // The list is a snapshot, so a changed variable takes effect only after another call.
  proxies = env_proxies();
  EXPECT_EQ(pick(*proxies, "https://svc/v1/"), "http://secure:3/");
}

TEST_F(ProxyEnv, EmptyNoProxyWinsOverLowerCase) {
  setenv("HTTP_PROXY", "http://p:1", 1);
  // An empty NO_PROXY counts as set and hides the lower-case list, unlike a blank proxy variable,
  // which is passed over.
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "svc", 1);
  auto proxies = env_proxies();
  ASSERT_TRUE(proxies);
  EXPECT_EQ(proxies->front().no_proxy, "");
  EXPECT_EQ(pick(*proxies, "http://svc/"), "http://p:1/");
  unsetenv("NO_PROXY");
  proxies = env_proxies();
  EXPECT_EQ(pick(*proxies, "http://svc/"), std::nullopt);
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* list;
    const char* host;
    bool excluded;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {" other , Example.COM ", "example.com", true},
      {"*", "anything", true},
      {"*", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"::1", "[::1]", true},
      {"fe80::/10", "fe80::1", true},
      {"localhost", "127.0.0.1", false},
      {"", "example.com", false},
      {",,", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.excluded) << c.list << " / " << c.host;
}
