#pragma once
// The commands of one selected resource kind: a listing when the selector names nothing,
// else every operation the options ask of the named resource, in one fixed order (later
// operations rely on earlier ones: a resource is created before it is filled, a mail's
// recipients are written before it is sent).
#include <cstddef>

#include "cli/argv.hpp"
#include "cli/client/api_client.hpp"
#include "cli/config/profile.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::sync {

// `kind` is the row number of the selected kind and `selector` its option's value.
platform::runtime::Task<execute::Outcome> run_resource_command(resource_catalog::Kind kind, argv::RawCliArgs args,
                                                               config::Profile profile, client::ApiClient client,
                                                               argv::OptionalValue selector);

}  // namespace kavro::cli::sync
