#include "cli/sync/tree_command.hpp"

#include <utility>

#include <fmt/format.h>

#include "cli/auth/credentials.hpp"
#include "cli/palette.hpp"
#include "cli/comments/thread_command.hpp"
#include "cli/resource/paths.hpp"
#include "services/resource_catalog.hpp"
#include "cli/sync/tree_display.hpp"
#include "cli/sync/tree_dump.hpp"
#include "cli/sync/tree_load.hpp"
#include "platform/text/ascii.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::sync {

namespace {

bool is_repository(services::resource_catalog::Kind kind) { return kind == services::resource_catalog::Kind::Repo; }

// Whether a -u scope names the signed-in user (letter case aside, as the service compares
// names): the profile's name when it holds one, else the service's answer.
platform::runtime::Task<std::expected<bool, std::string>> names_signed_in_user(std::string_view scope,
                                                                             const services::config::Profile& profile,
                                                                             const services::client::ApiClient& client) {
  if (profile.username && !profile.username->empty() && platform::text::equals_ignoring_ascii_case(*profile.username, scope)) {
    co_return true;
  }
  auto signed_in = co_await services::client::signed_in_username(client, "Could not identify user");
  if (!signed_in) co_return std::unexpected(services::client::to_string(signed_in.error()));
  co_return platform::text::equals_ignoring_ascii_case(*signed_in, scope);
}

}  // namespace

std::expected<std::string, std::string> tree_resource_path(services::resource_catalog::Kind kind, const argv::RawCliArgs& args,
                                                           std::string_view name) {
  return resource::resource_path(args, kind, name);
}

bool has_tree_step(services::resource_catalog::Kind kind, const argv::RawCliArgs& args) {
  return args.dump || args.load || !args.tree.is_absent() || (args.comments && services::resource_catalog::kind_row(kind).is_visual);
}

platform::runtime::Task<execute::Outcome> run_tree_step(services::resource_catalog::Kind kind, argv::RawCliArgs args,
                                                        services::config::Profile profile, services::client::ApiClient client,
                                                        std::string name) {
  if (auto missing = auth::require_token(profile)) co_return execute::fail(std::move(*missing));
  auto resolved = tree_resource_path(kind, args, name);
  if (!resolved) co_return execute::fail(std::move(resolved.error()));
  const std::string path = std::move(*resolved);
  const auto& row = services::resource_catalog::kind_row(kind);
  if (args.dump) {
    co_return co_await dump_tree(client, path, is_repository(kind), *args.dump, args.exclude);
  }
  if (args.load) {
    execute::print_out(fmt::format("Loading api tree structure from \"{}\"\n", args.load->string()));
    std::string load_path = path;
    if (const auto scope = args.for_user.text()) {
      // A scope naming the signed-in user is the user's own resource, loaded as without -u;
      // only another user's is refused.
      auto own = co_await names_signed_in_user(*scope, profile, client);
      if (!own) co_return execute::fail(std::move(own.error()));
      if (!*own) {
        // Refused, so the command did not do what it was asked: not a success.
        execute::print_out(fmt::format("You cannot modify another user's {}\n", row.is_visual ? row.plural : row.singular));
        co_return 1;
      }
      argv::RawCliArgs unscoped = args;
      unscoped.for_user = argv::OptionalValue{};
      auto own_path = tree_resource_path(kind, unscoped, name);
      if (!own_path) co_return execute::fail(std::move(own_path.error()));
      load_path = std::move(*own_path);
    }
    // The exclusions a dump applies keep the load away from the same paths, so that a dump
    // loaded back never deletes what the dump left out (a repository's commits).
    co_return co_await load_tree(client, load_path, *args.load, args.dry_run,
                                 normalise_excludes(args.exclude, is_repository(kind)));
  }
  if (!args.tree.is_absent()) {
    std::string tree_path;
    if (args.tree.has_value()) tree_path = args.tree.value;
    co_return co_await show_tree(client, path, std::move(tree_path), output::palette(args.color));
  }
  co_return co_await comments::show_thread(kind, std::move(args), std::move(client), std::move(name));
}

}  // namespace kavro::cli::sync
