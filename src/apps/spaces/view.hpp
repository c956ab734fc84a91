#pragma once
// The spaces window: the list of spaces, the open space's browser, the local pane beside
// it and the dialogs over them. mod.cpp builds it and answers the view contract; its
// actions, dialogs, file work and backend events each have their own file.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/bulk_actions/targets.hpp"
#include "view_parts/tag_dialog.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/dialogs.hpp"
#include "apps/spaces/chat.hpp"
#include "apps/spaces/draw.hpp"
#include "apps/spaces/entry_dialogs.hpp"
#include "apps/spaces/list_state.hpp"
#include "apps/spaces/mod.hpp"
#include "apps/spaces/space_dialog.hpp"
#include "apps/spaces/workspace.hpp"
#include "view_contract/external_request.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/page_list.hpp"
#include "view_contract/view_base.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/terminal.hpp"
#include "common/ui/dim.hpp"

namespace kavro::apps::spaces::window {

using view_contract::ActionId;
using view_contract::InputLayer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace tags = view_parts::tag_dialog;

inline constexpr std::string_view kUnavailable = "Space service is unavailable";
inline constexpr std::string_view kLocalUnavailable = "Local filesystem worker is unavailable";
inline constexpr std::chrono::milliseconds kContentDebounce{250};

inline constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter details  Shift+Enter browse  m chat  t tag  s share  / search  Ctrl+R refresh";

inline std::string without_chat(std::string text) {
  for (std::size_t at; (at = text.find("m chat  ")) != std::string::npos;) text.erase(at, 8);
  return text;
}

// VISUAL, else EDITOR, else vim; a value that is not UTF-8 counts as unset.
inline std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value && *value && platform::text::is_valid_utf8(value)) return value;
  }
  return "vim";
}

inline fs::path starting_root() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

// The view's wait for the content of a file it asked to edit or view.
struct PendingEditorLoad {
  std::string owner, space, path;
  bool read_only = false;
  bool matches(std::string_view o, std::string_view s, std::string_view p) const {
    return owner == o && space == s && path == p;
  }
};

// An edit handed to the shell, waiting for the edited text.
struct PendingEdit {
  std::string owner, space, path, content, etag, content_type;
  platform::runtime::OneshotReceiver<std::string> reply;
  platform::runtime::OneshotReceiver<std::string> failed;  // why no text came, where it is kept
};

class SpacesView final : public view_parts::ListView<SpacesRequest, SpacesEvent> {
 public:
  SpacesView(const view_contract::ViewContext& context, Hosting hosting);

  // ---- Contract ----
  void set_username(std::string_view name) override;
  void on_feature_flags_changed() override;
  // The launch's target selected once rows and the account's name are both there.
  void take_launch_target();
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override;
  void shutdown() override;
  std::optional<std::string> status_text() const override;

 private:
  // ---- Overlays: bottom first ----
  void add_overlays();

  // ---- The space dialog and its tag chooser ----
  void open_space_create();
  void open_space_edit();
  void request_tag_catalogue();

  // A create dialog names the signed-in user as owner, who may become known only
  // after the dialog opened.
  void follow_username();
  void space_dialog_event(const platform::tui::Event& event);
  void submit_space(SpacesRequest request);
  void open_staged_tags();
  void handle_tag_chooser_key(const platform::tui::Event& event);
  bool chooser_serves(std::string_view owner, std::string_view space) const;
  void open_chat();
  void chat_event(const platform::tui::Event& event);
  bool assistant_allowed() const;
  bool send(SpacesRequest request);
  void draw_list(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) override;
  bool busy() const override;

  // ---- Status ----
  void set_status(std::string text);

  // ---- Layers and search ----
  // An open space's browser covers the list (the page); its tree and the local pane
  // beside it each have a search of their own.
  const domain::search::SearchInput* pane_search() const override;
  bool any_search_active() const override;
  void search_key(const platform::tui::Event& event) override;

  // ---- Actions ----
  enum class Place { List, Tree, Local };
  Place place() const;
  void move_tree(std::int64_t delta);
  void run_action(ActionId id) override;
  void list_action(ActionId id);
  std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const override;
  RefreshPlan refresh_plan() override;
  void reload_local();
  // The page's list that has the focus: the tree, else the local pane beside it.
  view_contract::PageList page_list();
  view_contract::PageList tree_list();
  view_contract::PageList local_list();
  void tree_action(ActionId id);
  void tree_left();
  void tree_right();
  void local_action(ActionId id);
  void local_left();
  void local_right();
  void toggle_local();
  void hide_local();
  void close_space();

  // ---- Select, open, folders ----
  void select_current();
  void select_local();
  void list_local_folder(fs::path path);
  void set_local_root(fs::path root);
  void open_selected_space();
  void request_directory(const std::string& path);

  // One sleeping task per deadline: it only signals the wake handle.
  void wake_at(Clock::time_point deadline);
  void fire_preview();

  // ---- The editor ----
  bool editor_busy() const;
  void edit_selected();
  void edit_local();
  void queue_view(const std::string& path, std::string text);
  void external(view_contract::ExternalRequest request);
  void editor_content(SpacesEvent::EditorContentLoaded e);
  bool tick_first() override { return poll_edit(); }
  bool tick_last(bool changed) override;
  bool poll_edit();

  // ---- Operations ----
  std::vector<TreeLine> selected_entries() const;
  std::vector<fs::path> selected_local() const;
  static bool is_local_folder(const fs::path& path);
  void open_remote_delete();
  void open_local_delete();
  void open_upload();
  void open_download();
  // The download dialog for `items` into `target`, its check sent: nothing starts before
  // each local file it replaces is named.
  void ask_download(std::vector<OperationItem> items, const std::filesystem::path& target);
  // A new question about the files a download left because they changed since named.
  void ask_again();
  static std::string strip_slashes(std::string_view text, bool leading_only);
  static std::vector<UploadItem> upload_list(const OperationDialog& op);
  static std::vector<DownloadItem> download_list(const OperationDialog& op);
  void start_operation();
  void finish_operation();
  void operation_event(const platform::tui::Event& event);
  void preview_event(const platform::tui::Event& event);

  // ---- Create a path, delete a space ----
  void open_file_dialog();
  void file_event(const platform::tui::Event& event);
  void open_space_delete();
  void delete_event(const platform::tui::Event& event);

  // ---- Bulk results ----
  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override;
  bool reload_rows() override { return send(SpacesRequest{SpacesRequest::Refresh{}}); }

  // ---- Events ----
  void take_event(SpacesEvent event) override;
  void on(SpacesEvent::CatalogLoading);
  void on(SpacesEvent::CatalogLoaded e);
  void on(SpacesEvent::CatalogAccess e);
  void on(SpacesEvent::TagCatalogLoaded e);
  void on(SpacesEvent::TagCatalogFailed e);
  void on(SpacesEvent::TagChanged e);
  void on(SpacesEvent::TagChangeFailed e);
  void close_space_dialog();

  // A failure goes back into the dialog that sent the form, so it can be mended there.
  void space_write_failed(std::string message);
  void on(SpacesEvent::SpaceCreated e);
  void on(SpacesEvent::SpaceCreateFailed e);
  void on(SpacesEvent::SpaceUpdated e);
  void on(SpacesEvent::SpaceUpdateFailed e);
  void on(SpacesEvent::SpaceDeleted e);
  void on(SpacesEvent::SpaceDeleteFailed e);
  void on(SpacesEvent::DirectoryLoaded e);
  void on(SpacesEvent::DirectoryFailed e);
  void on(SpacesEvent::FilePreviewLoaded e);
  void on(SpacesEvent::FilePreviewFailed e);
  void on(SpacesEvent::EditorContentLoaded e);
  void on(SpacesEvent::EditorLoadFailed e);
  void on(SpacesEvent::PathCreated e);
  void on(SpacesEvent::PathCreateFailed e);
  void on(SpacesEvent::FileSaved e);
  void on(SpacesEvent::FileSaveFailed e);
  bool under_root(const fs::path& path) const;
  void on(SpacesEvent::LocalDirectoryListed e);
  void on(SpacesEvent::LocalDirectoryFailed e);
  void apply_local_listing(const fs::path& folder, std::vector<LocalEntry> entries);
  void on(SpacesEvent::LocalPreviewLoaded e);
  void on(SpacesEvent::LocalPreviewFailed e);
  void on(SpacesEvent::OperationItemDone e);
  void on(SpacesEvent::ContentChanged e);
  void on(SpacesEvent::LiveStatus e);
  void on(SpacesEvent::CatalogFailed e);
  void on(SpacesEvent::BackendFailed e);
  void on(SpacesEvent::UploadChecked e);
  void on(SpacesEvent::DownloadChecked e);

  SpacesState state_;
  services::features::FeatureFlags flags_;
  std::string editor_;
  Workspace workspace_;
  std::optional<SpaceBrowser> browser_;
  std::optional<PendingEditorLoad> pending_editor_load_;
  std::optional<PendingEdit> pending_edit_;
  std::optional<std::string> refresh_failure_;
  std::optional<PreviewDialog> preview_;
  std::optional<FileDialog> file_;
  std::optional<ChatDialog> chat_;
  std::optional<TypeToConfirm> delete_;
  std::optional<SpaceDialog> space_;
  std::optional<domain::records::tag_dialog::TagDialog> tag_chooser_;
  bool chooser_for_space_dialog_ = false;  // staged: changes go into the space dialog's form
  std::optional<OperationDialog> operation_;
  std::uint64_t transfer_checks_ = 0;  // the questions of what transfers replace, numbered
  std::optional<Clock::time_point> preview_deadline_;
  Debounce folder_reload_;
  bool local_shown_ = false;
  bool local_focused_ = false;
};

}  // namespace kavro::apps::spaces::window
