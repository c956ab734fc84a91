#pragma once
// The tree and comment steps of a command on one named resource, in the order the
// resource command takes them: dump, load, tree display, comments.
#include <cstddef>
#include <optional>
#include <string>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::sync {

// "users/{user}/{area}/{plural}/{name}" with a user scope, else "{area}/{plural}/{name}".
std::expected<std::string, std::string> tree_resource_path(services::resource_catalog::Kind kind, const argv::RawCliArgs& args,
                                                           std::string_view name);

// Whether one of these steps applies to the command (each ends the run).
bool has_tree_step(services::resource_catalog::Kind kind, const argv::RawCliArgs& args);

// Runs the first step that applies. `name` is the selected resource's name.
platform::runtime::Task<execute::Outcome> run_tree_step(services::resource_catalog::Kind kind, argv::RawCliArgs args,
                                                        services::config::Profile profile, services::client::ApiClient client,
                                                        std::string name);

}  // namespace kavro::cli::sync
