/*
 * Derives the compute WebSocket address from the API root and passes token, CA bundle and the last
 * flag through unchanged, or returns a text saying what is missing.
 */
#include "services/client/compute_endpoint.hpp"

#include <gtest/gtest.h>

using namespace kavro::services::client;
using kavro::services::config::CaBundleSetting;

TEST(ComputeEndpoint, FromTheApiRoot) {
  struct Case {
    const char* root;
    const char* url;
  };
  // The scheme maps http to ws and https to wss; path, query and fragment are replaced by /ws-cu.
  // Port 8080 stays, but 443 is the default for https and disappears.
  const Case cases[] = {
      {"http://h:8080/v1", "ws://h:8080/ws-cu"},
      {"https://api.example.com/v1/", "wss://api.example.com/ws-cu"},
      {"https://api.example.com:443/v1/?x=1#f", "wss://api.example.com/ws-cu"},
      {"wss://h/api/v2", "wss://h/ws-cu"},
      {"ws://h", "ws://h/ws-cu"},
      {"http://[::1]:9/v1/", "ws://[::1]:9/ws-cu"},
  };
  const CaBundleSetting ca{std::filesystem::path("b.pem"), true, kavro::services::config::CaBundleSource::Environment};
  for (const auto& c : cases) {
    auto endpoint = websocket_base_url(c.root, "tok", ca, true);
    ASSERT_TRUE(endpoint) << c.root;
    EXPECT_EQ(*endpoint, (ComputeEndpoint{c.url, "tok", ca, true})) << c.root;
  }
}

TEST(ComputeEndpoint, Failures) {
  // Both arguments are bad here, which shows that the token is checked before the URL.
  EXPECT_EQ(websocket_base_url("not a url", "", {}, false).error(), "No authentication token found. Run kavro --init first.");
  // "localhost:8080" fails because the part before the colon reads as a scheme.
  for (const char* root : {"not a url", "ftp://h/v1", "mailto:x", "http://", "localhost:8080"}) {
    EXPECT_EQ(websocket_base_url(root, "tok", {}, false).error(),
              "api_root must include an http:// or https:// scheme and host")
        << root;
  }
}
