/*
 * Registers a public key read from standard input through a fixed series of requests. run reads
 * and trims the key, derives its name and slug with key_identity, then resolves the profile and
 * token before anything is sent. A PUT makes the entry at admin/keys/SLUG, a POST to its /key path
 * sends the key text, and two more POSTs set the name and summary. Failing to create the entry or
 * upload the key ends the run at once, while metadata errors are gathered and reported together.
 */
#include "cli/ssh_upload.hpp"

#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "cli/argv/os_text.hpp"
#include "services/client.hpp"
#include "cli/auth/credentials.hpp"
#include "services/client/send.hpp"
#include "cli/execute/answer.hpp"
#include "cli/execute/request.hpp"
#include "platform/text/terminal_safe.hpp"
#include "cli/palette.hpp"
#include "cli/ssh.hpp"
#include "common/env_snapshot.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"

namespace kavro::cli::ssh_upload {
namespace {

using execute::fail;
using execute::Outcome;
using execute::print_out;

// The returned views point into text, so its storage must outlive them. Runs of whitespace count
// as one separator: "a  b " gives "a" and "b".
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && platform::text::is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !platform::text::is_ascii_space(text[i])) ++i;
    // Trailing whitespace leaves start equal to i at the end of the text; this test keeps an empty
    // word out of the result.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The service's own words reach standard error here: cleaned for the terminal.
void print_err(std::string_view raw) {
  execute::print_err(platform::text::terminal_safe(raw, platform::text::LineFeeds::Keep));
}

}  // namespace

// An empty id counts as no id. With none, "ssh-ed25519 AAAA me at home" gives the name "me at
// home", while a key of only two words takes the host name.
KeyIdentity key_identity(std::string_view key_text, const std::optional<std::string>& id, std::string_view host) {
  std::string name;
  if (id && !id->empty()) {
    name = *id;
  } else {
    const auto words = words_of(key_text);
    if (auto comment = ssh::key_comment(words.size() >= 3, words)) {
      name = std::move(*comment);
    } else {
      name = std::string(host);
    }
  }
  // The slug must be made before the return statement moves name away.
  std::string key_slug = execute::slug(name);
  return KeyIdentity{std::move(name), std::move(key_slug)};
}

std::string empty_slug_text(std::string_view name) {
  return fmt::format(
      "Error: Could not make an SSH key identifier from \"{}\"; give one with letters or digits: kavro "
      "--add-ssh-key ID",
      name);
}

std::string summary_text(std::string_view outcome_word, std::string_view host) {
  return fmt::format("Key {} from {} with kavro cli v{}", outcome_word, host, services::client::kVersion);
}

std::expected<std::string, std::string> read_key_text(int fd) {
  auto read = platform::os::read_all(fd);
  if (!read) return std::unexpected(fmt::format("Error: Could not read SSH key: {}", read.error().message));
  std::string bytes = std::move(*read);
  if (!argv::is_utf8(bytes)) {
    return std::unexpected(std::string("Error: Could not read SSH key: stream did not contain valid UTF-8"));
  }
  return bytes;
}

platform::runtime::Task<Outcome> run(const argv::RawCliArgs& args) {
  // Reading from a terminal would wait for typed input, so this case is turned away before the
  // read.
  if (platform::os::is_terminal(platform::os::Stream::in)) {
    print_err(
        "Error: No SSH key provided. Pipe your public key to stdin, e.g.:\n"
        "  cat ~/.ssh/id_rsa.pub | kavro --add-ssh-key\n");
    co_return 1;
  }
  auto input = read_key_text(STDIN_FILENO);
  if (!input) co_return fail(std::move(input.error()));
  // Trimming drops the newline that usually ends a piped key file, and turns whitespace-only input
  // into the empty case below. This trimmed text is also what gets uploaded.
  const std::string key(platform::text::trim(*input));
  if (key.empty()) {
    print_err("Error: No SSH key provided on stdin\n");
    co_return 1;
  }

  // The host name serves twice: as the last fallback for the key's name and in the summary text.
  const std::string host = argv::lossy_text(platform::os::hostname());
  const std::optional<std::string> id = args.add_ssh_key.text() ? std::optional(args.add_ssh_key.value) : std::nullopt;
  const KeyIdentity identity = key_identity(key, id, host);
  // An empty identifier would address the key collection itself ("admin/keys/").
  if (identity.slug.empty()) co_return fail(empty_slug_text(identity.name));

  auto profile = services::config::resolve_profile(auth::profile_request_from_options(args), common::EnvSnapshot::capture());
  if (!profile) co_return fail(std::move(profile.error()));
  if (auto refused = auth::require_token(*profile)) co_return fail(std::move(*refused));
  auth::warn_env_token_conflict(*profile);
  auto built = services::client::ApiClient::create(*profile, args.debug, 10, std::chrono::seconds(120));
  if (!built) co_return fail(services::client::to_string(built.error()));
  const services::client::ApiClient& api = *built;

  const std::string base = fmt::format("admin/keys/{}", identity.slug);

  services::client::ApiRequest create = api.request("PUT", base);
  auto created = co_await services::client::send_authenticated(api, std::move(create), "Could not create SSH key");
  if (!created) co_return fail(services::client::to_string(created.error()));
  // Status 409 is let through: the entry is taken to exist already, so the run goes on to send the
  // key to it and reports "updated" instead of "created".
  if (created->status >= 400 && created->status != 409) {
    print_err(fmt::format("Error: Failed to create SSH key: {}\n", execute::message_or_body(created->body)));
    co_return 1;
  }
  const std::string_view outcome_word = created->status == 409 ? "updated" : "created";

  services::client::ApiRequest upload = api.request("POST", base + "/key");
  upload.body(key, "text/plain");
  auto uploaded = co_await services::client::send_authenticated(api, std::move(upload), "Could not upload SSH key");
  if (!uploaded) co_return fail(services::client::to_string(uploaded.error()));
  // A status below 400 is not enough here: a reply whose body contains "Failure" or "Duplicate"
  // also counts as a failed upload. The match is case-sensitive.
  if (uploaded->status >= 400 || uploaded->body.find("Failure") != std::string::npos ||
      uploaded->body.find("Duplicate") != std::string::npos) {
    print_err(fmt::format("Error: Failed to add SSH key: {}\n", execute::message_or_body(uploaded->body)));
    co_return 1;
  }

  std::vector<std::string> failures;
  struct MetadataStep {
    std::string_view path;
    // Owned text, since summary_text returns a temporary that a view would outlive; the other two
    // fields view string literals.
    std::string value;
    std::string_view context;
  };
  const MetadataStep steps[] = {
      {"/name", identity.name, "Could not set SSH key name"},
      {"/summary", summary_text(outcome_word, host), "Could not set SSH key summary"},
  };
  // A failed step does not stop the loop, so the summary is still tried when setting the name
  // fails.
  for (const MetadataStep& step : steps) {
    services::client::ApiRequest request = api.request("POST", base + std::string(step.path));
    request.body(step.value, "text/plain");
    auto answer = co_await services::client::send_authenticated(api, std::move(request), step.context);
    if (!answer) {
      failures.push_back(services::client::to_string(answer.error()));
    } else if (auto text = execute::status_error_text(step.context, answer->status, answer->body)) {
      failures.push_back(std::move(*text));
    }
  }
  if (!failures.empty()) {
    std::string joined;
    for (const std::string& text : failures) {
      if (!joined.empty()) joined += "; ";
      joined += text;
    }
    // The key is already uploaded and nothing is rolled back, so the message says so before
    // listing the failed steps.
    co_return fail(fmt::format("SSH key material was uploaded, but metadata configuration failed: {}", joined));
  }

  const output::Palette palette = output::palette(args.color);
  print_out(fmt::format("{}SSH key \"{}\" {} successfully\n", output::paint(palette, palette.green, " ✓ "),
                        output::paint(palette, palette.cyan, identity.slug), outcome_word));
  co_return 0;
}

}  // namespace kavro::cli::ssh_upload
