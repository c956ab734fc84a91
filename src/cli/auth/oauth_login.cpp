/*
 * Runs the browser sign-in in two stages. oauth_login makes the PKCE values, binds a loopback
 * listener, obtains an authorization code from the browser or from a pasted line, and trades it
 * for an access token. finish_oauth_login takes that outcome, asks the API for the user and token
 * name, and writes the profile. The state, verifier and redirect address must stay matched from
 * the authorization URL through to the token exchange, which is why oauth_login holds them all.
 */
#include "cli/auth/oauth_login.hpp"

#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "cli/auth/callback_listener.hpp"
#include "cli/auth/console.hpp"
#include "cli/auth/form.hpp"
#include "cli/auth/pkce.hpp"
#include "cli/auth/profile_writer.hpp"
#include "cli/auth/prompt.hpp"
#include "cli/auth/request_limits.hpp"
#include "platform/loopback_server.hpp"
#include "platform/text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/json_text.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::auth {
namespace {

namespace runtime = platform::runtime;
namespace loopback = platform::loopback_server;
using LoginResult = std::expected<OAuthOutcome, std::string>;

constexpr std::size_t kReasonCharacters = 200;
constexpr std::string_view kFallbackTokenName = "oauth-cli";

OAuthOutcome outcome_of(OAuthOutcome::Kind kind, std::string token = {}) { return OAuthOutcome{kind, std::move(token)}; }

// Works on a copy, so the caller's profile keeps its own token. token_from_config is cleared
// because the token put in here does not come from the configuration file.
services::config::Profile with_token(const services::config::Profile& profile, std::optional<std::string> token) {
  services::config::Profile copy = profile;
  copy.token = std::move(token);
  copy.token_from_config = false;
  return copy;
}

// Counts code points instead of bytes, so the cut cannot fall inside a multi-byte character.
std::string first_characters(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  for (char32_t cp : platform::text::utf8_code_points(text)) {
    if (taken++ == count) break;
    platform::text::append_utf8(out, cp);
  }
  return out;
}

// Ends only when the opener reports that it could not open the browser; an opener that
// succeeded leaves the decision to the callback.
runtime::Task<bool> opener_gave_up(platform::browser::Opener& opener) {
  const platform::process::ExitStatus status = co_await opener.wait_exit();
  if ((status.code && *status.code != 0) || status.signal) co_return true;
  // callback_wait_from_environment accepts at most 24 hours, and that wait starts before this
  // sleep, so a working opener does not end such a wait early.
  co_await runtime::sleep(std::chrono::hours(24));
  co_return false;
}

// The code from the browser, or nothing when the code must be pasted.
runtime::Task<std::expected<std::optional<std::string>, std::string>> code_from_browser(
    loopback::Listener& listener, const std::string& url, const std::string& state, const OAuthSettings& settings) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Result = std::expected<std::optional<std::string>, std::string>;
  auto opener = platform::browser::open_url(url, settings.opener);
  if (!opener) co_return Result(std::nullopt);
  const auto deadline = loopback::Clock::now() + settings.callback_wait;
  // The first side to finish cancels the other. Index 1 means the opener gave up, so the code must
  // be pasted; index 0 carries the callback's own result, including its error.
  auto raced = co_await (await_oauth_callback(listener, state, deadline) || opener_gave_up(*opener));
  if (raced.index() == 1) co_return Result(std::nullopt);
  co_return std::move(std::get<0>(raced));
}

runtime::Task<LoginResult> exchange_code(const services::config::Profile& setup_profile, const std::string& base,
                                         const std::string& code, const std::string& verifier,
                                         const std::string& redirect_uri) {
  // The token is removed from the profile copy because this request is authorised by the code and
  // verifier in its body, not by a token from an earlier sign-in.
  auto client = services::client::ApiClient::create(with_token(setup_profile, std::nullopt), false, kConnectSeconds, kRequestTime);
  if (!client) co_return std::unexpected(fmt::format("Could not create OAuth client: {}", services::client::to_string(client.error())));

  auto request = client->request_url("POST", base + "/oauth/token");
  // redirect_uri must be the one used in the authorization URL that produced the code, and
  // code_verifier the secret behind that URL's challenge, or the server refuses the exchange.
  request.body(form_encode({{"grant_type", "authorization_code"},
                            {"code", code},
                            {"client_id", std::string(kOAuthClientId)},
                            {"code_verifier", verifier},
                            {"redirect_uri", redirect_uri}}),
               "application/x-www-form-urlencoded");
  auto answer = co_await services::client::send(*client, std::move(request), "  Token exchange failed");
  if (!answer) co_return std::unexpected(services::client::to_string(answer.error()));

  auto parsed = services::client::parse_json_value(answer->body);
  // The status is looked at before the parse result, so an error page that is not JSON still gets
  // reported, by its first 200 characters. Only a 200 answer has to be valid JSON.
  if (answer->status != 200) {
    std::optional<std::string> reason;
    if (parsed && parsed->is_object()) {
      auto found = parsed->find("error_description");
      if (found != parsed->end() && found->is_string()) reason = found->get<std::string>();
    }
    if (!reason) reason = first_characters(answer->body, kReasonCharacters);
    say(fmt::format("  Token exchange failed: {}\n", platform::text::terminal_safe(*reason, platform::text::LineFeeds::Keep)));
    // The reason has already been printed, so the caller gets an outcome and not an error text;
    // finish_oauth_login then just returns 1.
    co_return outcome_of(OAuthOutcome::Kind::ExchangeFailed);
  }
  if (!parsed) co_return std::unexpected(fmt::format("JSONDecodeError: {}", parsed.error()));
  if (parsed->is_object()) {
    auto found = parsed->find("access_token");
    if (found != parsed->end() && found->is_string()) {
      co_return outcome_of(OAuthOutcome::Kind::Granted, found->get<std::string>());
    }
  }
  co_return std::unexpected(std::string("KeyError: 'access_token'"));
}

}  // namespace

std::chrono::steady_clock::duration callback_wait_from_environment() {
  const char* text = std::getenv("KAVRO_OAUTH_WAIT_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultCallbackWait;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  // The whole text must be a number from 1 to 86400: "90" gives 90 seconds, while "90s", "0" and
  // "86401" give the default. An overflowing number is clamped by strtol to a value outside the
  // range and also gives the default.
  if (*end != '\0' || seconds <= 0 || seconds > 24 * 3600) return kDefaultCallbackWait;
  return std::chrono::seconds(seconds);
}

runtime::Task<LoginResult> oauth_login(const services::config::Profile& setup_profile, const OAuthSettings& settings) {
  auto base = oauth_base(setup_profile.api_root);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto pkce = make_pkce_values();
  if (!pkce) co_return std::unexpected(fmt::format("Could not make the sign-in secrets: {}", pkce.error()));

  // Binding comes before the URL is built, because the port goes into the redirect address. The
  // listener stays in this frame, so it is already open when the browser is sent off.
  auto listener = co_await loopback::Listener::bind();
  if (!listener) co_return std::unexpected(fmt::format("Could not start OAuth callback: {}", listener.error()));
  auto port = listener->port();
  if (!port) co_return std::unexpected(fmt::format("Could not read OAuth callback address: {}", port.error()));
  std::string redirect_uri = loopback_redirect_uri(*port);
  auto url = authorize_url(*base, redirect_uri, pkce->state, pkce->challenge);
  if (!url) co_return std::unexpected(std::move(url.error()));

  say("\n  Opening browser to sign in...\n\n");
  say(fmt::format("  If the browser doesn't open, visit:\n  {}\n\n", *url));

  auto code = co_await code_from_browser(*listener, *url, pkce->state, settings);
  if (!code) co_return std::unexpected(std::move(code.error()));
  if (!*code) {
    // A pasted code belongs to the out-of-band address, so redirect_uri is replaced for both the
    // new URL and the exchange below. The PKCE values are reused, so the verifier still fits the
    // challenge.
    redirect_uri = std::string(kOutOfBandRedirect);
    auto manual_url = authorize_url(*base, redirect_uri, pkce->state, pkce->challenge);
    if (!manual_url) co_return std::unexpected(std::move(manual_url.error()));
    say("\n  Open this URL in your browser to sign in:\n\n");
    say(fmt::format("  {}\n\n", *manual_url));
    auto pasted = prompt_line("  Paste the authorization code here: ");
    if (!pasted) {
      // End of input at the prompt counts as cancelling, the same as an empty line; other read
      // failures are passed on as errors.
      if (pasted.error().starts_with("EOFError:")) co_return outcome_of(OAuthOutcome::Kind::Cancelled);
      co_return std::unexpected(std::move(pasted.error()));
    }
    if (pasted->empty()) co_return outcome_of(OAuthOutcome::Kind::Cancelled);
    *code = std::move(*pasted);
  }
  // exchange_code takes its strings by reference; awaiting it here keeps these locals alive until
  // it has finished.
  co_return co_await exchange_code(setup_profile, *base, **code, pkce->verifier, redirect_uri);
}

runtime::Task<SetupOutcome> finish_oauth_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                               const services::config::Profile& setup_profile, LoginResult outcome) {
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  switch (outcome->kind) {
    case OAuthOutcome::Kind::Cancelled: say("Authentication cancelled.\n"); co_return 1;
    case OAuthOutcome::Kind::ExchangeFailed: co_return 1;
    case OAuthOutcome::Kind::Granted: break;
  }

  // From here on the client is built with the new token, so a token that the API does not accept
  // fails at whoami, before anything is written to the configuration.
  auto client = services::client::ApiClient::create(with_token(setup_profile, outcome->access_token), args.debug,
                                          kConnectSeconds, kRequestTime);
  if (!client) co_return std::unexpected(services::client::to_string(client.error()));
  auto whoami = co_await services::client::send_checked(*client, client->request("GET", "whoami"), "Could not read whoami");
  if (!whoami) co_return std::unexpected(services::client::to_string(whoami.error()));
  const std::string username = std::move(whoami->body);

  std::string token_name(kFallbackTokenName);
  // The token name is optional: a failed request, an answer that is not a JSON object or a missing
  // token_name keeps the fallback name and the sign-in goes on.
  if (auto named = co_await services::client::send_checked(*client, client->request("GET", "token"), "Could not read token")) {
    if (auto parsed = services::client::parse_json_value(named->body); parsed && parsed->is_object()) {
      auto found = parsed->find("token_name");
      if (found != parsed->end() && found->is_string()) token_name = found->get<std::string>();
    }
  }

  // Without a profile option the section is named after the user: "--profile work" writes "work",
  // while an absent or empty option writes the whoami text.
  const std::string profile_name = args.profile && !args.profile->empty() ? *args.profile : username;
  const std::optional<std::filesystem::path> config_path =
      args.config_path && !args.config_path->empty() ? args.config_path : std::nullopt;
  auto written = write_profile_config(
      args, env, config_path,
      SignedInProfile{profile_name, username, setup_profile.api_root, token_name, outcome->access_token});
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return 0;
}

}  // namespace kavro::cli::auth
