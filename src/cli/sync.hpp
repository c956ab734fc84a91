#pragma once
// The commands of one selected resource kind: a listing when the selector names nothing,
// else every operation the options ask of the named resource, in one fixed order (later
// operations rely on earlier ones: a resource is created before it is filled, a mail's
// recipients are written before it is sent).
#include <cstddef>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::sync {

// `kind` is the row number of the selected kind and `selector` its option's value.
platform::runtime::Task<execute::Outcome> run_resource_command(services::resource_catalog::Kind kind, argv::RawCliArgs args,
                                                               services::config::Profile profile, services::client::ApiClient client,
                                                               argv::OptionalValue selector);

}  // namespace kavro::cli::sync
