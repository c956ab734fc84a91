#pragma once
// Signing in in the web browser: OAuth 2.0 authorization code with PKCE (S256), a
// loopback callback, and pasting the code as the fallback.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "cli/argv.hpp"
#include "cli/auth/outcome.hpp"
#include "common/env_snapshot.hpp"
#include "platform/browser.hpp"
#include "platform/runtime/async.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::auth {

struct OAuthOutcome {
  enum class Kind {
    Granted,         // access_token holds the token
    Cancelled,       // no code was pasted
    ExchangeFailed,  // the token endpoint refused the code; the reason has been printed
  };
  Kind kind = Kind::Cancelled;
  std::string access_token;
};

inline constexpr std::chrono::seconds kDefaultCallbackWait{120};

struct OAuthSettings {
  // How long the browser has to come back before the code must be pasted.
  std::chrono::steady_clock::duration callback_wait = kDefaultCallbackWait;
  // The desktop opener (looked up on PATH unless it holds a "/").
  std::string opener = std::string(platform::browser::kDesktopOpener);
};

// The callback wait in whole seconds from KAVRO_OAUTH_WAIT_SECONDS, which exists so that
// tests need not wait two minutes; the default when it is unset or not a positive number.
std::chrono::steady_clock::duration callback_wait_from_environment();

// Runs the grant for the set-up profile (its API root ends in "/v1/"). Error texts:
// "Invalid API root: …", "Could not start OAuth callback: …", "Could not read OAuth
// callback address: …", "Invalid OAuth URL: …", "OAuth callback failed: …", "Could not
// create OAuth client: …", the exchange's send failure, "JSONDecodeError: …",
// "KeyError: 'access_token'".
platform::runtime::Task<std::expected<OAuthOutcome, std::string>> oauth_login(const services::config::Profile& setup_profile,
                                                                              const OAuthSettings& settings);

// The closing steps: "Authentication cancelled." for a cancelled grant; for a token, the
// user name ("whoami", untrimmed) and the token's name ("token", else "oauth-cli"), then
// the profile written.
platform::runtime::Task<SetupOutcome> finish_oauth_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                         const services::config::Profile& setup_profile,
                                                         std::expected<OAuthOutcome, std::string> outcome);

}  // namespace kavro::cli::auth
