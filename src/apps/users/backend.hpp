#pragma once
// The users view's backend task: the catalogue of accounts the signed-in user can see
// (the "AccessibleUsers" query, at once and every 60 seconds) and, on request, one
// account's resources of one kind (the "UserResources" query). One load runs at a time;
// every outcome goes back to the view as a UsersEvent, and the view's wake handle is
// signalled after each.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/users/records.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task_clock.hpp"
#include "platform/runtime/wake.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::users::backend {

using domain::accounts::Kind;
using domain::accounts::UserRow;
using domain::users::records::UserResource;

// Pages of this many entries, and none asked for at or past the cap.
inline constexpr std::size_t kPage = 200;
inline constexpr std::size_t kCap = 20000;
inline constexpr std::chrono::seconds kReloadEvery{60};

// The catalogue query, 452 bytes.
extern const std::string_view kAccessibleUsersQuery;

// The kind's GraphQL field ("plots", ...) and its label ("PLOTS", "MACHINES" for
// computers), from its catalogue row; the fields a profile's list of the kind asks for
// beside the common ones.
std::string_view graphql_field(Kind kind);
std::string_view field_block(Kind kind);
std::string_view label(Kind kind);
// The eight-line "UserResources" query of the kind.
std::string resources_query(Kind kind);

// The order of a loaded list: "fav" before "like" before the rest, newer updates first
// (unreadable times last), then the ids ignoring ASCII case.
bool compare_resources(const UserResource& a, const UserResource& b);
// Seconds since 1970 of an RFC 3339 time or of "%a, %d %b %Y %H:%M:%S UTC"; none for
// any other text.
std::optional<std::int64_t> updated_seconds(std::string_view text);

using domain::users::records::UsersEvent;
using domain::users::records::UsersRequest;

using RequestSender = platform::runtime::UnboundedSender<UsersRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<UsersRequest>;
using EventSender = platform::runtime::UnboundedSender<UsersEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<UsersEvent>;

using Clock = std::chrono::steady_clock;

// The task's time: the steady clock by default; tests move a clock of their own.
using Timing = platform::runtime::TaskClock;

// One catalogue load: UsersLoading, then UsersLoaded or UsersFailed.
platform::runtime::Task<void> load_users(const services::client::HttpClient& client, const std::string& api_root,
                                         const EventSender& events, const platform::runtime::WakeHandle& wake);
// One resource load: ResourcesLoading, then ResourcesLoaded or ResourcesFailed.
platform::runtime::Task<void> load_resources(std::string author, Kind kind,
                                             const services::client::HttpClient& client, const std::string& api_root,
                                             const EventSender& events, const platform::runtime::WakeHandle& wake);

// The task body, until Shutdown or until the view drops its request sender.
platform::runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                                  platform::runtime::WakeHandle wake, Timing timing = {});

}  // namespace kavro::apps::users::backend
