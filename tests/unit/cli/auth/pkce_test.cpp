/*
 * Checks the values a browser sign-in is built from: the random verifier and state, the challenge
 * derived from the verifier, the service origin taken from the API root, and the authorization URL
 * that joins them. The tests call plain functions and need no service.
 */
#include "cli/auth/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

#include "cli/auth/form.hpp"

namespace kavro::cli::auth {
namespace {

bool url_safe(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(Pkce, ChallengeIsSha256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheRightShape) {
  // Verifiers and states of all 20 rounds share this set, so a repeat within or across the two
  // kinds fails.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto values = make_pkce_values();
    ASSERT_TRUE(values) << values.error();
    // The lengths 86, 43 and 22 are those of 64, 32 and 16 bytes in unpadded base64url; 32 bytes
    // is the size of a SHA-256 digest.
    EXPECT_EQ(values->verifier.size(), 86u);
    EXPECT_EQ(values->challenge.size(), 43u);
    EXPECT_EQ(values->state.size(), 22u);
    EXPECT_TRUE(url_safe(values->verifier) && url_safe(values->challenge) && url_safe(values->state));
    EXPECT_EQ(values->challenge, code_challenge(values->verifier));
    EXPECT_TRUE(seen.insert(values->verifier).second);
    EXPECT_TRUE(seen.insert(values->state).second);
  }
  for (std::size_t n : {0u, 1u, 2u, 3u, 16u, 64u}) {
    auto text = random_url_safe(n);
    ASSERT_TRUE(text);
    // Integer division rounds up to the unpadded length: 0 bytes give 0 characters, 1 gives 2, 2
    // give 3 and 3 give 4.
    EXPECT_EQ(text->size(), (4 * n + 2) / 3) << n;
  }
}

TEST(OAuthBase, OriginOfTheApiRoot) {
  // Default ports, credentials and the path are dropped, and scheme and host become lower case. A
  // URL without a web origin succeeds with the text "null"; text that is no URL is an error.
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example.io/v1/", "https://api.example.io"},
      {"https://api.example.io:443/v1/", "https://api.example.io"},
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080"},
      {"HTTP://Example.COM:80/api/v1/", "http://example.com"},
      {"https://user:pw@host.io/v1/", "https://host.io"},
      {"http://[::1]:9000/v1/", "http://[::1]:9000"},
      {"file:///tmp/v1/", "null"},
      {"mailto:a@b.c", "null"},
  };
  for (const auto& [root, base] : cases) {
    auto got = oauth_base(root);
    ASSERT_TRUE(got) << root << ": " << got.error();
    EXPECT_EQ(*got, base) << root;
  }
  auto bad = oauth_base("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid API root: ")) << bad.error();
}

TEST(AuthorizeUrl, SixPairsInOrderFormEncoded) {
  auto url = authorize_url("http://127.0.0.1:8080", "http://localhost:5000/callback", "st ate", "ch");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "http://127.0.0.1:8080/oauth/authorize?client_id=kavro-cli&redirect_uri=http%3A%2F%2Flocalhost%3A5000%2F"
            "callback&response_type=code&state=st+ate&code_challenge=ch&code_challenge_method=S256");
  auto oob = authorize_url("https://api.example.io", kOutOfBandRedirect, "s", "c");
  ASSERT_TRUE(oob);
  EXPECT_NE(oob->find("redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&"), std::string::npos) << *oob;

  // The "null" that oauth_base can return is refused here, at the next step.
  auto refused = authorize_url("null", "x", "s", "c");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Invalid OAuth URL: ")) << refused.error();
  EXPECT_EQ(loopback_redirect_uri(41234), "http://localhost:41234/callback");
}

}  // namespace
}  // namespace kavro::cli::auth
