#include "cli/execute.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "cli/auth/credentials.hpp"
#include "cli/auth/setup.hpp"
#include "services/client/send.hpp"
#include "cli/completion/cache.hpp"
#include "cli/execute/answer.hpp"
#include "cli/execute/connection.hpp"
#include "cli/execute/options.hpp"
#include "cli/events.hpp"
#include "cli/groups.hpp"
#include "cli/info.hpp"
#include "cli/raw_request.hpp"
#include "cli/ssh_upload.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::execute {
namespace {

using Task = platform::runtime::Task<Outcome>;

// Picks the first check that refuses the combination of options; nothing when none does.
std::optional<std::string> refuse_options(const argv::RawCliArgs& args) {
  if (args.token.is_bare() && args.init != "token") {
    return "--token requires a value (use `--init token --token` to prompt securely)";
  }
  if (args.attach && !args.computer.text()) {
    for (const services::resource_catalog::ResourceKind& row : services::resource_catalog::kResourceKinds) {
      if (row.kind != services::resource_catalog::Kind::Computer && argv::resource_selector(args, row.kind).text()) {
        return "kavro: -A is only available for computers";
      }
    }
    return "kavro: -A requires a named computer, e.g. kavro -c <name> -A";
  }
  if (args.run_job && !args.computer.text() && !args.job.text()) {
    return "kavro: -R requires a named computer or job";
  }
  if (!auth::needs_credentials(args)) return check_comments_args(args);
  return std::nullopt;
}

Task profile_overview(const argv::RawCliArgs& args, auth::HeldProfile& held) {
  auto connection = set_up_client(args, held, kCommandTimeouts);
  if (!connection) co_return fail(std::move(connection.error()));
  if (auto refused = auth::require_token(connection->profile)) co_return fail(std::move(*refused));
  services::client::ApiRequest request = connection->client.request("GET", "/admin/profile/overview");
  auto answer = co_await services::client::send_checked(connection->client, std::move(request), "Could not load profile overview");
  if (!answer) co_return fail(response_error_text(answer.error()));
  if (auto problem = print_body(answer->body, EmptyBody::EmptyLine)) co_return fail(std::move(*problem));
  co_return 0;
}

Task event_stream(const argv::RawCliArgs& args, auth::HeldProfile& held) {
  auto profile = auth::load_profile(args, held);
  if (!profile) co_return fail(std::move(profile.error()));
  auth::warn_env_token_conflict(*profile);
  auto code = co_await events::run_event_stream(args, *profile);
  if (!code) co_return fail(std::move(code.error()));
  co_return *code;
}

Task hand_over(argv::RawCliArgs args, auth::HeldProfile& held) {
  auto connection = set_up_client(args, held, is_job_run(args) ? kJobRunTimeouts : kCommandTimeouts);
  if (!connection) co_return fail(std::move(connection.error()));
  if (auto refused = fit_terminal_query(args, connection->profile.prompt_lines)) co_return fail(std::move(*refused));

  // Completion candidates may change with the command: they are made stale before it
  // runs, and afterwards either only where the finished write reached or all over again.
  std::optional<argv::RawCliArgs> options_copy;
  std::optional<services::config::Profile> profile_copy;
  if (is_mutating(args)) {
    if (create_or_delete_given(args)) options_copy = args;
    profile_copy = connection->profile;
    completion::cache::advance_generation(*profile_copy);
  }
  Outcome outcome =
      co_await groups::run(std::move(args), std::move(connection->profile), std::move(connection->client));
  if (profile_copy) {
    if (outcome && *outcome == 0 && options_copy) {
      completion::cache::invalidate_after_write(*options_copy, *profile_copy);
    } else {
      completion::cache::advance_generation(*profile_copy);
    }
  }
  co_return outcome;
}

// The option checks the parser cannot make, the executor's own commands, and the
// hand-over of everything else to the group commands.
Task execute_cli_command(argv::RawCliArgs args) {
  groups::read_organisation_reference(args);
  if (auto refused = refuse_options(args)) co_return fail(std::move(*refused));

  auth::HeldProfile held;
  if (args.debug) {
    auto profile = info::print_diagnostics(args);
    if (!profile) co_return fail(std::move(profile.error()));
    held = std::move(*profile);
  }

  if (args.init && !args.init->empty()) co_return co_await auth::run_init(args);

  if (auto missing = auth::require_named_profile(args)) {
    print_out(*missing + '\n');
    co_return 1;
  }

  if (args.refresh) co_return co_await auth::run_refresh(args);
  if (args.info) co_return co_await profile_overview(args, held);
  if (!args.events.empty()) co_return co_await event_stream(args, held);
  if (args.add_ssh_key.is_given()) co_return co_await ssh_upload::run(args);
  if (auto outcome = co_await raw_request::run_raw_request(args, held)) co_return std::move(*outcome);
  if (auto outcome = co_await raw_request::run_graphql_document(args, held)) co_return std::move(*outcome);
  co_return co_await hand_over(std::move(args), held);
}

// The exit code of the command; a failure's text is written to standard error first.
platform::runtime::Task<int> run_command(argv::RawCliArgs args) {
  Outcome outcome = co_await execute_cli_command(std::move(args));
  if (outcome) {
    // Every text a command printed went through the checked writes: one that failed makes
    // a run that thought it succeeded fail (one that failed has said why already). A reader
    // that went away had what it wanted.
    auto failed = platform::os::standard_output_failure();
    if (*outcome == 0 && failed && !failed->broken_pipe) {
      print_err(standard_output_error_text(*failed) + '\n');
      co_return 1;
    }
    co_return *outcome;
  }
  // Failure texts carry what the service said (an HTTP error's message, GraphQL errors):
  // the terminal sees them cleaned, lines and all.
  print_err(platform::text::terminal_safe(outcome.error(), platform::text::LineFeeds::Keep) + '\n');
  co_return 1;
}

}  // namespace

int run(const cli::argv::RawCliArgs& args) {
  try {
    auto runtime = platform::runtime::Runtime::current_thread();
    return platform::runtime::block_on(runtime, run_command(args));
  } catch (const std::exception& e) {
    // Library failures are turned into values where they happen; this is the last guard.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}

}  // namespace kavro::cli::execute
