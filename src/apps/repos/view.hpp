#pragma once
// The repositories window: the list of repositories, the open repository's browser and
// the dialogs over them. mod.cpp builds it and answers the view contract; its keys and
// actions, browser and backend events have their own files.
#include "apps/repos/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/bulk_actions/targets.hpp"
#include "view_parts/tag_dialog.hpp"
#include "apps/repos/backend.hpp"
#include "apps/repos/delete_dialog.hpp"
#include "apps/repos/draw.hpp"
#include "apps/repos/repo_dialog.hpp"
#include "apps/repos/list_state.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/view_base.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/terminal.hpp"
#include "view_contract/bindings.hpp"
#include "common/ui/tags.hpp"

namespace kavro::apps::repos::window {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
namespace tags = view_parts::tag_dialog;
using backend::ReposEvent;
using backend::ReposRequest;
using domain::repos::RepoRow;
using state::Pane;
using state::RepoBrowser;
using view_contract::ActionId;
using view_contract::InputLayer;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kUnavailable = "Repository service is unavailable";
inline constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter details  t tag  s share  Shift+B browse Git  Ctrl+R refresh";

inline std::string editor_command() {
  if (const char* v = std::getenv("VISUAL")) return v;
  if (const char* e = std::getenv("EDITOR")) return e;
  return "vim";
}

inline std::string label_of(std::string_view owner, std::string_view id) { return fmt::format("@{}/{}", owner, id); }

struct ReadOnlySession {
  std::string name;
  platform::runtime::OneshotReceiver<view_contract::Done> done;
};

class ReposView final : public view_parts::ListView<ReposRequest, ReposEvent> {
 public:
  ReposView(const view_contract::ViewContext& context, view_contract::Hosting hosting);

  // ---- Contract ----
  void set_username(std::string_view name) override;
  // The launch's target selected once rows and the account's name are both there.
  void take_launch_target();
  void shutdown() override;
  std::optional<std::string> status_text() const override;

 private:
  // ---- Overlays, bottom first: repository dialog, delete dialog, tag chooser, bulk dialog ----
  void add_overlays();
  void set_status(std::string text);
  void draw_list(tui::Frame& frame, tui::Rect body, bool nested) override;
  // A feed that settles turns the live label's spinner.
  bool busy() const override { return services::live::settling(state_.live_state); }

  // ---- Dialog keys ----
  void tag_dialog_key(const tui::Event& event);
  void delete_dialog_key(const tui::Event& event);
  void repo_dialog_key(const tui::Event& event);
  void open_staged_tags();

  // ---- Search ----
  // The open repository's browser has a search of its own.
  const domain::search::SearchInput* pane_search() const override { return browser_ ? &browser_->search : nullptr; }
  void search_key(const tui::Event& event) override;

  // ---- Actions ----
  void run_action(ActionId id) override;
  // The browser's pane that has the focus, as the kit's page list.
  view_contract::PageList pane_list();
  void browser_action(ActionId id);
  std::uint64_t preview_count() const;
  void move_in_browser(std::int64_t delta);
  void enter_tree();
  void focus_pane(view_contract::PageFocus to);
  void tree_left();
  void tree_right();
  void browser_select();
  void request_listing(const std::string& path);
  RefreshPlan refresh_plan() override;
  std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const override;

  // Only the one letter counts; an own repository always passes.
  bool permitted(const RepoRow& row, char letter);
  void request_tag_catalog();
  void open_create();
  void open_edit(const RepoRow& row);
  void open_delete(const RepoRow& row);

  // ---- Browser ----
  void open_browser();
  void close_browser();
  void select_commit(const std::string& commit);
  void request_preview(const std::string& path);
  void sync_preview();
  void read_only_edit();
  void open_read_only(const std::string& name, const std::string& content);
  bool tick_first() override { return settle_editor(); }
  bool settle_editor();

  // ---- Bulk batches ----
  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override;
  bool reload_rows() override { return requests_.send(ReposRequest{ReposRequest::Refresh{}}); }
  void apply_tag_locally(std::string_view key, const std::string& tag, bool attach);

  // ---- Events ----
  bool browser_is(std::string_view owner, std::string_view id) const;
  bool browser_at(std::string_view owner, std::string_view id, std::string_view commit) const;
  bool dialog_is(std::string_view owner, std::string_view id) const;
  bool chooser_is(std::string_view owner, std::string_view id) const;
  void focus_repo(const std::string& key);
  void take_event(ReposEvent event) override;
  void on(ReposEvent::CatalogLoading&);
  void on(ReposEvent::CatalogLoaded& e);
  void on(ReposEvent::AccessLoaded& e);
  void on(ReposEvent::TagCatalogLoaded& e);
  void on(ReposEvent::TagCatalogFailed& e);
  void on(ReposEvent::TagChanged& e);
  void on(ReposEvent::TagChangeFailed& e);
  void on(ReposEvent::RepoCreated& e);
  void on(ReposEvent::RepoUpdated& e);
  void save_failed(std::string message);
  void on(ReposEvent::CreateFailed& e);
  void on(ReposEvent::UpdateFailed& e);
  void on(ReposEvent::SettingsLoaded& e);
  void on(ReposEvent::RepoDeleted& e);
  void on(ReposEvent::DeleteFailed& e);
  void on(ReposEvent::RefsLoaded& e);
  void on(ReposEvent::RefsFailed& e);
  void on(ReposEvent::CommitLoaded& e);
  void on(ReposEvent::CommitFailed& e);
  void on(ReposEvent::TreeLoaded& e);
  void on(ReposEvent::TreeFailed& e);
  void on(ReposEvent::PreviewLoaded& e);
  void on(ReposEvent::PreviewFailed& e);
  void on(ReposEvent::LiveStatus& e);
  void on(ReposEvent::LoadFailed& e);

  // The shell takes queued editor requests; one still queued counts as a session.
  bool pending_external_ = false;

  state::ReposState state_;
  std::string editor_;
  std::optional<RepoBrowser> browser_;
  std::optional<RepoDialog> repo_dialog_;
  std::optional<TypeToConfirm> delete_dialog_;
  std::optional<domain::records::tag_dialog::TagDialog> tag_dialog_;
  std::optional<ReadOnlySession> session_;
  std::optional<std::pair<std::string, std::string>> pending_open_;
};

}  // namespace kavro::apps::repos::window
