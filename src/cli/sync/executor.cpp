/*
 * Carries out one command line against one resource kind by awaiting a chain of requests. A
 * selector without text leads to the listing; otherwise the name becomes a path, a token is
 * demanded, and the steps run one after another. A step hands back either nothing, and the run
 * goes on, or an outcome that ends it. Helpers borrow the arguments, profile and client from the
 * frame of the main coroutine, which moves them away only in a call that ends the run.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/auth/credentials.hpp"
#include "cli/jobs/run.hpp"
#include "cli/listing.hpp"
#include "cli/resource/membership.hpp"
#include "cli/resource/paths.hpp"
#include "cli/resource/read_write.hpp"
#include "cli/sync.hpp"
#include "cli/sync/computer_run.hpp"
#include "cli/sync/tree_command.hpp"
#include "cli/sync/writes.hpp"
#include "services/client/send.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::sync {
namespace {

using execute::fail;
using execute::Outcome;
using Task = platform::runtime::Task<Outcome>;
namespace catalog = services::resource_catalog;

constexpr auto kJobCreateTimeout = std::chrono::seconds(120);

Task run_listing(services::resource_catalog::Kind kind, const argv::RawCliArgs& args, const services::config::Profile& profile,
                 const services::client::ApiClient& client) {
  auto listed = co_await listing::run(kind, args, profile, client);
  if (!listed) co_return fail(std::move(listed.error()));
  co_return 0;
}

Task delete_resource(services::resource_catalog::Kind kind, const services::client::ApiClient& client, const std::string& path,
                     const std::string& name) {
  client.log_request("DELETE", path);
  services::client::ApiRequest request = client.request("DELETE", path);
  auto answer = co_await services::client::send_authenticated(client, std::move(request), "Could not delete resource");
  if (!answer) co_return fail(execute::response_error_text(answer.error()));
  if (answer->status == 404) {
    execute::print_out(fmt::format("{} {} did not exist\n", catalog::kind_row(kind).capital, name));
    co_return 1;
  }
  // A 409 counts as done, like any status below 400: 204 and 409 both end with 0, while 403 or 500
  // goes on to the failure text.
  if (answer->status < 400 || answer->status == 409) co_return 0;
  co_return fail(resource::write_error_text("Could not delete resource", answer->status, answer->body));
}

// Nothing when the run goes on; the failure that ends it otherwise.
platform::runtime::Task<std::optional<std::string>> create_resource(services::resource_catalog::Kind kind, const argv::RawCliArgs& args,
                                                                    const services::client::ApiClient& client,
                                                                    const std::string& path) {
  client.log_request("PUT", path);
  services::client::ApiRequest request = client.request("PUT", path);
  // A job created to be run at once: the create alone keeps the usual limit, while the
  // client waits long for the run.
  if (kind == catalog::Kind::Job && args.run_job) request.timeout(kJobCreateTimeout);
  auto answer = co_await services::client::send_authenticated(client, std::move(request), "Could not create resource");
  if (!answer) co_return execute::response_error_text(answer.error());
  // A conflict is no failure here: with 409 the run goes on as after a fresh create, so the writes
  // asked for in the same command are still tried.
  if (answer->status < 400 || answer->status == 409) co_return std::nullopt;
  // A refusal names its status and the service's words, never the address alone.
  if (answer->status == 403) co_return execute::status_error_text("Could not create resource", 403, answer->body);
  if (answer->status == 404) co_return fmt::format("Resource not found: {}{}", client.base_url, path);
  co_return resource::write_error_text("Could not create resource", answer->status, answer->body);
}

// Shares first, then tags; an operation that handled the command ends the run.
platform::runtime::Task<std::optional<Outcome>> memberships(services::resource_catalog::Kind kind, const argv::RawCliArgs& args,
                                                            const services::config::Profile& profile,
                                                            const services::client::ApiClient& client,
                                                            const std::string& path, const std::string& name) {
  resource::MembershipRequest shares;
  shares.list = resource::MembershipKind::Shares;
  shares.path = resource::join_path(path, resource::path_word(shares.list));
  shares.action = args.share.action;
  if (!args.share.name.empty()) shares.names.push_back(args.share.name);
  shares.kind = kind;
  shares.resource_name = name;
  shares.names_only = args.list;
  shares.color = args.color;
  shares.striped = profile.striped;

  // Copied before the shares request is moved from below. The copy carries over the resource,
  // colour and striping settings, and the four fields that differ are then set anew, so no share
  // name remains among the tags.
  resource::MembershipRequest tags = shares;
  tags.list = resource::MembershipKind::Tags;
  tags.path = resource::join_path(path, resource::path_word(tags.list));
  tags.action = args.tag.action;
  tags.names = args.tag.names;

  auto shared = co_await resource::list_membership(client, std::move(shares));
  if (!shared) co_return fail(std::move(shared.error()));
  if (shared->handled) co_return Outcome(shared->missing ? 1 : 0);
  auto tagged = co_await resource::list_membership(client, std::move(tags));
  if (!tagged) co_return fail(std::move(tagged.error()));
  if (tagged->handled) co_return Outcome(tagged->missing ? 1 : 0);
  co_return std::nullopt;
}

Task read_path(const services::client::ApiClient& client, std::string path, std::string sub_path,
               std::optional<std::string> query, resource::Shown how = resource::Shown::Exact) {
  auto shown = co_await resource::read_resource(client, std::move(path), std::move(sub_path), std::move(query), 1, how);
  if (!shown) co_return fail(std::move(shown.error()));
  co_return 0;
}

}  // namespace

// Takes its arguments by value, since the coroutine lives across suspension points at which a
// caller's temporaries could be gone. Each `ended` below has the same meaning: empty lets the run
// continue, a value is the final outcome.
Task run_resource_command(services::resource_catalog::Kind kind, argv::RawCliArgs args, services::config::Profile profile, services::client::ApiClient client,
                          argv::OptionalValue selector) {
  const auto& row = catalog::kind_row(kind);
  // An option given without a name lists the kind; this comes before the token check, which the
  // listing does not pass through here.
  if (!selector.text()) co_return co_await run_listing(kind, args, profile, client);
  const std::string name(*selector.text());

  if (kind == catalog::Kind::Image && (args.create || args.delete_)) {
    execute::print_out("Images are derived from their source repo and cannot be created or deleted directly\n");
    co_return 1;
  }
  auto resolved = resource::resource_path(args, kind, name);
  if (!resolved) co_return fail(std::move(resolved.error()));
  const std::string path = std::move(*resolved);
  if (auto refused = auth::require_token(profile)) co_return fail(std::move(*refused));

  // Delete wins when create is given too, and nothing after it runs; create alone falls through to
  // the steps below.
  if (args.delete_) co_return co_await delete_resource(kind, client, path, name);
  if (args.create) {
    // Refused, so the command did not do what it was asked: not a success.
    if (resource::refuse_foreign_write(resource::user_scope(args), kind)) co_return 1;
    if (auto failed = co_await create_resource(kind, args, client, path)) co_return fail(std::move(*failed));
  }
  // Only part of a mail is written here; its status waits for write_mail_status further down,
  // after the writes and memberships have gone through.
  if (kind == catalog::Kind::Mail) {
    if (auto ended = co_await write_mail_fields(kind, args, client, path)) co_return std::move(*ended);
  }
  // A job's run ends the command here, so with -R the tree step, the writes and the memberships
  // below are not reached.
  if (kind == catalog::Kind::Job && args.run_job) co_return co_await jobs::run_job(kind, std::move(args), std::move(client), path);
  if (kind == catalog::Kind::Job && !args.input_dirs.empty()) {
    execute::print_err("Warning: -i/--input has no effect without -R (which triggers the run)\n");
  }
  // The resource's API tree (dump, load, display) and its comment thread.
  if (has_tree_step(kind, args)) {
    // The name is passed rather than the path, because run_tree_step resolves the path itself and
    // may do so again without the user scope for a load.
    co_return co_await run_tree_step(kind, std::move(args), std::move(profile), std::move(client), name);
  }

  if (args.edit) {
    if (auto ended = co_await edit_path(kind, args, client, path, *args.edit)) co_return std::move(*ended);
  } else {
    if (auto ended = co_await write_settings(kind, args, client, path)) co_return std::move(*ended);
    // A -w without a value takes its text from standard input, which -R or -A would want as well.
    // The clash ends the run before apply_writes is called; a -w with a value or @file leaves
    // bare_write false.
    const bool bare_write = std::any_of(args.writes.begin(), args.writes.end(),
                                        [](const argv::WriteArg& write) { return !write.value.has_value(); });
    if (kind == catalog::Kind::Computer && (args.run_job || args.attach) && bare_write) {
      co_return fail("kavro: bare -w and -R/-A cannot both read stdin; provide a value or @file to -w");
    }
    if (auto ended = co_await apply_writes(kind, args, client, path)) co_return std::move(*ended);
  }

  if (auto ended = co_await memberships(kind, args, profile, client, path, name)) co_return std::move(*ended);
  if (auto ended = co_await write_mail_status(kind, args, client, path)) co_return std::move(*ended);

  if (args.run_job || args.attach) {
    // A job with -R has already returned above, so a job gets this far only with -A and is refused
    // like the other kinds.
    if (kind != catalog::Kind::Computer) co_return fail(fmt::format("-R and -A are only available for computers, not {}s", row.singular));
    co_return co_await run_on_computer(std::move(args), std::move(profile), std::move(client), name);
  }
  // For a visual kind this goes ahead of args.out; with the singular "plot" the sub path is
  // "files/plot.ansi". For other kinds the option has no effect here and the run falls through.
  if (args.terminal_content && row.is_visual) {
    std::string sub_path = fmt::format("files/{}.ansi", row.singular);
    std::optional<std::string> query = resource::render_query(args, kind);
    co_return co_await read_path(client, path, std::move(sub_path), std::move(query), resource::Shown::ColourOnly);
  }
  if (args.out) {
    std::string sub_path = *args.out;
    std::optional<std::string> query = resource::render_query(args, kind);
    co_return co_await read_path(client, path, std::move(sub_path), std::move(query));
  }
  co_return 0;
}

}  // namespace kavro::cli::sync
