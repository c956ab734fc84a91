#pragma once
// The jobs window's backend: one task per window that does all of the window's talking
// to the service. The window sends JobsRequest values and drains JobsEvent values on
// its ticks; the two share nothing else. Most requests are served one at a time in
// channel order; run histories, runs and pause/resume go to tasks of their own, whose
// answers arrive in the order they finish, each naming its job.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/jobs/records.hpp"
#include "services/live/status.hpp"
#include "services/client/backend.hpp"
#include "services/client/http_client.hpp"
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::jobs::backend {

using domain::jobs::records::JobConfig;
using domain::jobs::records::JobDefinition;
using domain::jobs::records::JobRow;
using domain::jobs::records::JobRunRow;
using domain::jobs::records::OutputMode;
using domain::jobs::records::PauseTarget;
using domain::jobs::records::RepoOption;
using domain::jobs::records::RunDays;
using domain::jobs::records::RunOutcome;
using domain::jobs::records::RunSpec;
using domain::jobs::records::SpaceDestination;

using HttpClient = services::client::HttpClient;

// ---- The protocol --------------------------------------------------------------------

namespace request {
struct SetUser {
  std::string name;
};
struct Refresh {};
struct LoadRuns {
  std::string key;
  std::string shortname;
};
struct LoadLog {
  std::string owner, name;
  std::optional<std::string> run;
};
struct LoadRepoOptions {};
struct LoadConfig {
  std::string owner, name;
};
struct CreateJob {
  std::unique_ptr<JobDefinition> definition;
  // The program does not end before the backend has answered it.
  platform::runtime::ExitHold hold = platform::runtime::hold_exit();
};
struct UpdateJob {
  struct Change {
    JobDefinition before, after;
  };
  std::unique_ptr<Change> change;
  // The program does not end before the backend has answered it.
  platform::runtime::ExitHold hold = platform::runtime::hold_exit();
};
struct RunJob {
  std::unique_ptr<RunSpec> spec;
};
struct TogglePause {
  std::vector<PauseTarget> targets;
};
// A run's DISK output the user would not put over `beside`: it takes the first free name
// beside that file ("name (1).ext") instead of being dropped.
struct KeepOutput {
  std::shared_ptr<domain::jobs::SavedOutput> held;
  std::string key;  // "owner/name"
  std::string beside;
  // The program does not end before the output has its name.
  platform::runtime::ExitHold hold = platform::runtime::hold_exit();
};
struct Shutdown {};
}  // namespace request

using JobsRequest = std::variant<request::SetUser, request::Refresh, request::LoadRuns, request::LoadLog,
                                 request::LoadRepoOptions, request::LoadConfig, request::CreateJob, request::UpdateJob,
                                 request::RunJob, request::TogglePause, request::KeepOutput, request::Shutdown>;

namespace event {
struct CatalogLoaded {
  std::vector<JobRow> rows;
};
struct RunsLoaded {
  std::string key;
  std::vector<JobRunRow> runs;
  RunDays days;
  std::uint64_t fingerprint = 0;
};
struct RunsFailed {
  std::string key, message;
};
struct RepoOptionsLoaded {
  std::string user;
  std::vector<RepoOption> options;
};
struct RepoOptionsFailed {
  std::string user, message;
};
struct ConfigLoaded {
  std::string owner, name;
  JobConfig settings;
};
struct LogLoaded {
  std::string owner, name, text;
  std::optional<std::string> run;
};
struct LogFailed {
  std::string owner, name, message;
  std::optional<std::string> run;
};
struct Created {
  std::string key;
};
struct CreateFailed {
  std::string message;
};
struct Updated {
  std::string key;
};
struct UpdateFailed {
  std::string message;
};
struct RunFinished {
  RunOutcome outcome;
  std::string key;
};
// Where a kept output went, or why it could not be kept.
struct OutputKept {
  std::string key, message;
};
struct TargetResult {
  std::string key;
  std::optional<std::string> error;
  bool pause = false;
};
struct LiveStatus {
  std::string text;
  services::live::LiveState state = services::live::LiveState::Connecting;
};
struct CatalogFailed {
  std::string message;
};
}  // namespace event

using JobsEvent =
    std::variant<event::CatalogLoaded, event::RunsLoaded, event::RunsFailed, event::RepoOptionsLoaded,
                 event::RepoOptionsFailed, event::ConfigLoaded, event::LogLoaded, event::LogFailed, event::Created,
                 event::CreateFailed, event::Updated, event::UpdateFailed, event::RunFinished, event::TargetResult,
                 event::LiveStatus, event::CatalogFailed, event::OutputKept>;

using RequestSender = platform::runtime::UnboundedSender<JobsRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<JobsRequest>;
using EventSender = platform::runtime::UnboundedSender<JobsEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<JobsEvent>;
using platform::runtime::WakeHandle;

// Puts the event on the channel and wakes the window; a window that has gone loses it
// and nobody is woken.
void send_event(const EventSender& events, const WakeHandle& wake, JobsEvent event);

// ---- Constants -------------------------------------------------------------------------

inline constexpr std::chrono::seconds kRefreshEvery{30};
inline constexpr std::chrono::milliseconds kLiveGrid{500};
inline constexpr std::uint64_t kClientTimeoutSeconds = 30;
inline constexpr std::size_t kCatalogPageSize = 200;
inline constexpr std::size_t kCatalogOffsetLimit = 10'000;
inline constexpr std::size_t kRunsPageSize = 500;
inline constexpr std::size_t kRunsMaxRows = 5000;
inline constexpr std::chrono::seconds kRunHistoryWindow{371LL * 86'400};
inline constexpr std::size_t kPauseInFlight = 8;
inline constexpr std::chrono::seconds kRunTimeout{1800};
inline constexpr std::size_t kInputReadBytes = 4096;
inline constexpr std::string_view kLivePattern = "/u/*/j/*/e/*";

extern const std::string_view kFullCatalogQuery;
extern const std::string_view kReducedCatalogQuery;
extern const std::string_view kRepoOptionsQuery;
extern const std::string_view kJobRunsQuery;

// ---- The window's side -----------------------------------------------------------------

struct Channels {
  RequestSender requests;
  EventReceiver events;
  WakeHandle wake;
};

// Creates the channels and starts the backend task on the calling thread's runtime,
// detached: the window controls it only through its request sender.
Channels start(services::client::Connection connection, std::string user,
               std::optional<WakeHandle> wake = std::nullopt);

// The task body: serves requests until Shutdown or until the window drops its sender.
platform::runtime::Task<void> backend_task(services::client::Connection connection, std::string user,
                                           RequestReceiver requests, EventSender events, WakeHandle wake);

// ---- URLs --------------------------------------------------------------------------------

std::expected<std::string, std::string> job_url(std::string_view api_root, std::string_view owner,
                                                std::string_view name);
std::expected<std::string, std::string> job_file_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name, std::string_view path);

// ---- What the requests do ---------------------------------------------------------------

// A request's answer read whole, or why not; `answered` tells a transfer that broke off
// in the body from one that got no answer at all.
struct SendFailure {
  std::string text;
  bool answered = false;
};
platform::runtime::Task<std::expected<platform::http::Response, SendFailure>> send_whole(const HttpClient& client,
                                                                                          platform::http::Request request);

// The GraphQL data of an answer, or the failure worded with `label`.
platform::runtime::Task<std::expected<domain::jobs::records::GqlData, std::string>> graphql_request(
    const HttpClient& client, std::string endpoint, std::string_view query, platform::json::Value variables,
    std::string label);

// One catalogue load: exactly one CatalogLoaded or CatalogFailed. Sets `reduced_query`
// when the service does not know the run statistics' "canceled".
platform::runtime::Task<void> load_catalog(const HttpClient& client, const std::string& api_root, bool& reduced_query,
                                           const EventSender& events, const WakeHandle& wake);

platform::runtime::Task<void> load_repo_options(const HttpClient& client, const std::string& api_root,
                                                const std::string& user, const EventSender& events,
                                                const WakeHandle& wake);

// The settings files.
platform::runtime::Task<std::optional<std::string>> fetch_text(const HttpClient& client, const std::string& api_root,
                                                               std::string owner, std::string name, std::string path);
platform::runtime::Task<std::expected<void, std::string>> write_text(const HttpClient& client,
                                                                     const std::string& api_root, std::string owner,
                                                                     std::string name, std::string path,
                                                                     std::string text);
platform::runtime::Task<std::expected<void, std::string>> clear_file(const HttpClient& client,
                                                                     const std::string& api_root, std::string owner,
                                                                     std::string name, std::string path);
platform::runtime::Task<std::expected<void, std::string>> set_visibility(const HttpClient& client,
                                                                         const std::string& api_root,
                                                                         std::string owner, std::string name,
                                                                         bool is_public);
bool runtime_uses_file(std::string_view path, std::string_view job_type);
// A settings file's body as the dialog takes it: line breaks at its end dropped, and a
// JSON string literal decoded.
std::string settings_text(std::string_view body);

platform::runtime::Task<JobConfig> load_config(const HttpClient& client, const std::string& api_root,
                                               std::string owner, std::string name);
// The failure text, or nothing once the job and all its settings are written.
platform::runtime::Task<std::optional<std::string>> create_job(const HttpClient& client, const std::string& api_root,
                                                               JobDefinition definition);
platform::runtime::Task<std::optional<std::string>> update_job(const HttpClient& client, const std::string& api_root,
                                                               JobDefinition before, JobDefinition after);

// The log of a job or of one run.
platform::runtime::Task<JobsEvent> load_log(const HttpClient& client, const std::string& api_root,
                                            request::LoadLog log);

// Run history.
platform::runtime::Task<void> load_run_history(std::string api_root, std::string shortname, std::string key,
                                               HttpClient client, EventSender events, WakeHandle wake);
// The UTC date a run started on, when `started_on` reads as a time.
std::optional<std::chrono::sys_seconds> run_start(std::string_view started_on);

// Runs.
platform::runtime::Task<RunOutcome> run_job(RunSpec spec, std::string api_root, HttpClient client);
void spawn_run(HttpClient client, std::string api_root, RunSpec spec, EventSender events, WakeHandle wake);
// A finished run to its window; an output held for a question its window can no longer ask
// is kept beside the file it would replace (keep_output), said as the program ends.
platform::runtime::Task<void> report_run(RunOutcome outcome, std::string key, EventSender events, WakeHandle wake);
// Gives a held output the first free name beside the file it was not put over; one
// OutputKept event.
platform::runtime::Task<void> keep_output(request::KeepOutput keep, EventSender events, WakeHandle wake);
std::optional<std::string> content_disposition_filename(const platform::http::Headers& headers);
using domain::jobs::records::parse_space_destination;
using domain::jobs::records::require_space_destination;

// Pause and resume, at most eight at a time.
platform::runtime::Task<void> toggle_pause_task(HttpClient client, std::string api_root,
                                                std::vector<PauseTarget> targets, EventSender events,
                                                WakeHandle wake);
void spawn_toggle_pause(HttpClient client, std::string api_root, std::vector<PauseTarget> targets, EventSender events,
                        WakeHandle wake);

// Live updates: LiveStatus to the window, a bare signal to the task per job event.
platform::runtime::Task<void> live_loop(std::shared_ptr<services::live::LiveManager> manager, EventSender events,
                                        WakeHandle wake, platform::runtime::LatestReader<bool> stop,
                                        platform::runtime::UnboundedSender<std::monostate> signals);

}  // namespace kavro::apps::jobs::backend
