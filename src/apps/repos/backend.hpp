#pragma once
// The repositories view's backend: one task on the main runtime that loads the
// repository catalogue (rows, the images built from them, the user's access letters),
// reloads it every 30 s and shortly after live changes, and serves the view's requests
// one at a time: tag changes, create, edit and delete through the repositories'
// plain-text settings files, and the Git browsing of one repository. The preview of a
// file is fetched beside them (a file may be large, or slow to come), so that no
// listing or write waits behind it; only the latest one is fetched.
//
// The view and the task meet only through two unbounded channels (requests in, events
// out) and the view's wake handle, signalled once after every event. Every flow ends
// with exactly one event; failures travel as finished messages, cause first and
// consequence after "; ". Answers to browsing requests repeat the request's keys so that
// the view can drop those about what it no longer shows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/repos/records.hpp"
#include "services/live/status.hpp"
#include "view_contract/connection.hpp"
#include "services/client/http_client.hpp"
#include "platform/http.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_clock.hpp"
#include "platform/runtime/wake.hpp"

namespace kavro::apps::repos::backend {

using namespace domain::repos;

namespace runtime = platform::runtime;

template <class T>
using Fetch = runtime::Task<std::expected<T, std::string>>;
using Outcome = std::expected<void, std::string>;

// ---- Vocabulary ---------------------------------------------------------------------

struct ReposRequest {
  struct Refresh {};
  struct LoadTagCatalog {};
  struct UpdateTag {
    std::string owner, id, tag;
    bool add = true;
  };
  struct CreateRepo {
    std::unique_ptr<RepoForm> form;
    // The program does not end before the backend has answered it.
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct LoadSettings {
    std::string owner, id;
  };
  struct UpdateRepo {
    std::unique_ptr<RepoForm> before;  // as loaded for editing
    std::unique_ptr<RepoForm> after;   // as edited
    // The program does not end before the backend has answered it.
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct DeleteRepo {
    std::string owner, id;
  };
  struct LoadRefs {
    std::string owner, id;
  };
  struct LoadCommit {
    std::string owner, id, commit;
  };
  struct LoadTree {
    std::string owner, id, commit, path;
  };
  // Fetched beside the other requests, never ahead of them; a later one, or a
  // CancelPreview, stops the fetch of the one before.
  struct LoadPreview {
    std::string owner, id, commit, path;
  };
  // The user moved away from the file being previewed (to a folder, or out of the browser).
  struct CancelPreview {};
  struct Shutdown {};

  std::variant<Refresh, LoadTagCatalog, UpdateTag, CreateRepo, LoadSettings, UpdateRepo, DeleteRepo, LoadRefs,
               LoadCommit, LoadTree, LoadPreview, CancelPreview, Shutdown>
      value;
};

struct ReposEvent {
  struct CatalogLoading {};
  struct CatalogLoaded {
    std::vector<RepoRow> rows;  // in no particular order; access texts empty
  };
  struct AccessLoaded {
    std::vector<RepoAccess> access;
  };
  struct TagCatalogLoaded {
    std::vector<std::string> tags;
  };
  struct TagCatalogFailed {
    std::string message;
  };
  struct TagChanged {
    std::string owner, id, tag;
    bool add = true;
  };
  struct TagChangeFailed {
    std::string owner, id, message;
  };
  struct RepoCreated {
    std::string label;
  };
  struct CreateFailed {
    std::string message;
  };
  struct SettingsLoaded {
    std::string owner, id, build_disk, default_branch;
  };
  struct RepoUpdated {
    std::string label;
  };
  struct UpdateFailed {
    std::string message;
  };
  struct RepoDeleted {
    std::string label;
  };
  struct DeleteFailed {
    std::string message;
  };
  struct RefsLoaded {
    std::string owner, id;
    std::vector<BranchItem> branches;
    std::vector<CommitItem> commits;
  };
  struct RefsFailed {
    std::string owner, id, message;
  };
  struct CommitLoaded {
    std::string owner, id, commit, message;  // message: the commit's text, empty when unavailable
    std::vector<TreeEntry> entries;
  };
  struct CommitFailed {
    std::string owner, id, commit, message;
  };
  struct TreeLoaded {
    std::string owner, id, commit, path;
    std::vector<TreeEntry> entries;
  };
  struct TreeFailed {
    std::string owner, id, commit, path, message;
  };
  struct PreviewLoaded {
    FilePreview preview;
  };
  struct PreviewFailed {
    std::string owner, id, commit, path, message;
  };
  struct LiveStatus {
    std::string text;
    services::live::LiveState state = services::live::LiveState::Connecting;
  };
  struct LoadFailed {
    std::string message;
  };

  std::variant<CatalogLoading, CatalogLoaded, AccessLoaded, TagCatalogLoaded, TagCatalogFailed, TagChanged,
               TagChangeFailed, RepoCreated, CreateFailed, SettingsLoaded, RepoUpdated, UpdateFailed, RepoDeleted,
               DeleteFailed, RefsLoaded, RefsFailed, CommitLoaded, CommitFailed, TreeLoaded, TreeFailed,
               PreviewLoaded, PreviewFailed, LiveStatus, LoadFailed>
      value;
};

using RequestSender = runtime::UnboundedSender<ReposRequest>;
using RequestReceiver = runtime::UnboundedReceiver<ReposRequest>;
using EventSender = runtime::UnboundedSender<ReposEvent>;
using EventReceiver = runtime::UnboundedReceiver<ReposEvent>;

// One live change, for the task to fold into its next reload.
struct LiveChange {};
using LiveChangeSender = runtime::UnboundedSender<LiveChange>;
using LiveChangeReceiver = runtime::UnboundedReceiver<LiveChange>;

// Pushes the event and wakes the view once; a view that dropped its receiver loses it
// and nobody is woken.
void send_event(const EventSender& events, const runtime::WakeHandle& wake, ReposEvent event);

// ---- Repository requests --------------------------------------------------------------

// users/{owner}/code/repos/{id} below the API root (query and fragment dropped, one
// trailing "/" dropped). Each name is one percent-encoded segment; "." and ".." are
// refused rather than dropped, since either would point the request at another resource.
std::expected<std::string, std::string> repo_url(std::string_view api_root, std::string_view owner,
                                                 std::string_view id);
// The repository URL with `sub_path` split at "/" (empty pieces skipped).
std::expected<std::string, std::string> repo_path_url(std::string_view api_root, std::string_view owner,
                                                      std::string_view id, std::string_view sub_path);
// .../tags/{tag}, the tag one segment whatever it holds ("a/b" is "a%2Fb").
std::expected<std::string, std::string> repo_tag_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view id, std::string_view tag);
// users/{owner}/code/repos: an owner's repositories with the caller's permissions.
std::expected<std::string, std::string> owner_repos_url(std::string_view api_root, std::string_view owner);

// The settings files, in the order create and update write them.
inline constexpr std::string_view kSettingsFiles[] = {"name",        "summary",           "description",
                                                      "config/type", "config/build_disk", "config/branch/default"};

Fetch<void> update_tag(const services::client::HttpClient& client, std::string api_root, std::string owner, std::string id,
                       std::string tag, bool add);
Fetch<void> write_setting(const services::client::HttpClient& client, std::string api_root, std::string owner,
                          std::string id, std::string file, std::string text);
Fetch<void> set_visibility(const services::client::HttpClient& client, std::string api_root, std::string owner,
                           std::string id, bool is_public);
Fetch<void> delete_repo(const services::client::HttpClient& client, std::string api_root, std::string owner,
                        std::string id);
// The file's text, trimmed, surrounding double quotes removed, trimmed again; nothing on
// any failure or when nothing is left.
runtime::Task<std::optional<std::string>> read_setting(const services::client::HttpClient& client, std::string api_root,
                                                       std::string owner, std::string id, std::string file);

// ---- Git requests ---------------------------------------------------------------------

// .../commits/{commit}/files/{path…}: the commit one segment, the path's pieces one each
// ("/src/lib/" and "src/lib" alike).
std::expected<std::string, std::string> git_files_url(std::string_view api_root, std::string_view owner,
                                                      std::string_view id, std::string_view commit,
                                                      std::string_view path);
// .../commits/{commit}/message.
std::expected<std::string, std::string> commit_message_url(std::string_view api_root, std::string_view owner,
                                                           std::string_view id, std::string_view commit);
// One Git listing in answer order; with `empty_on_502` a 502 answer is an empty list.
Fetch<std::vector<RawGitEntry>> git_list(const services::client::HttpClient& client, std::string url, std::string context,
                                         bool empty_on_502);
// A folder's entries at a commit (empty path: the top), rows without a name skipped.
Fetch<std::vector<TreeEntry>> list_directory(const services::client::HttpClient& client, std::string api_root,
                                             std::string owner, std::string id, std::string commit, std::string path);
// The commit's first 8 bytes when it is longer and the cut falls on a character boundary.
std::string short_commit(std::string_view commit);
// The preview built from a blob answer for the request's keys.
FilePreview file_preview(std::string owner, std::string id, std::string commit, std::string requested_path,
                         RawBlob blob);

// ---- The catalogue ---------------------------------------------------------------------

inline constexpr std::size_t kCatalogPage = 200;
inline constexpr std::size_t kCatalogCap = 10000;
inline constexpr std::size_t kAccessInFlight = 8;

const std::string& accessible_repos_query();
const std::string& accessible_images_query();

// Posts one GraphQL document and gives the answer's data. The one place this backend
// speaks GraphQL.
Fetch<GqlData> fetch_catalog_page(const services::client::HttpClient& client, std::string endpoint, std::string query,
                                  std::uint64_t limit, std::uint64_t offset);
Fetch<std::vector<RepoAccess>> load_owner_access(const services::client::HttpClient& client, std::string api_root,
                                                 std::string owner);
// A successful response's body as a list of directory entries.
std::expected<std::vector<DirectoryEntry>, std::string> read_directory_listing(const platform::http::Response& response);
// CatalogLoading, then CatalogLoaded and AccessLoaded, or LoadFailed.
runtime::Task<void> load_catalog(std::string api_root, const services::client::HttpClient& client,
                                 const EventSender& events, const runtime::WakeHandle& wake);

// ---- Flows ---------------------------------------------------------------------------------

// Each ends with its one event; create and update reload the catalogue (through `reload`)
// before their success event, delete after its own.
struct FlowContext {
  const services::client::HttpClient& client;
  const std::string& api_root;
  const EventSender& events;
  const runtime::WakeHandle& wake;
  std::function<runtime::Task<void>()> reload;
};

runtime::Task<void> load_tag_catalog(const FlowContext& context);
// True when the tag changed (the caller then schedules a reload).
runtime::Task<bool> change_tag(const FlowContext& context, ReposRequest::UpdateTag request);
runtime::Task<void> create_repo(const FlowContext& context, RepoForm form);
runtime::Task<void> load_settings(const FlowContext& context, ReposRequest::LoadSettings request);
runtime::Task<void> update_repo(const FlowContext& context, RepoForm before, RepoForm after);
runtime::Task<void> remove_repo(const FlowContext& context, ReposRequest::DeleteRepo request);
runtime::Task<void> load_refs(const FlowContext& context, ReposRequest::LoadRefs request);
runtime::Task<void> load_commit(const FlowContext& context, ReposRequest::LoadCommit request);
runtime::Task<void> load_tree(const FlowContext& context, ReposRequest::LoadTree request);
// Ends without its event once `stopped` is set (the fetch was stopped: its answer, a
// cancelled transfer, is nobody's).
runtime::Task<void> load_preview(const FlowContext& context, ReposRequest::LoadPreview request,
                                 std::shared_ptr<const std::atomic<bool>> stopped = nullptr);

// ---- Live updates --------------------------------------------------------------------------

// "/u/*/i/*/e/*" and "/u/*/r/*/e/*".
std::vector<std::string> live_patterns();

// Follows the live events of every repository and image: reports the subscription's state
// as LiveStatus events and turns each "event" message into one LiveChange. Ends when the
// stop signal turns true or its sender goes, or when the subscription ends.
runtime::Task<void> watch_live_changes(services::client::Connection connection, EventSender events,
                                       runtime::WakeHandle wake, runtime::LatestReader<bool> stop,
                                       LiveChangeSender changes);

// ---- The task ------------------------------------------------------------------------------

inline constexpr std::chrono::seconds kReloadEvery{30};
inline constexpr std::chrono::milliseconds kChangeReloadEvery{500};

using Clock = std::chrono::steady_clock;

// The task's time: the steady clock by default; tests move a clock of their own.
using Timing = runtime::TaskClock;

// What the task starts its live-update loop with; tests put their own loop in its place.
struct LiveLoopInputs {
  services::client::Connection connection;
  EventSender events;
  runtime::WakeHandle wake;
  runtime::LatestReader<bool> stop;
  LiveChangeSender changes;
};
using LiveLoopStarter = std::function<runtime::JoinHandle<void>(LiveLoopInputs)>;

struct TaskHooks {
  Timing timing;
  LiveLoopStarter start_live;  // spawns watch_live_changes when empty
};

// Spawns `run` on the current runtime.
void start(RequestReceiver requests, EventSender events, services::client::Connection connection,
           runtime::WakeHandle wake);

// The task body: builds the client (LoadFailed and the end when it cannot), starts the
// live loop, loads the catalogue, then serves requests, live changes and the two reload
// intervals until Shutdown or the end of the request channel; then stops the live loop
// and waits for it.
runtime::Task<void> run(RequestReceiver requests, EventSender events, services::client::Connection connection,
                        runtime::WakeHandle wake, TaskHooks hooks = {});

}  // namespace kavro::apps::repos::backend
