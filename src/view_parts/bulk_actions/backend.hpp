#pragma once
// A list view's bulk-actions backend: a task on the main runtime that loads the
// catalogue of users, groups and tags the bulk dialog offers, and applies one change to
// many targets with at most eight requests in flight. It serves one request at a time
// and answers with events on the view's channel, waking the view after each.
//
// Every failure is a text in the words the dialog shows: "Could not " and what, then
// the transport's or the service's own words.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/bulk_actions/records.hpp"
#include "domain/bulk_actions/state.hpp"
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/wake.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::view_parts::bulk_actions::backend {

using namespace domain::bulk_actions;

template <class T>
using Fetch = platform::runtime::Task<std::expected<T, std::string>>;

// Target requests of one batch in flight at most.
inline constexpr std::size_t kInFlight = 8;
inline constexpr int kTimeoutSeconds = 30;

// "fav", "like", "follow", "ignore", "wip", "archived".
std::vector<std::string> system_tags();

// ---- Paths and one request -------------------------------------------------------

// The API root (query and fragment dropped, one trailing "/" dropped) with each segment
// appended as one percent-encoded path segment. A segment "." or ".." fails the join,
// so that a name can never climb out of the path it is put in.
std::expected<std::string, std::string> join_api_path(std::string_view api_root,
                                                      const std::vector<std::string>& segments);
// users/{owner}/{area}/{kind}/{name}/{first}/{second}
std::expected<std::string, std::string> target_url(std::string_view api_root, const BulkTarget& target,
                                                   std::string_view first, std::string_view second);
// admin/groups/{id}, admin/orgs/{id}, admin/orgs/{org}/groups/{id}; a user, or an
// organisation group without its organisation, is not a group.
std::expected<std::vector<std::string>, std::string> admin_segments(const BulkGrantee& grantee);
// One request with "Accept: application/json": 2xx and 409 succeed; otherwise the
// failure text begins with `prefix`.
Fetch<void> send_request(const services::client::HttpClient& client, platform::http::Request request, std::string prefix);

// ---- The catalogue ---------------------------------------------------------------

extern const std::string_view kUsersQuery;
extern const std::string_view kGroupsQuery;

MemberRoles member_roles(const GroupRaw& group);

// One tag list ("tags" or "t") in answer order, names neither trimmed nor sorted.
Fetch<std::vector<std::string>> load_tag_catalog(const services::client::HttpClient& client, std::string api_root,
                                                 std::string segment);
// Both lists at once: merged with the system tags when both came; the one that came,
// as it came, when the other failed; both failure texts when neither did.
Fetch<std::vector<std::string>> load_tags(const services::client::HttpClient& client, std::string api_root);

Fetch<std::vector<UserRaw>> fetch_users(const services::client::HttpClient& client, std::string endpoint);
Fetch<std::optional<MeRaw>> fetch_groups(const services::client::HttpClient& client, std::string endpoint);

struct BulkCatalogLoad {
  std::expected<std::vector<UserRaw>, std::string> users;
  std::expected<std::optional<MeRaw>, std::string> groups;
  std::expected<std::vector<std::string>, std::string> tags;
};
// The three loads at once; never fails as a whole.
platform::runtime::Task<BulkCatalogLoad> load_catalog(const services::client::HttpClient& client, std::string endpoint,
                                                      std::string api_root);

std::optional<BulkGrantee> grantee_from_group(GroupRaw group, std::string_view role,
                                              const std::optional<std::string>& org);
// The catalogue for `user`, or the joined failure texts when all three loads failed.
std::expected<BulkCatalog, std::string> assemble_catalog(BulkCatalogLoad load, std::string_view user);

// ---- Batches ------------------------------------------------------------------------

BatchFinished finish(std::vector<std::pair<const BulkTarget*, std::optional<std::string>>> outcomes,
                     BulkChange change);
platform::runtime::Task<BatchFinished> apply_tag(const services::client::HttpClient& client, std::string api_root,
                                                 UpdateTag request);
platform::runtime::Task<BatchFinished> apply_sharing(const services::client::HttpClient& client, std::string api_root,
                                                     UpdateSharing request);
platform::runtime::Task<BatchFinished> invite_users(const services::client::HttpClient& client, std::string api_root,
                                                    Invite request);

// ---- The task -------------------------------------------------------------------------

platform::runtime::Task<void> run(services::client::Connection connection, std::string user, RequestReceiver requests,
                                  EventSender events, platform::runtime::WakeHandle wake);

// Spawns the task on the calling thread's runtime, detached, and hands back the view's
// end of it.
BulkActions start(services::client::Connection connection, std::string user, platform::runtime::WakeHandle wake);

}  // namespace kavro::view_parts::bulk_actions::backend
