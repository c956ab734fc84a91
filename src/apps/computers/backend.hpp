#pragma once
// The computers view's backend: one task on the main runtime that keeps the computer
// catalogue fresh (at start, every 30 s, on request, and shortly after live changes),
// serves the dialogs' loads and writes one at a time, hands lifecycle actions to
// detached batches, and runs the live-update loop beside itself. It talks to the view
// only through its two channels, waking the view after every event it sends.
//
// Every failure is one finished message in the words the view shows; nothing here
// throws. The readers, plans and parsers the operations use are pure and live under
// domain/ (records, catalogue, create_options, machine_config, config_plan, details,
// addresses, messages).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/computers/addresses.hpp"
#include "domain/computers/messages.hpp"
#include "services/live/manager.hpp"
#include "view_contract/graphql.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_type.hpp"

namespace kavro::apps::computers::backend {

using namespace domain::computers;

using Client = services::client::HttpClient;
using LiveManagerRef = std::shared_ptr<services::live::LiveManager>;
template <class T>
using Fetch = platform::runtime::Task<std::expected<T, std::string>>;

using RequestSender = platform::runtime::UnboundedSender<ComputersRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<ComputersRequest>;
using EventSender = platform::runtime::UnboundedSender<ComputersEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<ComputersEvent>;

// An empty message asking the task for a (debounced) catalogue reload.
struct RefreshTrigger {};
using TriggerSender = platform::runtime::UnboundedSender<RefreshTrigger>;
using TriggerReceiver = platform::runtime::UnboundedReceiver<RefreshTrigger>;

inline constexpr std::uint64_t kTimeoutSeconds = 20;
inline constexpr std::size_t kPage = 200;
inline constexpr std::size_t kOffsetLimit = 10000;
inline constexpr std::size_t kInFlight = 8;
inline constexpr std::chrono::seconds kRefreshEvery{30};
inline constexpr std::chrono::milliseconds kRetryPause{200};
inline constexpr std::chrono::milliseconds kLiveDelay{150};
inline constexpr std::chrono::seconds kLiveSpacing{1};
inline constexpr std::string_view kLivePattern = "/u/*/c/*/e/*";

// Sends one event and wakes the view; a view that closed its end loses the event and
// is not woken.
void deliver(const EventSender& events, const platform::runtime::WakeHandle& wake, ComputersEvent event);

// ---- The task ----------------------------------------------------------------------

// Without the connection's live-events manager the task reloads on its period alone.
platform::runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                                  platform::runtime::WakeHandle wake);

// The view's ends of a task spawned on the calling thread's runtime.
struct ComputersBackend {
  RequestSender requests;
  EventReceiver events;
};
ComputersBackend start(services::client::Connection connection, platform::runtime::WakeHandle wake);

// ---- Talking to the service ----------------------------------------------------------

// One page ({"limit", "offset"}) of a GraphQL query, the whole answer read as one strict
// envelope and worded with `subject` ("Computer list"); the failure keeps its kind.
platform::runtime::Task<std::expected<GqlData, view_contract::GraphqlFailure>> graphql_page(
    const Client& client, std::string endpoint, std::string query, std::size_t offset, std::string_view subject);

// The body of a folder listing, read by the strict reader.
std::expected<std::vector<DirectoryEntry>, DecodeError> read_directory_entries(platform::http::Response&& response);

// One text file of a computer, e.g. "log", "info" or "config/cpu".
Fetch<std::string> fetch_text(const Client& client, std::string api_root, std::string owner, std::string name,
                              std::string path);

// ---- The catalogue and what follows it ------------------------------------------------

// The full form asks for `network` and `booted_at`; the reduced one does not.
std::string catalogue_query(bool reduced);

Fetch<std::vector<ComputerRow>> fetch_computer_list(const Client& client, std::string api_root);

// CatalogLoading, then CatalogLoaded or (after one retry) CatalogFailed, then the
// access, metric and detail events of the follow-up.
platform::runtime::Task<void> load_catalogue(const Client& client, std::string api_root, LiveManagerRef live,
                                             EventSender events, platform::runtime::WakeHandle wake);

platform::runtime::Task<void> load_access_and_details(const Client& client, std::string api_root, LiveManagerRef live,
                                                      EventSender events, platform::runtime::WakeHandle wake,
                                                      FollowUpTargets targets);
Fetch<OwnerAccess> load_owner_access(const Client& client, std::string api_root, std::string owner);
platform::runtime::Task<ComputersEvent::DetailLoaded> load_computer_detail(const Client& client, std::string api_root,
                                                                            DetailTarget target);

// ---- Dialog loads -----------------------------------------------------------------------

std::string create_options_query();
Fetch<CreateOptions> load_create_options(const Client& client, std::string api_root);
// The system tags and the service's catalogue, trimmed, without repeats, in tag order.
Fetch<std::vector<std::string>> load_tag_catalog(const Client& client, std::string api_root);
// The nine configuration files and the tags of one computer, read together.
Fetch<MachineConfig> load_config(const Client& client, std::string api_root, std::string owner, std::string name);

// ---- Writes ------------------------------------------------------------------------------

Fetch<void> update_tag(const Client& client, std::string api_root, std::string owner, std::string name,
                       std::string tag, bool attach);
Fetch<void> delete_computer(const Client& client, std::string api_root, std::string owner, std::string name);
// Deletes a partly created computer; the message to show either way.
platform::runtime::Task<std::string> roll_back_create(const Client& client, std::string api_root, std::string owner,
                                                      std::string name, std::string message);
// The label "{owner}/{name}" of the computer created and started.
Fetch<std::string> create_computer(const Client& client, std::string api_root, MachineConfig config);
Fetch<std::string> save_config(const Client& client, std::string api_root, ConfigEdit edit, bool reboot);

// ---- Lifecycle batches ------------------------------------------------------------------

// Starts a detached batch and returns at once.
void spawn_lifecycle_batch(Client client, std::string api_root, std::vector<LifecycleTarget> targets,
                           std::string action, EventSender events, platform::runtime::WakeHandle wake);
// Posts `action` to each target's "status", eight at a time; one TargetResult per
// target as it finishes. 409 counts as success.
platform::runtime::Task<void> run_lifecycle_batch(Client client, std::string api_root,
                                                  std::vector<LifecycleTarget> targets, std::string action,
                                                  EventSender events, platform::runtime::WakeHandle wake);

// ---- Live updates -----------------------------------------------------------------------

platform::runtime::Task<void> run_live_updates(LiveManagerRef live, EventSender events,
                                               platform::runtime::WakeHandle wake,
                                               platform::runtime::LatestReader<bool> stop, TriggerSender trigger);

}  // namespace kavro::apps::computers::backend
