#pragma once
// Checks of the options record that the parser cannot make: whether a run may change data
// on the service, and which scope, listing and --comments combinations make a command.
#include <optional>
#include <string>

#include "cli/argv.hpp"

namespace kavro::cli::execute {

// -C or -D given, a share or tag added or removed, a -w entry, -e, --load, --type, --to,
// --cc, --bcc, --subject, a non-empty --invite USER, --accept or --reject.
bool is_mutating(const argv::RawCliArgs& args);

// Whether -C or -D was on the command line, also when a share or tag option took it.
bool create_or_delete_given(const argv::RawCliArgs& args);

// Nothing when the resource selectors, -u, --invites, -O, -G, --all, bare --gql and
// --comments make a command; else the refusal.
std::optional<std::string> check_comments_args(const argv::RawCliArgs& args);

}  // namespace kavro::cli::execute
