#pragma once
// The commands that follow the executor's own: organisation, group, user and invitation
// commands, and the hand-on to the resource commands of one kind.
#include <cstddef>
#include <optional>

#include "cli/argv.hpp"
#include "cli/client/api_client.hpp"
#include "cli/config/profile.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::groups {

inline constexpr std::string_view kNotAvailable = "Error: this command is not available yet";

// The first selected resource kind (bare or named) in the order plot, mail, grid, doc, job,
// space, repo, computer, image, as its kind number.
std::optional<std::size_t> next_selected_kind(const argv::RawCliArgs& options);

// Whether the command lists one kind without any organisation or group scope: the first
// selected kind is given bare and -u is not bare.
std::optional<std::size_t> listing_kind(const argv::RawCliArgs& options);

// Runs the command and returns its exit code or its failure text.
platform::runtime::Task<execute::Outcome> run(argv::RawCliArgs options, config::Profile profile,
                                              client::ApiClient client);

}  // namespace kavro::cli::groups
