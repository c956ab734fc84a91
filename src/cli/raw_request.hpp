#pragma once
// Requests the user writes: --get/--post/--put/--delete PATH [DATA] below the API root, and
// --gql with a GraphQL document. Both print the answer as the service sent it.
#include <optional>

#include "cli/argv.hpp"
#include "cli/auth/credentials.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::cli::raw_request {

// Nothing when no raw request option is given; else the request's outcome: exit code 1
// when the answer's status is 400 or above (after its body is printed), 0 otherwise.
platform::runtime::Task<std::optional<execute::Outcome>> run_raw_request(const argv::RawCliArgs& args,
                                                                        auth::HeldProfile& held);

// Nothing when --gql is absent, empty, or bare beside a resource selector (the resource
// command shows its own exchange then); else the document's outcome.
platform::runtime::Task<std::optional<execute::Outcome>> run_graphql_document(const argv::RawCliArgs& args,
                                                                             auth::HeldProfile& held);

// The path below the API root: the value without its leading "/" characters.
std::string_view request_path(std::string_view value);

}  // namespace kavro::cli::raw_request
