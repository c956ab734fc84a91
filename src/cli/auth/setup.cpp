/*
 * Runs the --init and --refresh commands as coroutines that end in an exit code or an error text.
 * Refusals explained to the user here end in 1, while the error of a failed step is passed up to
 * the caller. run_init checks the type, then the profile, then resolves the API root, and only
 * then hands over to one of three sign-in ways. Each command settles on one environment snapshot
 * and gives it to the steps that need it, so that they agree on the variables.
 */
#include "cli/auth/setup.hpp"

#include <fmt/format.h>

#include "cli/auth/console.hpp"
#include "cli/auth/password_login.hpp"
#include "cli/auth/profile_writer.hpp"
#include "cli/auth/prompt.hpp"
#include "cli/auth/request_limits.hpp"
#include "cli/auth/token_names.hpp"
#include "services/client/api_client.hpp"
#include "cli/auth/credentials.hpp"
#include "services/client/json_text.hpp"
#include "services/client/send.hpp"
#include "services/config/location.hpp"
#include "services/config/profile.hpp"
#include "cli/palette.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::auth {
namespace {

namespace runtime = platform::runtime;

// An empty path counts as not given, so callers get either a non-empty path or nothing.
std::optional<std::filesystem::path> given_config_path(const argv::RawCliArgs& args) {
  if (args.config_path && !args.config_path->empty()) return args.config_path;
  return std::nullopt;
}

// A snapshot supplied in the settings wins over the process's own variables.
common::EnvSnapshot environment(const SetupSettings& settings) {
  return settings.env ? *settings.env : common::EnvSnapshot::capture();
}

// What the service reports about a token it accepted: the user name is the body of the first
// answer as it came, the token name a JSON member of the second.
struct CheckedToken {
  std::string username;
  std::string token_name;
};

// "whoami" gives the user name, "token" the token's name; the failure's text otherwise.
runtime::Task<std::expected<CheckedToken, std::string>> check_token(const services::client::ApiClient& client) {
  // The client is held by reference across the suspensions here, so the caller must keep it alive
  // until the task ends; run_token_login does so by awaiting at once.
  auto whoami = co_await services::client::send_checked(client, client.request("GET", "whoami"), "whoami");
  if (!whoami) co_return std::unexpected(services::client::to_string(whoami.error()));
  auto named = co_await services::client::send_checked(client, client.request("GET", "token"), "token");
  if (!named) co_return std::unexpected(services::client::to_string(named.error()));
  auto parsed = services::client::parse_json_value(named->body);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // An array, or an object such as {"token_name": null}, falls through to the error below, so get
  // is called on a string alone.
  if (parsed->is_object()) {
    auto found = parsed->find("token_name");
    if (found != parsed->end() && found->is_string()) {
      co_return CheckedToken{std::move(whoami->body), found->get<std::string>()};
    }
  }
  co_return std::unexpected(std::string("missing token_name"));
}

}  // namespace

// env stays absent here, which leaves the capture to environment() once the command runs.
SetupSettings SetupSettings::from_environment() {
  SetupSettings settings;
  settings.oauth.callback_wait = callback_wait_from_environment();
  return settings;
}

// Takes the token from the arguments or a prompt and tries it against the service first; the
// profile is written after that check, so a refused token is not stored.
runtime::Task<SetupOutcome> run_token_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                            const services::config::Profile& setup_profile) {
  std::string token;
  if (auto given = args.token.text()) {
    token = std::string(*given);
  } else {
    // The prompt appears only when no token was given. One that was given but is empty skips it
    // and is refused below.
    auto typed = prompt_secret(" • kavro token: ");
    if (!typed) co_return std::unexpected(std::move(typed.error()));
    token = std::move(*typed);
  }
  if (token.empty()) {
    say("No token provided\n");
    co_return 1;
  }

  // A copy, so the caller's profile keeps its own token. The flag is cleared because this token
  // came from the arguments or the prompt.
  services::config::Profile with_token = setup_profile;
  with_token.token = token;
  with_token.token_from_config = false;
  auto client = services::client::ApiClient::create(with_token, args.debug, kConnectSeconds, kRequestTime);
  if (!client) co_return std::unexpected(services::client::to_string(client.error()));
  auto checked = co_await check_token(*client);
  if (!checked) {
    // The reason may hold text from the service, so it goes through terminal_safe first; without
    // --debug the user sees just the general line.
    if (args.debug) say(fmt::format("INIT: token validation failed: {}\n", platform::text::terminal_safe(checked.error(), platform::text::LineFeeds::Keep)));
    say("Invalid or expired token\n");
    co_return 1;
  }

  // Without a non-empty --profile the user name serves: user "ana" gets the profile "ana".
  const std::string profile_name = args.profile && !args.profile->empty() ? *args.profile : checked->username;
  auto written = write_profile_config(
      args, env, given_config_path(args),
      SignedInProfile{profile_name, checked->username, setup_profile.api_root, checked->token_name, token});
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return 0;
}

runtime::Task<SetupOutcome> run_init(const argv::RawCliArgs& args) {
  co_return co_await run_init(args, SetupSettings::from_environment());
}

// The settings come by value so that the coroutine owns them while suspended; args is a reference
// and must outlive the task.
runtime::Task<SetupOutcome> run_init(const argv::RawCliArgs& args, SetupSettings settings) {
  const std::string type = args.init.value_or("credentials");
  const output::Palette palette = output::palette(args.color);
  const std::string warning = output::paint(palette, palette.yellow, " ! ");
  // Tested before any lookup or prompt. A new type needs both an entry here and a branch at the
  // end, since a type accepted here without its own branch would run the OAuth way.
  if (type != "credentials" && type != "oauth" && type != "token") {
    say(fmt::format("{}Unknown init type \"{}\". Valid options: credentials, oauth, token\n", warning,
                    output::paint(palette, palette.cyan, type)));
    co_return 1;
  }

  const common::EnvSnapshot env = environment(settings);
  if (args.debug) say("INIT: check if profile exists\n");
  const std::string profile_name = args.profile.value_or("");
  auto exists = services::config::find_profile(given_config_path(args), profile_name, env);
  if (!exists) co_return std::unexpected(std::move(exists.error()));
  // Refusing now spares the user a sign-in whose result could not be kept. --force lifts this
  // refusal only: a failed lookup has already ended the command.
  if (*exists && !args.force) {
    say(fmt::format("{} The supplied profile \"{}\" already exist, use --force to override\n", warning,
                    output::paint(palette, palette.cyan, profile_name)));
    co_return 1;
  }

  auto setup_profile = init_api_root(args, env);
  if (!setup_profile) co_return std::unexpected(std::move(setup_profile.error()));
  if (args.debug) say(fmt::format("INIT: starting {} flow\n", type));

  if (type == "credentials") co_return co_await run_password_login(args, env, *setup_profile);
  if (type == "token") co_return co_await run_token_login(args, env, *setup_profile);
  // Only "oauth" is left at this point. The outcome is not examined here but handed on whole.
  auto outcome = co_await oauth_login(*setup_profile, settings.oauth);
  co_return co_await finish_oauth_login(args, env, *setup_profile, std::move(outcome));
}

runtime::Task<SetupOutcome> run_refresh(const argv::RawCliArgs& args) {
  co_return co_await run_refresh(args, SetupSettings::from_environment());
}

runtime::Task<SetupOutcome> run_refresh(const argv::RawCliArgs& args, SetupSettings settings) {
  const common::EnvSnapshot env = environment(settings);
  auto profile = services::config::resolve_profile(profile_request_from_options(args), env);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  // A refresh needs a configured profile with a name and a user name; past this check both
  // optionals can be dereferenced.
  if (!profile->from_config || !profile->name || !profile->username) {
    say("Configuration not found, please use --init to create it\n");
    co_return 1;
  }

  const std::string host = host_name();
  // The name gets a new random suffix on each refresh, so it is unlikely to repeat an earlier one.
  const std::string token_name = default_token_name(host);
  say(fmt::format("Refresh token for profile: {}\n", *profile->name));
  say(fmt::format(" • kavro username: {}\n", *profile->username));
  auto password = prompt_secret(" • kavro password: ");
  if (!password) co_return std::unexpected(std::move(password.error()));

  auto answer = co_await create_token_with_password(*profile, args.debug, *profile->username, std::move(*password),
                                                    token_name, host);
  // The target is built from the resolved profile, not from the options again, so it names the
  // entry that was read.
  co_return store_password_token(args, env, answer,
                                 TokenTarget{profile->config_path, *profile->name, *profile->username,
                                             profile->api_root});
}

}  // namespace kavro::cli::auth
