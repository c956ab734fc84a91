#pragma once
// The values of one browser sign-in: Proof Key for Code Exchange (S256), the state,
// the OAuth base and the authorization URL.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kavro::cli::auth {

inline constexpr std::string_view kOAuthClientId = "kavro-cli";
inline constexpr std::string_view kOutOfBandRedirect = "urn:ietf:wg:oauth:2.0:oob";

// URL-safe Base64 without padding of `count` bytes from the system's secure random
// source (4n/3 characters, rounded up). Fails only when the system refuses.
std::expected<std::string, std::string> random_url_safe(std::size_t count);

// URL-safe Base64 without padding of SHA-256 over the verifier's characters.
std::string code_challenge(std::string_view verifier);

struct PkceValues {
  std::string verifier;   // 86 characters (64 random bytes)
  std::string challenge;  // 43 characters
  std::string state;      // 22 characters (16 random bytes)
};
std::expected<PkceValues, std::string> make_pkce_values();

// The origin of the API root ("http://127.0.0.1:8080", "https://api.x.io"): "null" for
// a scheme without a network origin; "Invalid API root: {}" when it is not a URL.
std::expected<std::string, std::string> oauth_base(std::string_view api_root);

// "{base}/oauth/authorize?client_id=…&redirect_uri=…&response_type=code&state=…
// &code_challenge=…&code_challenge_method=S256", form-encoded; "Invalid OAuth URL: {}"
// when the base does not make an absolute URL.
std::expected<std::string, std::string> authorize_url(std::string_view base, std::string_view redirect_uri,
                                                      std::string_view state, std::string_view challenge);

// "http://localhost:{port}/callback".
std::string loopback_redirect_uri(unsigned port);

}  // namespace kavro::cli::auth
