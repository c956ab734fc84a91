#pragma once
// The explorer's worker: its state, and the handling of one request to its
// end. Requests are handled one at a time in the order sent; every failure an
// operation reports becomes a notice (or a sign-in message) and the worker
// carries on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/requests.hpp"
#include "platform/runtime/channel.hpp"
#include "services/config/loaded_config.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::apps::explorer::worker::backend {

inline constexpr std::string_view kBackendTarget = "kavro_tui::apps::explorer::domain::backend";
inline constexpr std::string_view kExplorerTarget = "kavro_tui::apps::explorer";

// What the shell's launch hands the worker.
struct LaunchSettings {
  std::optional<std::filesystem::path> config_path;  // the start-up location
  std::optional<std::string> editor;
  std::optional<std::string> start_path;
  std::optional<std::filesystem::path> config_override;  // the start-up CA bundle, kept in every reload
  std::optional<std::string> profile;
  std::uint64_t timeout_seconds = 30;
  bool debug = false;
};

struct ExplorerBackend {
  api::ExplorerApiClient client = api::empty_client();
  services::config::LoadedConfig config;
  std::optional<std::filesystem::path> config_path;
  std::optional<std::string> editor;
  std::optional<std::string> start_path;
  std::optional<std::filesystem::path> config_override;
  std::optional<std::string> session_profile;
  std::uint64_t timeout_seconds = 30;
  bool debug = false;
  services::config::TimestampMode timestamps = services::config::TimestampMode::Full;
  std::optional<ProfileRecord> remembered_profile;
  std::optional<ExplorerOp> held_operation;
  // The node the held operation acts on, and whether the question was ours
  // (a folder delete) rather than the service's: ours, once answered, sends
  // the write as it stands, without the service's confirmation header.
  tree::Path held_selection;
  bool held_here = false;
  platform::runtime::UnboundedSender<ExplorerEvent> events;
};

ExplorerBackend make_backend(const LaunchSettings& settings, platform::runtime::UnboundedSender<ExplorerEvent> events);

// Puts one event on the worker's channel; dropped when the view is gone.
void send_event(ExplorerBackend& backend, ExplorerEvent event);
// Replaces the notice; a focused tree hands the focus to the content pane.
void set_notice(ExplorerSnapshot& snapshot, ExplorerNotice notice);
// set_notice with an error notice of that message.
void show_error(ExplorerSnapshot& snapshot, std::string message);
// Sends the snapshot back (never while the screen is Loading), with the
// remembered user name when the connection is the same.
void publish_snapshot(ExplorerBackend& backend, ExplorerSnapshot snapshot);
// Records the start-up CA bundle in a newly loaded configuration and keeps it.
void reload_config_location(ExplorerBackend& backend, services::config::LoadedConfig config);

// Loads the configuration at the worker's start; its failure stops the worker.
std::expected<void, std::string> load_initial_config(ExplorerBackend& backend);

// Resets the view to loading, resolves the profile, builds the client,
// checks the session and reads the top of the tree.
platform::runtime::Task<std::expected<void, std::string>> initialize(ExplorerBackend& backend,
                                                                    std::optional<std::string> profile);

platform::runtime::Task<void> handle_request(ExplorerRequest request, ExplorerBackend& backend);

// --- the tree operations ---------------------------------------------------

// "/v1/users/ann/vis" gives /v1/users, /v1/users/ann, /v1/users/ann/vis.
std::vector<std::string> ancestor_paths(std::string_view path);

// The root for writing: a copy of the shared tree that replaces it in the snapshot.
tree::TreeNode& writable_tree(ExplorerSnapshot& snapshot);

platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> fetch_node(api::ExplorerApiClient& client,
                                                                                ExplorerSnapshot& snapshot,
                                                                                std::vector<std::string> id_path,
                                                                                std::string resource_path);
platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> load_selection(api::ExplorerApiClient& client,
                                                                                    ExplorerBackend& backend,
                                                                                    ExplorerSnapshot& snapshot);
platform::runtime::Task<std::expected<tree::TreeEntry, std::string>> load_and_show(api::ExplorerApiClient& client,
                                                                                   ExplorerBackend& backend,
                                                                                   ExplorerSnapshot& snapshot);
platform::runtime::Task<void> reveal_path(api::ExplorerApiClient& client, ExplorerBackend& backend,
                                          ExplorerSnapshot& snapshot, std::string path);
// Sends the write, reloads what it changed; a first refusal that asks for
// confirmation is held. A folder delete is held and asked about before any
// request unless `asked_here` (the user already said yes). True when the
// snapshot is to be published.
platform::runtime::Task<bool> perform_write(ExplorerBackend& backend, ExplorerSnapshot& snapshot, ExplorerOp op,
                                            bool confirmed, bool asked_here = false);

// --- visual and code resources ----------------------------------------------

// A resource the selection lies in: its kind (none when no path names one) and path.
struct VisualRef {
  std::optional<services::resource_catalog::Kind> kind;  // plot, grid, mail or doc
  std::string path;
  bool operator==(const VisualRef&) const = default;
};
struct CodeRef {
  std::optional<services::resource_catalog::Kind> kind;  // job or repo
  std::string path;
  bool operator==(const CodeRef&) const = default;
};

VisualRef find_visual_resource(const std::vector<std::string>& paths);
CodeRef find_code_resource(const std::vector<std::string>& paths);
std::string rendered_file_path(const VisualRef& ref, std::string_view extension);
std::string with_size_query(std::string_view path, const platform::tui::Rect& area);

// Nothing to show (the browser was opened), a text to show, or a failure text.
struct ViewOutcome {
  std::optional<std::string> text;
};
platform::runtime::Task<std::expected<ViewOutcome, std::string>> open_view(api::ExplorerApiClient& client,
                                                                           ExplorerSnapshot& snapshot,
                                                                           ViewKind kind);

// How many links the ansi view follows before it gives up.
inline constexpr int kMaxLinkHops = 32;

}  // namespace kavro::apps::explorer::worker::backend
