#pragma once
// The account and group actions of the command line: each sends its requests, prints
// its listing or makes its change, and gives the exit status or the failure text.
#include <cstddef>
#include <expected>
#include <string>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::groups {

using ActionTask = platform::runtime::Task<execute::Outcome>;

// Identifiers only (-l) without filter terms and without a raw --gql: the short query
// is enough.
bool short_query(const argv::RawCliArgs& options);

// A listing's answer as text, for the listing to read entry by entry. Under a bare --gql
// the answer is printed as it came instead; the error is then the command's outcome, as it
// is when the request fails, named by `what` ("Could not list groups").
platform::runtime::Task<std::expected<std::string, execute::Outcome>> listing_answer_text(
    const argv::RawCliArgs& options, const services::client::ApiClient& client, std::string query, services::client::Json variables,
    std::string_view what);

// Listings of organisations, groups and members.
ActionTask list_orgs(const argv::RawCliArgs& options, const services::config::Profile& profile, const services::client::ApiClient& client);
ActionTask list_org_groups(const argv::RawCliArgs& options, const services::config::Profile& profile,
                           const services::client::ApiClient& client);
ActionTask list_org_members(const argv::RawCliArgs& options, const services::config::Profile& profile,
                            const services::client::ApiClient& client);
ActionTask list_group_members(const argv::RawCliArgs& options, const services::config::Profile& profile,
                              const services::client::ApiClient& client);
ActionTask list_accessible_groups(const argv::RawCliArgs& options, const services::config::Profile& profile,
                                  const services::client::ApiClient& client);

// The resources of one kind shared into an organisation's group.
ActionTask list_group_resources(services::resource_catalog::Kind kind, const argv::RawCliArgs& options, const services::config::Profile& profile,
                                const services::client::ApiClient& client);
// The topics and comment threads of a group; of a user group, that of `owner` when one is
// named, else the viewer's own (else the first).
ActionTask show_group_comments(const argv::RawCliArgs& options, std::string owner, const services::client::ApiClient& client);

// Group changes and invitations.
ActionTask create_group(const argv::RawCliArgs& options, const services::client::ApiClient& client);
ActionTask delete_group(const argv::RawCliArgs& options, const services::client::ApiClient& client);
ActionTask invite_member(const argv::RawCliArgs& options, const services::client::ApiClient& client);
ActionTask list_invitations(const argv::RawCliArgs& options, const services::client::ApiClient& client);
ActionTask answer_invitation(const argv::RawCliArgs& options, const services::client::ApiClient& client);

// The users of the service as the signed-in user sees them.
ActionTask list_users(const argv::RawCliArgs& options, const services::config::Profile& profile,
                      const services::client::ApiClient& client);

}  // namespace kavro::cli::groups
