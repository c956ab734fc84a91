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

namespace kavro::cli::sync {

namespace {

bool is_repository(services::resource_catalog::Kind kind) { return kind == services::resource_catalog::Kind::Repo; }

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
    if (args.for_user.text()) {
      // Refused, so the command did not do what it was asked: not a success.
      execute::print_out(fmt::format("You cannot modify another user's {}\n", row.is_visual ? row.plural : row.singular));
      co_return 1;
    }
    // The exclusions a dump applies keep the load away from the same paths, so that a dump
    // loaded back never deletes what the dump left out (a repository's commits).
    co_return co_await load_tree(client, path, *args.load, args.dry_run,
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
