/*
 * Signs in with a user name and password by having the service create a named API token, which is
 * then stored in a profile. run_password_login settles the token name first, asks the two
 * questions, awaits create_token_with_password and hands the result to store_password_token.
 * Failures that need their own wording are printed here and end with exit code 1, while other
 * error texts travel up as unexpected values for the executor to print. A 401 is passed between
 * the two steps as a "401:" prefix on the error text.
 */
#include "cli/auth/password_login.hpp"

#include <fmt/format.h>

#include "cli/auth/console.hpp"
#include "cli/auth/profile_writer.hpp"
#include "cli/auth/prompt.hpp"
#include "cli/auth/request_limits.hpp"
#include "cli/auth/token_names.hpp"
#include "cli/palette.hpp"
#include "platform/text/terminal_safe.hpp"
#include "services/client/api_client.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/client/json_text.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::auth {
namespace {

namespace json = platform::json;
using TokenAnswer = std::expected<json::Value, std::string>;

// localtime_r fills the caller's struct, so the result does not depend on the static buffer that
// localtime shares between calls.
std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The message of a refused answer: its "message" string, else the body as it came,
// else the status.
std::string refusal_message(std::uint16_t status, const std::string& body) {
  // The first source that has something wins: a 500 whose body is plain text gives that text, and
  // a 500 with an empty body gives "HTTP 500".
  if (auto message = services::client::body_message(body, services::client::MessageMembers::Message)) return std::move(*message);
  if (!body.empty()) return body;
  return fmt::format("HTTP {}", status);
}

// Null stands for a value that is not an object, a missing member and a member that is not a
// string, so callers need one check. The pointer refers into `value` and is good only while that
// value lives unchanged.
const std::string* string_member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

// The time is a parameter, so the same inputs give the same text. For a four-digit year the stamp
// takes 19 characters, as in "2024-01-31:09:05:07", well within the 64 bytes. strftime returns 0
// when the text does not fit and leaves the buffer unspecified, which is why the view is built
// from `n` and not from a terminator.
std::string token_description(std::string_view host, const std::tm& local_time) {
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d:%H:%M:%S", &local_time);
  return fmt::format("cli token created for \"{}\" on \"{}\"", host, std::string_view(stamp, n));
}

// The strings are taken by value so that the coroutine's frame owns them and can move them into
// the request body. `profile` is a reference and must outlive the start of the coroutine, where it
// is copied.
platform::runtime::Task<TokenAnswer> create_token_with_password(const services::config::Profile& profile, bool debug,
                                                                std::string username, std::string password,
                                                                std::string token_name, std::string host) {
  // The request proves who the user is by name and password, so a token the profile already holds
  // must not go along. Only this copy loses its token; the caller's profile stays as it was.
  services::config::Profile anonymous = profile;
  anonymous.token.reset();
  anonymous.token_from_config = false;
  auto client = services::client::ApiClient::create(anonymous, debug, kConnectSeconds, kRequestTime);
  if (!client) co_return std::unexpected(services::client::to_string(client.error()));

  json::Value body = json::Value::object();
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  body["token_name"] = std::move(token_name);
  body["token_description"] = token_description(host, local_now());
  auto request = client->request("POST", "token");
  request.json(body);
  auto answer = co_await services::client::send(*client, std::move(request), "token request failed");
  if (!answer) co_return std::unexpected(services::client::to_string(answer.error()));

  // Every status below 400 goes on to the JSON reader, so a body that is not JSON comes back as an
  // error there even when the status reported success.
  if (answer->status >= 400) {
    std::string message = refusal_message(answer->status, answer->body);
    // store_password_token looks for exactly this prefix to tell wrong credentials from other
    // refusals; change both places together.
    if (answer->status == 401) co_return std::unexpected("401:" + message);
    co_return std::unexpected(std::move(message));
  }
  auto parsed = services::client::parse_json_value(answer->body);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return std::move(*parsed);
}

SetupOutcome store_password_token(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                  const TokenAnswer& answer, const TokenTarget& target) {
  // Returning 1 means the message has already been printed here. Only a failed profile write
  // returns a text, which the executor then prints.
  if (!answer) {
    if (answer.error().starts_with("401:")) {
      say("Invalid username and/or password\n");
    } else {
      // The text may come from the server, so it is made terminal-safe before printing; line feeds
      // are kept because a refusal can be a whole body of several lines.
      say(fmt::format("Failed to create token: {}\n", platform::text::terminal_safe(answer.error(), platform::text::LineFeeds::Keep)));
    }
    return 1;
  }
  const std::string* token = string_member(*answer, "token");
  const std::string* token_name = string_member(*answer, "token_name");
  // Both members are required, since the profile stores the name the service reports and not the
  // one that was asked for. The two pointers refer into `answer`, which the caller keeps alive
  // through the write below.
  if (token == nullptr || token_name == nullptr) {
    say(fmt::format("Unexpected response from token endpoint: {}\n", platform::text::terminal_safe(services::client::python_repr(*answer))));
    return 1;
  }
  auto written = write_profile_config(
      args, env, target.config_path,
      SignedInProfile{target.profile_name, target.username, target.api_root, *token_name, *token});
  if (!written) return std::unexpected(std::move(written.error()));
  return 0;
}

platform::runtime::Task<SetupOutcome> run_password_login(const argv::RawCliArgs& args, const common::EnvSnapshot& env,
                                                         const services::config::Profile& setup_profile) {
  const std::string host = host_name();
  const output::Palette palette = output::palette(args.color);
  const std::string warning = output::paint(palette, palette.yellow, " ! ");

  std::string token_name;
  // The name is settled before the questions, so an unusable --token-name ends the command before
  // a password is typed. An empty value counts as not given and leads to the default name made
  // from the host.
  if (args.token_name && !args.token_name->empty()) {
    token_name = slugify(*args.token_name);
    if (token_name.empty()) {
      say(fmt::format("{}The supplied token name \"{}\" has no valid characters; token names must start with a letter "
                      "and may only contain a-z, 0-9, -, ., _.\n",
                      warning, output::paint(palette, palette.cyan, *args.token_name)));
      co_return 1;
    }
    // A name that slugify had to alter is still used, but the user is told, because the token will
    // be listed under a name other than the one supplied.
    if (token_name != *args.token_name) {
      say(fmt::format("{}The supplied token name contained invalid characters or a leading non-letter, token changed "
                      "to \"{}\"\n",
                      warning, output::paint(palette, palette.cyan, token_name)));
    }
  } else {
    token_name = default_token_name(host);
  }

  std::optional<std::string> named_profile;
  // --profile does two jobs: it is the user name when Enter alone is pressed, and the name of the
  // stored profile. With --profile work and the answer "ann", user ann is stored as profile work;
  // without --profile both are "ann".
  if (args.profile && !args.profile->empty()) named_profile = *args.profile;
  auto username = prompt_line(" • kavro username: ", named_profile);
  if (!username) co_return std::unexpected(std::move(username.error()));
  auto password = prompt_secret(" • kavro password: ");
  if (!password) co_return std::unexpected(std::move(password.error()));

  // The password is moved because nothing needs it afterwards, while the user name is copied since
  // the stored profile needs it again below.
  auto answer = co_await create_token_with_password(setup_profile, args.debug, *username, std::move(*password),
                                                    token_name, host);
  // An empty --config-path becomes absent, so write_profile_config falls back to the path it
  // computes from the environment.
  const std::optional<std::filesystem::path> config_path =
      args.config_path && !args.config_path->empty() ? args.config_path : std::nullopt;
  co_return store_password_token(args, env, answer,
                                 TokenTarget{config_path, named_profile.value_or(*username), *username,
                                             setup_profile.api_root});
}

}  // namespace kavro::cli::auth
