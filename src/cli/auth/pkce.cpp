/*
 * Makes the secrets of one browser sign-in and the URLs it uses. make_pkce_values draws a verifier
 * and a state and derives the challenge from the verifier; authorize_url carries only the
 * challenge and the state, so the verifier does not appear in the URL. The base comes from
 * oauth_base, which cuts the API root down to its origin.
 */
#include "cli/auth/pkce.hpp"

#include <fmt/format.h>

#include "cli/auth/form.hpp"
#include "platform/crypto.hpp"
#include "services/client/url.hpp"

namespace kavro::cli::auth {
namespace {

namespace crypto = platform::crypto;

// For any other scheme oauth_base answers "null", the way a URL's opaque origin is written out.
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The view borrows the digest's bytes. In code_challenge the digest is a temporary that lives
// until the end of the full expression, so the encoding is finished before it goes away.
std::string_view digest_bytes(const crypto::Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::expected<std::string, std::string> random_url_safe(std::size_t count) {
  auto bytes = crypto::random_bytes(count);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return crypto::base64url_encode(*bytes);
}

// The hash runs over the encoded verifier text, not over the 64 random bytes behind it, as PKCE's
// S256 method requires. The 32-byte digest gives 43 characters.
std::string code_challenge(std::string_view verifier) {
  return crypto::base64url_encode(digest_bytes(crypto::sha256(verifier)));
}

std::expected<PkceValues, std::string> make_pkce_values() {
  auto verifier = random_url_safe(64);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto state = random_url_safe(16);
  if (!state) return std::unexpected(std::move(state.error()));
  PkceValues values;
  // The challenge is computed before the verifier is moved from; the other order would hash a
  // moved-from string.
  values.challenge = code_challenge(*verifier);
  values.verifier = std::move(*verifier);
  values.state = std::move(*state);
  return values;
}

std::expected<std::string, std::string> oauth_base(std::string_view api_root) {
  auto url = services::client::parse_url(api_root);
  if (!url) return std::unexpected(fmt::format("Invalid API root: {}", url.error()));
  if (!has_tuple_origin(url->scheme) || !url->host) return std::string("null");
  std::string origin = fmt::format("{}://{}", url->scheme, *url->host);
  if (url->port) origin += fmt::format(":{}", *url->port);
  if (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::expected<std::string, std::string> authorize_url(std::string_view base, std::string_view redirect_uri,
                                                      std::string_view state, std::string_view challenge) {
  auto url = services::client::parse_url(fmt::format("{}/oauth/authorize", base));
  if (!url) return std::unexpected(fmt::format("Invalid OAuth URL: {}", url.error()));
  // Setting the query as a whole replaces whatever the parsed URL had, and form_encode escapes the
  // values, so the ":" and "/" of the redirect URI cannot disturb the URL.
  url->query = form_encode({{"client_id", std::string(kOAuthClientId)},
                            {"redirect_uri", std::string(redirect_uri)},
                            {"response_type", "code"},
                            {"state", std::string(state)},
                            {"code_challenge", std::string(challenge)},
                            {"code_challenge_method", "S256"}});
  url->fragment.reset();
  return services::client::to_string(*url);
}

std::string loopback_redirect_uri(unsigned port) { return fmt::format("http://localhost:{}/callback", port); }

}  // namespace kavro::cli::auth
