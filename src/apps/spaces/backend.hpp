#pragma once
// The spaces view's backend: a task on the main runtime that is the view's only road to
// the service and to the local disk. The view sends `SpacesRequest` values and drains
// `SpacesEvent` values; every event sent is followed by one signal on the view's wake
// handle, and an event whose receiver has gone is dropped without one.
//
// The task serves one request at a time in arrival order; transfers and deletions run
// as detached tasks that report once per item; local reads run on the blocking pool.
// Every failure is a text ready to show: "Could not …" and the cause.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/records/directory_entry.hpp"
#include "domain/spaces/records.hpp"
#include "platform/json.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/runtime/latest.hpp"
#include "platform/runtime/task_clock.hpp"
#include "platform/runtime/task_type.hpp"
#include "platform/runtime/wake.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/live/manager.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::spaces {

using namespace domain::spaces;

// From the live loop to the backend task.
struct SpacesLiveNotice {
  struct CatalogChanged {};
  struct ContentChanged {
    std::string owner;
    std::string space;
  };
  std::variant<CatalogChanged, ContentChanged> value;
};

// From the view to the backend task; alternatives in their fixed order.
struct SpacesRequest {
  struct Refresh {};
  struct LoadTagCatalog {};
  struct UpdateTag {
    std::string owner, space, tag;
    bool attach = true;
  };
  struct CreateSpace {
    std::unique_ptr<SpaceForm> form;
    // The program does not end before the backend has answered it.
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct UpdateSpace {
    std::unique_ptr<std::pair<SpaceForm, SpaceForm>> forms;  // before, after
    // The program does not end before the backend has answered it.
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct DeleteSpace {
    std::string owner, space;
  };
  struct LoadDirectory {
    std::string owner, space, path;
  };
  struct PreviewFile {
    std::string owner, space, path;
  };
  struct OpenForEditing {
    std::string owner, space, path;
    std::string etag;
    std::optional<std::string> content_type;
  };
  struct CreatePath {
    std::string owner, space, path;
  };
  struct SaveFile {
    std::string owner, space, path, content, etag, content_type;
  };
  struct ListLocalDirectory {
    std::filesystem::path path;
  };
  struct PreviewLocalFile {
    std::filesystem::path path;
  };
  // A transfer under way keeps the program from ending until its last item is done, as
  // a create or an edit does.
  struct Upload {
    std::string owner, space;
    std::vector<UploadItem> items;
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct Download {
    std::string owner, space;
    std::vector<DownloadItem> items;
    platform::runtime::ExitHold hold = platform::runtime::hold_exit();
  };
  struct DeleteRemote {
    std::string owner, space;
    std::vector<DeleteTarget> items;
  };
  struct DeleteLocal {
    std::vector<LocalDeleteItem> items;
  };
  // What an upload would replace, asked before the dialog lets it start.
  struct CheckUpload {
    std::string owner, space;
    std::vector<UploadItem> items;
    std::uint64_t check = 0;  // repeated in the answer
  };
  // Which local files a download would replace, asked the same way.
  struct CheckDownload {
    std::string owner, space;
    std::vector<DownloadItem> items;
    std::uint64_t check = 0;  // repeated in the answer
  };
  struct Shutdown {};

  std::variant<Refresh, LoadTagCatalog, UpdateTag, CreateSpace, UpdateSpace, DeleteSpace, LoadDirectory, PreviewFile,
               OpenForEditing, CreatePath, SaveFile, ListLocalDirectory, PreviewLocalFile, Upload, Download,
               DeleteRemote, DeleteLocal, CheckUpload, CheckDownload, Shutdown>
      value;
};

// From the backend to the view; alternatives in their fixed order. A label is
// "{owner}/{space}"; a message is ready to show.
struct SpacesEvent {
  struct CatalogLoading {};
  struct CatalogLoaded {
    std::vector<SpaceRow> rows;
  };
  struct CatalogAccess {
    std::vector<SpaceAccess> access;
  };
  struct TagCatalogLoaded {
    std::vector<std::string> tags;
  };
  struct TagCatalogFailed {
    std::string message;
  };
  struct TagChanged {
    std::string owner, space, tag;
    bool attach = true;
  };
  struct TagChangeFailed {
    std::string owner, space, message;
  };
  struct SpaceCreated {
    std::string label;
  };
  struct SpaceCreateFailed {
    std::string message;
  };
  struct SpaceUpdated {
    std::string label;
  };
  struct SpaceUpdateFailed {
    std::string message;
  };
  struct SpaceDeleted {
    std::string label;
  };
  struct SpaceDeleteFailed {
    std::string message;
  };
  struct DirectoryLoaded {
    std::string owner, space, path;
    DirectoryListing listing;
  };
  struct DirectoryFailed {
    std::string owner, space, path, message;
  };
  struct FilePreviewLoaded {
    std::string owner, space, path, text;
    bool truncated = false;
  };
  struct FilePreviewFailed {
    std::string owner, space, path, message;
  };
  struct EditorContentLoaded {
    std::string owner, space, path, content, etag, content_type;
  };
  struct EditorLoadFailed {
    std::string owner, space, path, message;
  };
  struct PathCreated {
    std::string owner, space, path;
  };
  struct PathCreateFailed {
    std::string message;
  };
  struct FileSaved {
    std::string owner, space, path;
  };
  struct FileSaveFailed {
    std::string message;
  };
  struct LocalDirectoryListed {
    std::filesystem::path path;
    std::vector<LocalEntry> entries;
  };
  struct LocalDirectoryFailed {
    std::filesystem::path path;
    std::string message;
  };
  struct LocalPreviewLoaded {
    std::filesystem::path path;
    std::string text;
    bool truncated = false;
  };
  struct LocalPreviewFailed {
    std::filesystem::path path;
    std::string message;
  };
  struct OperationItemDone {
    std::string item_key;
    std::optional<std::string> message;  // none on success
    // A download's files left as they were because they changed after the check named
    // them, each as a file item of its own, for the user to be asked about again.
    std::vector<DownloadItem> ask_again = {};
  };
  struct ContentChanged {
    std::string owner, space;
  };
  struct LiveStatus {
    std::string text;
    LiveState state = LiveState::Connecting;
  };
  struct CatalogFailed {
    std::string message;
  };
  struct BackendFailed {
    std::string message;
  };
  // The remote files ("/path") each upload item would replace, by item key; or why that
  // could not be learnt.
  struct UploadChecked {
    std::uint64_t check = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> replaced;
    std::optional<std::string> failure;
  };
  // The local files each download item would replace, by item key; or why that could not
  // be learnt.
  struct DownloadChecked {
    std::uint64_t check = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> replaced;
    std::optional<std::string> failure;
    // The same files as they were seen, by item key: only these are replaced.
    std::vector<std::pair<std::string, std::vector<LocalFileSeen>>> seen = {};
  };

  std::variant<CatalogLoading, CatalogLoaded, CatalogAccess, TagCatalogLoaded, TagCatalogFailed, TagChanged,
               TagChangeFailed, SpaceCreated, SpaceCreateFailed, SpaceUpdated, SpaceUpdateFailed, SpaceDeleted,
               SpaceDeleteFailed, DirectoryLoaded, DirectoryFailed, FilePreviewLoaded, FilePreviewFailed,
               EditorContentLoaded, EditorLoadFailed, PathCreated, PathCreateFailed, FileSaved, FileSaveFailed,
               LocalDirectoryListed, LocalDirectoryFailed, LocalPreviewLoaded, LocalPreviewFailed, OperationItemDone,
               ContentChanged, LiveStatus, CatalogFailed, BackendFailed, UploadChecked,
               DownloadChecked>
      value;
};

using RequestSender = platform::runtime::UnboundedSender<SpacesRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<SpacesRequest>;
using EventSender = platform::runtime::UnboundedSender<SpacesEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<SpacesEvent>;
using NoticeSender = platform::runtime::UnboundedSender<SpacesLiveNotice>;
using NoticeReceiver = platform::runtime::UnboundedReceiver<SpacesLiveNotice>;

}  // namespace kavro::apps::spaces

namespace kavro::apps::spaces::backend {

template <class T>
using Fetch = platform::runtime::Task<std::expected<T, std::string>>;
using Outcome = std::optional<std::string>;  // none: success; else the failure message
using HttpClient = services::client::HttpClient;
using Wake = platform::runtime::WakeHandle;

// Pushes the event and, when the view still listens, signals its wake handle once.
void send_event(const EventSender& events, const Wake& wake, SpacesEvent event);

// ---- Catalogue ----------------------------------------------------------------------

inline constexpr std::size_t kCatalogPage = 200;
inline constexpr std::size_t kCatalogOffsetCap = 10000;
inline constexpr std::size_t kAccessInFlight = 8;
inline constexpr std::chrono::milliseconds kCatalogRetryDelay{200};

// The "AccessibleSpaces" query text.
extern const std::string_view kAccessibleSpacesQuery;

// Every space the signed-in user can reach, paged until a short page, a page that adds
// no new key, or the offset cap.
Fetch<std::vector<SpaceRow>> fetch_accessible_spaces(const HttpClient& client, std::string api_root);
// One page's body read into rows, for the fetch above and its tests: the rows kept (blank
// id or owner dropped) and the number of records the page held.
struct CatalogPage {
  std::vector<SpaceRow> rows;
  std::size_t records = 0;
};
std::expected<CatalogPage, std::string> read_catalog_page(std::string_view body);
// The records of a page's "data", as the shared GraphQL call hands it over.
std::expected<CatalogPage, std::string> read_catalog_data(const platform::json::Value& data);

// The records of an owner's space listing (and of the tag catalogue).
using domain::records::DirectoryEntry;
std::expected<std::vector<DirectoryEntry>, std::string> parse_space_access(std::string_view body);

// One complete catalogue load with its events (loading, rows, access or failure).
platform::runtime::Task<void> load_catalog(const HttpClient& client, std::string api_root, const EventSender& events,
                                           const Wake& wake);

// ---- Space content over REST --------------------------------------------------------

std::expected<std::string, std::string> space_url(std::string_view api_root, std::string_view owner,
                                                  std::string_view space);
std::expected<std::string, std::string> space_path_url(std::string_view api_root, std::string_view owner,
                                                       std::string_view space, std::string_view path);
std::expected<std::string, std::string> content_url(std::string_view api_root, std::string_view owner,
                                                    std::string_view space, std::string_view path);
// "users"/{owner}/"code"/"spaces", the owner's space listing.
std::expected<std::string, std::string> owner_spaces_url(std::string_view api_root, std::string_view owner);
// One path segment, percent-encoded; "." and ".." are refused.
std::expected<std::string, std::string> encode_segment(std::string_view segment);

std::string content_type_for(std::string_view name);
std::string normalize_permissions(const std::vector<std::string>& permissions);
std::string normalize_permissions(std::string_view text);

Fetch<DirectoryListing> list_directory(const HttpClient& client, std::string api_root, std::string owner,
                                       std::string space, std::string path);
// The listing body alone; `label` names the space in the message.
std::expected<std::vector<SpaceEntry>, std::string> read_listing(std::string_view body, std::string_view label);
// Whether the "x-kvr-permissions" value (absent: nothing) allows writes.
bool listing_writable(std::optional<std::string_view> header);

platform::runtime::Task<void> delete_remote_paths(HttpClient client, std::string api_root, std::string owner,
                                                  std::string space, std::vector<DeleteTarget> items,
                                                  EventSender events, Wake wake);

// ---- Local file access (blocking; run on the blocking pool) --------------------------

inline constexpr std::size_t kPreviewLimit = 262144;

struct LocalPreview {
  std::string text;
  bool truncated = false;
};
struct LocalScanEntry {
  std::filesystem::path path;
  bool is_folder = false;

  bool operator==(const LocalScanEntry&) const = default;
};

std::expected<std::vector<LocalEntry>, std::string> read_local_directory(std::filesystem::path folder);
std::expected<LocalPreview, std::string> read_local_preview(std::filesystem::path file);
std::expected<std::vector<LocalScanEntry>, std::string> scan_local_tree(std::filesystem::path path);
std::expected<void, std::string> delete_local_path(std::filesystem::path path);

platform::runtime::Task<void> delete_local_paths(std::vector<LocalDeleteItem> items, EventSender events, Wake wake);

// ---- Live updates ----------------------------------------------------------------------

inline constexpr std::string_view kLivePattern = "/u/*/s/*/e/*";

// The notice one live event stands for, or none when it is not about a space.
std::optional<SpacesLiveNotice> live_notice_for(const services::live::LiveEvent& event);
SpacesEvent::LiveStatus live_status_for(const services::live::LiveStatus& status);

platform::runtime::Task<void> run_live_updates(std::shared_ptr<services::live::LiveManager> live, EventSender events,
                                               Wake wake, platform::runtime::LatestReader<bool> stop,
                                               NoticeSender notices);

// ---- Tags, settings and whole spaces ---------------------------------------------------

Fetch<void> update_space_tag(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                             std::string tag, bool attach);
Fetch<void> write_space_setting(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                                std::string setting, std::string text);
Fetch<void> delete_space(const HttpClient& client, std::string api_root, std::string owner, std::string space);

Fetch<std::vector<std::string>> load_tag_catalog(const HttpClient& client, std::string api_root);
// Creation with roll-back; the catalogue reload after success is the caller's.
Fetch<void> create_space(const HttpClient& client, std::string api_root, SpaceForm form);
// The changed settings and tag differences; a failure says how many were applied.
Fetch<void> update_space(const HttpClient& client, std::string api_root, SpaceForm before, SpaceForm after);
// "{}; {} earlier change{} already applied" for a count above 0, else the message alone.
std::string with_applied_count(std::string message, std::size_t applied);

// ---- File operations of the open space ---------------------------------------------------

inline constexpr std::size_t kEditorLimit = 2 * 1024 * 1024;

struct Preview {
  std::string text;
  bool truncated = false;
};
struct EditorContent {
  std::string content, etag, content_type;
};

Fetch<Preview> preview_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                            std::string path);
Fetch<EditorContent> open_for_editing(const HttpClient& client, std::string api_root, std::string owner,
                                      std::string space, std::string path, std::string etag,
                                      std::optional<std::string> content_type);
Fetch<void> create_path(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                        std::string path);
Fetch<void> save_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                      std::string path, std::string content, std::string etag, std::string content_type);

// ---- Transfers ---------------------------------------------------------------------------

// Whether a name from a remote listing may become one local file or folder name.
bool safe_local_name(std::string_view name);

// The remote files an upload would replace, each "/path", for the dialog to name before
// anything is sent: the local item walked as the upload walks it, each remote folder on
// its way listed once (one that is not there holds nothing).
Fetch<std::vector<std::string>> files_an_upload_replaces(const HttpClient& client, const std::string& api_root,
                                                         const std::string& owner, const std::string& space,
                                                         const UploadItem& item);
// The same for every item, answered with one UploadChecked event.
platform::runtime::Task<void> check_upload(HttpClient client, std::string api_root, SpacesRequest::CheckUpload check,
                                           EventSender events, Wake wake);
// The local files a download would replace (a folder's walked through the remote
// listings), for the dialog to name before anything is written; one DownloadChecked event.
platform::runtime::Task<void> check_download(HttpClient client, std::string api_root,
                                             SpacesRequest::CheckDownload check, EventSender events, Wake wake);
// Why an upload item left out the remote files ("/path") that appeared after its check.
std::string upload_kept_text(const std::vector<std::string>& kept);
// Each holds `hold` until its last item is done; a failure whose view has gone is kept
// for the program to say as it ends.
platform::runtime::Task<void> upload_items(HttpClient client, std::string api_root, std::string owner,
                                           std::string space, std::vector<UploadItem> items, EventSender events,
                                           Wake wake, platform::runtime::ExitHold hold = {});
platform::runtime::Task<void> download_items(HttpClient client, std::string api_root, std::string owner,
                                             std::string space, std::vector<DownloadItem> items, EventSender events,
                                             Wake wake, platform::runtime::ExitHold hold = {});
// How a finished download takes its name: over whatever is there, only where nothing
// is, or only over the very file the check saw (`seen`).
enum class Placing : std::uint8_t { Replace, OnlyIfAbsent, OnlyIfSeen };
struct PlaceRule {
  Placing how = Placing::Replace;
  LocalFileSeen seen;
};
// Whether the file was written, or left as it was: one created since the check, or the
// file the check named changed since.
enum class Placed : std::uint8_t { Written, CreatedMeanwhile, Changed };
// Writes beside the final name and puts it in place by `rule`; never through a link below
// a folder it created (`guarded`: the local path's last name came from the service).
Fetch<Placed> download_file(const HttpClient& client, std::string api_root, std::string owner, std::string space,
                            std::string remote_path, std::filesystem::path local_path, bool guarded = false,
                            PlaceRule rule = {});
// Why a download item left local files as they were: those created after its check, and
// those the check named that changed since.
std::string download_kept_text(const std::vector<std::string>& created, const std::vector<std::string>& changed);

// ---- The task ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The task's time: tests replace both to move time by hand.
using TaskClock = platform::runtime::TaskClock;

inline constexpr std::chrono::seconds kReloadEvery{30};
inline constexpr std::chrono::milliseconds kNoticeDelay{150};
inline constexpr std::chrono::seconds kReloadSpacing{1};
inline constexpr std::uint64_t kClientTimeoutSeconds = 30;

// When a catalogue notice reloads: the later of now + 150 ms and the last load + 1 s.
Clock::time_point notice_deadline(Clock::time_point now, Clock::time_point last_load);

// Without the connection's live-events manager there is no live loop.
platform::runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests, EventSender events,
                                  Wake wake,
                                  TaskClock clock = {});

}  // namespace kavro::apps::spaces::backend
