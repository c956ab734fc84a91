/*
 * Runs typed text through parse_url and checks the outcome three ways: the normalised string from
 * to_string, the exact error text, and the separate fields of the result. The tables treat web
 * schemes and other schemes differently, so a change to either group shows up here.
 */
#include "services/client/url.hpp"

#include <gtest/gtest.h>

using kavro::services::client::parse_url;
using kavro::services::client::to_string;

TEST(Url, NormalisesWhatUsersType) {
  struct Case {
    const char* input;
    const char* output;
  };
  // A port is dropped when it is the default of its scheme, such as 80 for ws, while 3128 on http
  // stays. An empty path becomes "/" for http, but socks5 gets none.
  const Case cases[] = {
      {"http://Example.COM:80/v1", "http://example.com/v1"},
      {"https://api.example.com", "https://api.example.com/"},
      {"  https://h:8443/v1/ ", "https://h:8443/v1/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a b?q=1 2#f g", "http://h/a%20b?q=1%202#f%20g"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"HTTP://127.1:8080/x", "http://127.0.0.1:8080/x"},
      {"http://[::1]:3128", "http://[::1]:3128/"},
      {"ws://h:80/ws", "ws://h/ws"},
      {"wss://h:443", "wss://h/"},
      {"socks5://proxy:1080", "socks5://proxy:1080"},
      {"localhost:3128", "localhost:3128"},
      {"mailto:x@y", "mailto:x@y"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // The message is built only on failure, which is when error() may be read.
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(to_string(*url), c.output) << c.input;
  }
}

TEST(Url, RefusesWhatDoesNotParse) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"/v1/", "relative URL without a base"},
      {"127.0.0.1:3128", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://:8080/", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8x/", "invalid port number"},
      {"http://300.1.1.1/", "invalid IPv4 address"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(Url, KeepsParts) {
  auto url = parse_url("https://u:p@H.example:8443/v1/x?a=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "h.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/v1/x");
  EXPECT_EQ(url->query, "a=1");
  EXPECT_EQ(url->fragment, "frag");
  // The text before the colon is taken as the scheme, so no host is set.
  auto cannot = parse_url("localhost:3128");
  ASSERT_TRUE(cannot);
  EXPECT_TRUE(cannot->cannot_be_a_base);
  EXPECT_EQ(cannot->scheme, "localhost");
  EXPECT_FALSE(cannot->host.has_value());
  auto v6 = parse_url("http://[::1]:1/");
  ASSERT_TRUE(v6);
  // bare_host drops the brackets that to_string keeps.
  EXPECT_EQ(kavro::services::client::bare_host(*v6), "::1");
}
