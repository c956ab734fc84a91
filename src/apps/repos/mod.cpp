#include "apps/repos/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/mod.hpp"
#include "apps/computers/tag_dialog.hpp"
#include "apps/repos/backend.hpp"
#include "apps/repos/delete_dialog.hpp"
#include "apps/repos/draw.hpp"
#include "apps/repos/repo_dialog.hpp"
#include "apps/repos/list_state.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_parts/list_view.hpp"
#include "apps/view_parts/list_window.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/terminal.hpp"
#include "apps/view_contract/bindings.hpp"
#include "ui/tags.hpp"

namespace kavro::apps::repos {
namespace {

namespace tui = platform::tui;
namespace pal = view_contract::palette;
namespace tags = computers::tag_dialog;
using backend::ReposEvent;
using backend::ReposRequest;
using backend::RepoRow;
using state::Pane;
using state::RepoBrowser;
using view_contract::ActionId;
using view_contract::InputLayer;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnavailable = "Repository service is unavailable";
constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter details  t tag  s share  Shift+B browse Git  Ctrl+R refresh";
constexpr auto kRefreshShown = std::chrono::milliseconds(280);

std::string editor_command() {
  if (const char* v = std::getenv("VISUAL")) return v;
  if (const char* e = std::getenv("EDITOR")) return e;
  return "vim";
}

std::string label_of(std::string_view owner, std::string_view id) { return fmt::format("@{}/{}", owner, id); }

struct ReadOnlySession {
  std::string name;
  platform::runtime::OneshotReceiver<view_contract::Done> done;
};

class ReposView final : public view_parts::ListView<ReposRequest, ReposEvent> {
 public:
  ReposView(const view_contract::ViewContext& context, view_contract::Hosting hosting)
      : ListView(view_contract::ViewKind::Repos, context, hosting),
        window_({.model = &state_.model(),
                 .show_all = &state_.all_owners,
                 .scope_switchable = &state_.own_scope,
                 .reset = [this](const std::optional<std::string>& key) { state_.select_key(key); },
                 .plural = "repos",
                 .hints = std::string(kHints)}),
        editor_(editor_command()) {
    if (hosted()) {
      state_.all_owners = true;
      state_.own_scope = false;
    }
    start_backends(context, [&](RequestReceiver requests, EventSender events) {
      backend::start(std::move(requests), std::move(events), context.connection, wake());
    });
    add_overlays();
  }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    if (!change_user(name)) return;
    state_.set_user(username_);
    if (browser_) browser_->repo.mine = browser_->repo.owner == username_;
    if (repo_dialog_ && !repo_dialog_->edit_mode) repo_dialog_->owner = username_;
  }

  void apply_launch(const view_contract::LaunchRequest& request) override {
    owner_filter_ = request.owner;
    window_.apply_launch(request, username_);
  }

  void handle_key(const tui::Event& event) override {
    if (overlays_.route_key(event)) return;
    if (browser_ ? browser_->search.active : state_.model().search.active) {
      handle_search_key(event);
      return;
    }
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (!key || key->kind != tui::KeyEventKind::Press) return;
    const auto match = view_contract::bindings::match_key(bindings_, event, "repos");
    if (match.is_action()) run_action(match.action().id);
  }

  void handle_action(const view_contract::Action& action) override {
    if (overlays_.any_open() || state_.model().search.active || (browser_ && browser_->search.active)) return;
    run_action(action.id);
  }

  InputLayer input_layer() const override {
    if (auto layer = overlays_.input_layer()) return *layer;
    if (browser_ || state_.model().search.active || window_.search_applies()) return InputLayer::Search;
    return state_.is_focused_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  void render(tui::Frame& frame, tui::Rect area) override { render_in(frame, area, area, false); }
  void render_nested_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay) override {
    render_in(frame, body, overlay, true);
  }

  bool tick(view_contract::TickBudget& budget) override {
    bool changed = settle_editor();
    changed = view_parts::tick_in_order(
                  budget, bulk_, [this](const bulk_actions::BatchFinished& batch) { return apply_batch(batch); },
                  [this] { requests_.send(ReposRequest{ReposRequest::Refresh{}}); }, events_, wake(),
                  [this](ReposEvent&& event) { apply_event(std::move(event)); }) ||
              changed;
    return changed;
  }

  void render_footer(tui::Frame& frame, tui::Rect area) override {
    if (browser_ || overlays_.any_open() || area.width == 0 || area.height == 0) return;
    window_.draw_footer(frame.buffer(), area);
  }

  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    if (browser_ && browser_->search.active)
      return view_contract::SearchPrompt{browser_->search.query, "search:", browser_->search.cursor};
    return state_.model().search_prompt();
  }

  void shutdown() override { requests_.send(ReposRequest{ReposRequest::Shutdown{}}); }

  std::optional<std::string> status_text() const override {
    if (!browser_) return std::nullopt;
    return fmt::format("{} refs · {} files", browser_->branches.size() + browser_->commits.size(),
                       browser_->loaded_entry_total());
  }

  std::optional<std::string> header_badges() const override {
    std::string glyph;
    if (refreshing()) {
      glyph = "REFRESHING…";
    } else {
      static constexpr std::string_view kLive[] = {"○ CONNECTING", "● LIVE", "◌ RECONNECTING", "! UNAVAILABLE"};
      glyph = kLive[std::min<int>(state_.live_state, 3)];
    }
    if (browser_) return fmt::format("REPOS  {}  {}", label_of(browser_->repo.owner, browser_->repo.id), glyph);
    const std::size_t filtered = state_.filtered_count();
    const std::string count = window_.search_applies()
                                  ? fmt::format("{} / {} repos", state_.model().visible_count(), filtered)
                                  : fmt::format("{} repos", filtered);
    const std::string title = state_.own_scope ? fmt::format("REPOS  {}  {}  a:{}", state_.all_owners ? "ALL" : "MY",
                                                             count, state_.all_owners ? "my" : "all")
                                               : fmt::format("REPOS  {}", count);
    return fmt::format("{}  {}", title, glyph);
  }

  bool is_text_input_active() const override {
    return overlays_.typing() || state_.model().search.active || (browser_ && browser_->search.active);
  }

  view_contract::FrameCadence frame_cadence() const override {
    const bool busy =
        overlays_.busy() || state_.model().loading || refreshing() ||
        (browser_ && (browser_->refs_loading || !browser_->tree.loading.empty() || browser_->preview.loading ||
                      draw::preview_colouring(*browser_))) ||
        state_.live_state == 0 || state_.live_state == 2;
    return busy ? view_contract::FrameCadence::Every33ms : view_contract::FrameCadence::None;
  }

 private:
  // ---- Overlays, bottom first: repository dialog, delete dialog, tag chooser, bulk dialog ----

  void add_overlays() {
    overlays_.add({.open = [this] { return repo_dialog_.has_value(); },
                   .keys = [this](const tui::Event& e) { repo_dialog_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { draw::render_repo_dialog(f.buffer(), a, *repo_dialog_); },
                   .typing = [] { return true; },
                   .busy = [this] {
                     return repo_dialog_->settings_loading || repo_dialog_->tags_loading || repo_dialog_->saving;
                   }});
    overlays_.add({.open = [this] { return delete_dialog_.has_value(); },
                   .keys = [this](const tui::Event& e) { delete_dialog_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { view_contract::widgets::render(f.buffer(), a, *delete_dialog_); },
                   .typing = [] { return true; },
                   .fits = view_contract::widgets::type_to_confirm_fits});
    overlays_.add({.open = [this] { return tag_dialog_.has_value(); },
                   .keys = [this](const tui::Event& e) { tag_dialog_key(e); },
                   .draw = [this](tui::Frame& f, tui::Rect a) { tags::render(a, f.buffer(), *tag_dialog_); },
                   .typing = [] { return true; },
                   .busy = [this] { return tag_dialog_->busy || tag_dialog_->pending.has_value(); }});
    overlays_.add(bulk_actions::overlay(bulk_));
  }

  bool refreshing() const {
    if (!refreshed_at_) return false;
    const auto now = Clock::now();
    return *refreshed_at_ > now || now - *refreshed_at_ < kRefreshShown;
  }

  void set_status(std::string text) {
    if (browser_)
      browser_->status = std::move(text);
    else
      state_.status() = std::move(text);
  }

  void render_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay, bool nested) {
    if (browser_)
      draw::render_browser(frame.buffer(), body, *browser_, state_.live_state, refreshing(), nested);
    else
      draw::render_list(frame.buffer(), body, state_);
    overlays_.draw(frame, overlay);
  }

  // ---- Dialog keys ----

  void tag_dialog_key(const tui::Event& event) {
    const auto outcome = tags::handle_key(*tag_dialog_, event);
    if (std::holds_alternative<tags::Close>(outcome)) {
      tag_dialog_.reset();
      return;
    }
    const auto* toggle = std::get_if<tags::Toggle>(&outcome);
    if (!toggle) return;
    if (tag_dialog_->staged) {
      if (repo_dialog_) {
        if (toggle->attach)
          repo_dialog_->tags.insert(toggle->tag);
        else
          repo_dialog_->tags.erase(toggle->tag);
      }
      tags::apply_update(*tag_dialog_, toggle->tag, toggle->attach);
      return;
    }
    ReposRequest::UpdateTag request{tag_dialog_->owner, tag_dialog_->resource, toggle->tag, toggle->attach};
    if (!requests_.send(ReposRequest{std::move(request)})) {
      tag_dialog_->pending.reset();
      tag_dialog_->error = std::string(kUnavailable);
    }
  }

  void delete_dialog_key(const tui::Event& event) {
    switch (delete_dialog_->handle(event)) {
      case TypeToConfirm::Outcome::None:
        return;
      case TypeToConfirm::Outcome::Close:
        delete_dialog_.reset();
        return;
      case TypeToConfirm::Outcome::Confirm: {
        TypeToConfirm dialog = std::move(*delete_dialog_);
        delete_dialog_.reset();
        set_status(fmt::format("Deleting {}…", label_of(dialog.owner, dialog.id)));
        ReposRequest::DeleteRepo request{dialog.owner, dialog.id};
        if (!requests_.send(ReposRequest{std::move(request)})) set_status(std::string(kUnavailable));
        return;
      }
    }
  }

  void repo_dialog_key(const tui::Event& event) {
    RepoDialog& dialog = *repo_dialog_;
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key && key->kind != tui::KeyEventKind::Release && key->code.key == tui::Key::Esc) {
      repo_dialog_.reset();
      return;
    }
    if (dialog.saving) return;
    RepoDialog::Outcome outcome = dialog.handle_event(event);
    std::visit(
        [&](auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, RepoDialog::Close>) {
            repo_dialog_.reset();
          } else if constexpr (std::is_same_v<O, RepoDialog::OpenTags>) {
            open_staged_tags();
          } else if constexpr (std::is_same_v<O, RepoDialog::Create>) {
            const std::string key = backend::repo_key(o.form.owner, o.form.id);
            if (std::ranges::any_of(state_.rows(),
                                    [&](const RepoRow& row) { return backend::repo_key(row.owner, row.id) == key; })) {
              dialog.error = fmt::format("@{} already exists; choose another ID", key);
              return;
            }
            dialog.saving = true;
            dialog.error.reset();
            ReposRequest::CreateRepo request{std::make_unique<backend::RepoForm>(std::move(o.form))};
            if (!requests_.send(ReposRequest{std::move(request)})) {
              dialog.saving = false;
              dialog.error = std::string(kUnavailable);
            }
          } else if constexpr (std::is_same_v<O, RepoDialog::Update>) {
            dialog.saving = true;
            dialog.error.reset();
            ReposRequest::UpdateRepo request{std::make_unique<backend::RepoForm>(std::move(o.before)),
                                             std::make_unique<backend::RepoForm>(std::move(o.after))};
            if (!requests_.send(ReposRequest{std::move(request)})) {
              dialog.saving = false;
              dialog.error = std::string(kUnavailable);
            }
          }
        },
        outcome);
  }

  void open_staged_tags() {
    RepoDialog& dialog = *repo_dialog_;
    tags::TagDialog chooser =
        tags::open(dialog.owner, std::string(platform::text::trim(dialog.id.text)), dialog.tags, "repository");
    std::unordered_set<std::string> attached(dialog.tags.begin(), dialog.tags.end());
    chooser.choices = ui::tag_choices_from_set(dialog.tag_catalog, attached);
    tags::set_catalog(chooser, dialog.tag_catalog);
    tag_dialog_ = std::move(chooser);
  }

  // ---- Search ----

  void handle_search_key(const tui::Event& event) {
    if (!browser_) {
      window_.handle_search_key(event);
      return;
    }
    RepoBrowser& b = *browser_;
    const search::SearchInputOutcome outcome = b.search.handle_key(event);
    switch (outcome.tag) {
      case search::SearchInputOutcome::Tag::Changed:
      case search::SearchInputOutcome::Tag::Cancelled:
        b.clamp_tree_cursor();
        sync_preview();
        break;
      case search::SearchInputOutcome::Tag::Navigate:
        move_in_browser(outcome.delta);
        break;
      default:
        break;
    }
  }

  // ---- Actions ----

  void run_action(ActionId id) {
    if (browser_) {
      browser_action(id);
      return;
    }
    switch (id) {
      case ActionId::NavLeft:
        if (auto key = state_.selected_key()) state_.expanded.erase(*key);
        state_.model().clamp_selection();
        return;
      case ActionId::NavRight:
        if (auto key = state_.selected_key()) {
          state_.expanded.insert(*key);
          state_.status().reset();
        }
        state_.model().clamp_selection();
        return;
      case ActionId::NavSelect:
        if (auto key = state_.selected_key()) {
          if (!state_.expanded.erase(*key)) state_.expanded.insert(*key);
          state_.status().reset();
        }
        state_.model().clamp_selection();
        return;
      case ActionId::NavBack:
        if (auto key = state_.selected_key(); key && state_.expanded.erase(*key)) {
          state_.status().reset();
        } else {
          window_.clear_search();
        }
        state_.model().clamp_selection();
        return;
      case ActionId::Refresh:
        refresh();
        return;
      case ActionId::ResourceTag:
      case ActionId::ResourceShare:
        bulk_actions::open(bulk_,
                           id == ActionId::ResourceTag ? bulk_actions::BulkActionKind::Tag
                                                       : bulk_actions::BulkActionKind::Share,
                           bulk_targets());
        return;
      case ActionId::RepoCreate:
        state_.status().reset();
        open_create();
        return;
      case ActionId::RepoEdit:
        if (const RepoRow* row = state_.selected_repo()) open_edit(*row);
        return;
      case ActionId::RepoDelete:
        if (const RepoRow* row = state_.selected_repo()) open_delete(*row);
        return;
      case ActionId::RepoBrowse:
        open_browser();
        return;
      case ActionId::RepoToggleScope:
        state_.status().reset();
        window_.run_list_action(id);
        return;
      default:
        break;
    }
    if (window_.run_list_action(id)) state_.status().reset();
  }

  void browser_action(ActionId id) {
    RepoBrowser& b = *browser_;
    switch (id) {
      case ActionId::NavUp:
        move_in_browser(-1);
        return;
      case ActionId::NavDown:
        move_in_browser(1);
        return;
      case ActionId::NavHalfPageUp:
      case ActionId::NavHalfPageDown: {
        const std::uint64_t h =
            std::max<std::uint64_t>(1, (b.pane == Pane::Preview ? b.view.page.page_height : b.tree_viewport) / 2);
        move_in_browser(id == ActionId::NavHalfPageUp ? -static_cast<std::int64_t>(h) : static_cast<std::int64_t>(h));
        return;
      }
      case ActionId::NavFirst:
        switch (b.pane) {
          case Pane::Branches: b.branch_cursor = 0; break;
          case Pane::Commits: b.commit_cursor = 0; break;
          case Pane::Tree: b.tree_cursor = 0; break;
          case Pane::Preview: b.view.page.scroll = 0; break;
        }
        sync_preview();
        return;
      case ActionId::NavLast: {
        auto last = [](std::size_t n) { return n == 0 ? std::size_t{0} : n - 1; };
        switch (b.pane) {
          case Pane::Branches: b.branch_cursor = last(b.branches.size()); break;
          case Pane::Commits: b.commit_cursor = last(b.commits.size()); break;
          case Pane::Tree: b.tree_cursor = last(b.tree_lines()->size()); break;
          case Pane::Preview: b.view.page.scroll = b.view.page.max_scroll(preview_count()); break;
        }
        sync_preview();
        return;
      }
      case ActionId::NavLeft:
        switch (b.pane) {
          case Pane::Branches: break;
          case Pane::Commits:
            b.pane = b.refs_pane = Pane::Branches;
            b.status.reset();
            break;
          case Pane::Tree: tree_left(); break;
          case Pane::Preview: b.view.page.scroll_x_by(-4, draw::preview_widest(b)); break;
        }
        sync_preview();
        return;
      case ActionId::NavRight:
        switch (b.pane) {
          case Pane::Branches:
          case Pane::Commits:
            b.pane = Pane::Tree;
            b.status.reset();
            break;
          case Pane::Tree: tree_right(); break;
          case Pane::Preview: b.view.page.scroll_x_by(4, draw::preview_widest(b)); break;
        }
        sync_preview();
        return;
      case ActionId::NavNextPane:
      case ActionId::NavPrevPane:
      case ActionId::NavFocusLeft:
      case ActionId::NavFocusRight:
      case ActionId::NavFocusUp:
      case ActionId::NavFocusDown:
        focus_pane(id);
        return;
      case ActionId::NavSelect:
        browser_select();
        return;
      case ActionId::NavBack:
        close_browser();
        state_.status() = "Returned to repository management";
        return;
      case ActionId::NavSearch:
        b.pane = Pane::Tree;
        b.search.active = true;
        b.search.cursor = b.search.query.size();
        b.status.reset();
        return;
      case ActionId::Refresh:
        refresh();
        return;
      case ActionId::RepoCreate:
        state_.status().reset();
        open_create();
        return;
      case ActionId::RepoEdit:
        if (b.pane == Pane::Branches || b.pane == Pane::Commits)
          open_edit(b.repo);
        else
          read_only_edit();
        return;
      case ActionId::RepoDelete:
        open_delete(b.repo);
        return;
      default:
        return;
    }
  }

  std::uint64_t preview_count() const {
    const RepoBrowser& b = *browser_;
    return b.view.lines && b.view.lines->path == b.preview.path ? b.view.lines->line_count() : b.preview_line_count();
  }

  void move_in_browser(std::int64_t delta) {
    RepoBrowser& b = *browser_;
    auto step = [delta](std::size_t cur, std::size_t n) -> std::size_t {
      if (n == 0) return 0;
      const std::int64_t to = static_cast<std::int64_t>(cur) + delta;
      return static_cast<std::size_t>(std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(n) - 1));
    };
    switch (b.pane) {
      case Pane::Branches: b.branch_cursor = step(b.branch_cursor, b.branches.size()); break;
      case Pane::Commits: b.commit_cursor = step(b.commit_cursor, b.commits.size()); break;
      case Pane::Tree: b.tree_cursor = step(b.tree_cursor, b.tree_lines()->size()); break;
      case Pane::Preview:
        b.view.page.scroll_by(delta, preview_count());
        break;
    }
    b.status.reset();
    sync_preview();
  }

  void focus_pane(ActionId id) {
    RepoBrowser& b = *browser_;
    auto go = [&](Pane p, bool left) {
      b.pane = p;
      if (left) b.refs_pane = p;
    };
    const Pane from = b.pane;
    switch (id) {
      case ActionId::NavNextPane:
        if (from == Pane::Branches) go(Pane::Commits, true);
        else if (from == Pane::Commits) go(Pane::Tree, false);
        else if (from == Pane::Tree) go(Pane::Preview, false);
        else go(Pane::Branches, true);
        break;
      case ActionId::NavPrevPane:
        if (from == Pane::Branches) go(Pane::Preview, false);
        else if (from == Pane::Commits) go(Pane::Branches, true);
        else if (from == Pane::Tree) go(Pane::Commits, true);
        else go(Pane::Tree, false);
        break;
      case ActionId::NavFocusLeft:
        if (from == Pane::Branches) go(Pane::Branches, true);
        else if (from == Pane::Commits) go(Pane::Commits, true);
        else if (from == Pane::Tree) go(b.refs_pane, false);
        else go(Pane::Tree, false);
        break;
      case ActionId::NavFocusRight:
        go(from == Pane::Tree || from == Pane::Preview ? Pane::Preview : Pane::Tree, false);
        break;
      case ActionId::NavFocusDown:
        if (from == Pane::Branches || from == Pane::Commits) go(Pane::Commits, true);
        break;
      case ActionId::NavFocusUp:
        if (from == Pane::Branches || from == Pane::Commits) go(Pane::Branches, true);
        break;
      default:
        break;
    }
    b.status.reset();
    sync_preview();
  }

  void tree_left() {
    RepoBrowser& b = *browser_;
    const auto line = b.selected_line();
    if (!line) return;
    if (!line->entry.is_file && b.tree.expanded.contains(line->path)) {
      b.tree.collapse(line->path);
      b.clamp_tree_cursor();
      return;
    }
    const std::size_t slash = line->path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string parent = line->path.substr(0, slash);
    if (auto at = view_contract::lazy_tree::find_line(*b.tree_lines(), parent)) b.tree_cursor = *at;
  }

  void tree_right() {
    RepoBrowser& b = *browser_;
    const auto line = b.selected_line();
    if (!line || line->entry.is_file || b.tree.expanded.contains(line->path)) return;
    b.tree.expanded.insert(line->path);
    ++b.tree.generation;
    if (!b.tree.is_loaded(line->path)) request_listing(line->path);
  }

  void browser_select() {
    RepoBrowser& b = *browser_;
    switch (b.pane) {
      case Pane::Branches:
        if (b.branch_cursor < b.branches.size()) select_commit(b.branches[b.branch_cursor].commit);
        return;
      case Pane::Commits:
        if (b.commit_cursor < b.commits.size()) select_commit(b.commits[b.commit_cursor].id);
        return;
      case Pane::Tree: {
        const auto line = b.selected_line();
        if (!line) return;
        if (line->entry.is_file) {
          request_preview(line->path);
        } else if (auto path = b.toggle_folder()) {
          request_listing(*path);
        }
        return;
      }
      case Pane::Preview:
        return;
    }
  }

  void request_listing(const std::string& path) {
    RepoBrowser& b = *browser_;
    b.tree.mark_loading(path);
    ReposRequest::LoadTree request{b.repo.owner, b.repo.id, b.commit, path};
    if (!requests_.send(ReposRequest{std::move(request)})) b.tree.fail_listing(path, std::string(kUnavailable));
  }

  void refresh() {
    state_.model().marked.clear();
    refreshed_at_ = Clock::now();
    if (browser_) {
      browser_->refs_loading = true;
      browser_->status = "Refreshing refs and repository metadata…";
      ReposRequest::LoadRefs request{browser_->repo.owner, browser_->repo.id};
      requests_.send(ReposRequest{std::move(request)});
    } else {
      state_.status() = "Refreshing repositories and build outputs…";
    }
    requests_.send(ReposRequest{ReposRequest::Refresh{}});
  }

  std::vector<bulk_actions::BulkTarget> bulk_targets() const {
    const auto keys = state_.model().bulk_targets();
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::vector<bulk_actions::BulkTarget> out;
    for (const RepoRow& row : state_.rows()) {
      const std::string key = backend::repo_key(row.owner, row.id);
      if (!wanted.contains(key)) continue;
      bulk_actions::BulkTarget t;
      t.id = key;
      t.label = label_of(row.owner, row.id);
      t.owner = row.owner;
      t.name = row.id;
      t.tags = row.tags;
      t.shared = row.shared;
      t.is_resource = true;
      t.kind = bulk_actions::TargetKind::Repos;
      out.push_back(std::move(t));
    }
    return out;
  }

  // Only the one letter counts; an own repository always passes.
  bool permitted(const RepoRow& row, char letter) {
    if (row.mine) return true;
    const std::string subject = label_of(row.owner, row.id);
    if (row.access.empty()) {
      set_status(fmt::format("Access for {} is still loading", subject));
      return false;
    }
    if (row.access.find(letter) == std::string::npos) {
      set_status(letter == 'w' ? fmt::format("{} requires write (w) permission to edit", subject)
                               : fmt::format("{} requires delete (d) permission", subject));
      return false;
    }
    return true;
  }

  void request_tag_catalog() {
    if (requests_.send(ReposRequest{ReposRequest::LoadTagCatalog{}})) return;
    if (repo_dialog_) {
      repo_dialog_->tags_loading = false;
      repo_dialog_->error = std::string(kUnavailable);
    }
    if (tag_dialog_) {
      tag_dialog_->busy = false;
      tag_dialog_->error = std::string(kUnavailable);
    }
  }

  void open_create() {
    repo_dialog_ = RepoDialog::create(username_);
    request_tag_catalog();
  }

  void open_edit(const RepoRow& row) {
    if (!permitted(row, 'w')) return;
    repo_dialog_ = RepoDialog::edit(row);
    request_tag_catalog();
    requests_.send(ReposRequest{ReposRequest::LoadSettings{row.owner, row.id}});
  }

  void open_delete(const RepoRow& row) {
    if (!permitted(row, 'd')) return;
    delete_dialog_ = open_delete_dialog(row.owner, row.id);
  }

  // ---- Browser ----

  void open_browser() {
    if (browser_) return;
    const RepoRow* row = state_.selected_repo();
    if (!row) return;
    if (!row->mine && row->access.find('r') == std::string::npos) {
      state_.status() = fmt::format("{} requires read (r) permission", label_of(row->owner, row->id));
      return;
    }
    browser_.emplace(*row);
    ReposRequest::LoadRefs request{row->owner, row->id};
    if (!requests_.send(ReposRequest{std::move(request)})) {
      browser_->refs_loading = false;
      browser_->status = std::string(kUnavailable);
    }
  }

  void close_browser() {
    browser_.reset();
    pending_open_.reset();
  }

  void select_commit(const std::string& commit) {
    pending_open_.reset();
    if (!browser_) return;
    RepoBrowser& b = *browser_;
    b.reset_for_commit(commit);
    ReposRequest::LoadCommit request{b.repo.owner, b.repo.id, commit};
    if (!requests_.send(ReposRequest{std::move(request)})) {
      b.tree.fail_listing("", std::string(kUnavailable));
    }
  }

  void request_preview(const std::string& path) {
    if (pending_open_ && pending_open_->second != path) pending_open_.reset();
    if (!browser_ || browser_->commit.empty()) return;
    RepoBrowser& b = *browser_;
    b.preview = backend::FilePreview{};
    b.preview.path = path;
    b.preview.loading = true;
    b.view = state::PreviewView{};
    ReposRequest::LoadPreview request{b.repo.owner, b.repo.id, b.commit, path};
    if (!requests_.send(ReposRequest{std::move(request)})) {
      b.preview.loading = false;
      b.preview.error = std::string(kUnavailable);
    }
  }

  void sync_preview() {
    if (!browser_ || browser_->pane != Pane::Tree) return;
    RepoBrowser& b = *browser_;
    const auto line = b.selected_line();
    if (line && line->entry.is_file) {
      if (b.preview.path == line->path && (b.preview.loading || !b.preview.error)) return;
      request_preview(line->path);
    } else {
      b.preview = backend::FilePreview{};
      b.view = state::PreviewView{};
    }
  }

  void read_only_edit() {
    RepoBrowser& b = *browser_;
    if (session_ || pending_external_) {
      b.status = "A read-only editor session is already active";
      return;
    }
    const auto line = b.selected_line();
    if (!line || !line->entry.is_file || b.commit.empty()) {
      b.status = "Select a file to open it read only in $EDITOR";
      return;
    }
    pending_open_ = std::make_pair(b.commit, line->path);
    if (b.preview.path == line->path && !b.preview.loading && !b.preview.error) {
      if (b.preview.binary) {
        pending_open_.reset();
        b.status = "Binary Git blobs cannot be opened in $EDITOR";
      } else {
        open_read_only(line->path, b.preview.content);
      }
      return;
    }
    b.status = view_contract::spinner_text(fmt::format("Loading {} for read-only editing…", line->path));
    if (!(b.preview.loading && b.preview.path == line->path)) {
      const auto kept = pending_open_;
      request_preview(line->path);
      pending_open_ = kept;
    }
  }

  void open_read_only(const std::string& name, const std::string& content) {
    pending_open_.reset();
    if (session_ || pending_external_) {
      set_status("A read-only editor session is already active");
      return;
    }
    auto [tx, rx] = platform::runtime::oneshot<view_contract::Done>();
    request_external(view_contract::ViewFile{editor_, name, content, std::move(tx)});
    session_ = ReadOnlySession{name, std::move(rx)};
    set_status(fmt::format("Viewing {} read only in {} · repository writes are disabled", name, editor_));
  }

  bool settle_editor() {
    if (!session_) return false;
    auto got = session_->done.try_receive();
    if (!got && got.error() == platform::runtime::OneshotFailure::empty) return false;
    if (got)
      set_status(fmt::format("Closed read-only {} · no repository changes were written", session_->name));
    else
      set_status("Read-only editor closed without returning");
    session_.reset();
    return true;
  }

  // ---- Bulk batches ----

  bool apply_batch(const bulk_actions::BatchFinished& batch) {
    auto& marks = state_.model().marked;
    for (const std::string& id : batch.succeeded) marks.erase(id);
    for (const bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
    bool reload = false;
    if (const auto* tag = std::get_if<bulk_actions::TagChange>(&batch.change)) {
      for (const std::string& key : batch.succeeded) apply_tag_locally(key, tag->tag, tag->attach);
    } else {
      reload = !batch.succeeded.empty();
    }
    state_.status() = fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
    return reload;
  }

  void apply_tag_locally(std::string_view key, const std::string& tag, bool attach) {
    auto& rows = state_.edit_rows();
    auto row = std::ranges::find_if(rows, [&](const RepoRow& r) { return backend::repo_key(r.owner, r.id) == key; });
    if (row != rows.end()) {
      if (attach) {
        if (std::ranges::find(row->tags, tag) == row->tags.end()) {
          row->tags.push_back(tag);
          std::ranges::sort(row->tags);
        }
        if (tag == "ignore") {
          state_.remove_key(key);
          return;
        }
      } else {
        state::remove_text(row->tags, tag);
      }
    }
    state_.model().clamp_selection();
  }

  // ---- Events ----

  bool browser_is(std::string_view owner, std::string_view id) const {
    return browser_ && browser_->repo.owner == owner && browser_->repo.id == id;
  }
  bool browser_at(std::string_view owner, std::string_view id, std::string_view commit) const {
    return browser_is(owner, id) && browser_->commit == commit;
  }
  bool dialog_is(std::string_view owner, std::string_view id) const {
    return repo_dialog_ && repo_dialog_->owner == owner && platform::text::trim(repo_dialog_->id.text) == id;
  }
  bool chooser_is(std::string_view owner, std::string_view id) const {
    return tag_dialog_ && tag_dialog_->owner == owner && tag_dialog_->resource == id;
  }

  void focus_repo(const std::string& key) { state_.model().select_visible_key(key); }

  void apply_event(ReposEvent event) {
    std::visit([this](auto& e) { on(e); }, event.value);
  }

  void on(ReposEvent::CatalogLoading&) { state_.model().loading = true; }

  void on(ReposEvent::CatalogLoaded& e) {
    std::vector<RepoRow> rows = std::move(e.rows);
    keep_hosted_rows(rows, [](const RepoRow& r) { return backend::repo_key(r.owner, r.id); });
    state_.replace_rows(std::move(rows), username_);
    if (window_.take_launch_target(username_) == view_parts::ListWindow::Target::Open) open_browser();
    if (browser_) {
      const std::string key = backend::repo_key(browser_->repo.owner, browser_->repo.id);
      auto row = std::ranges::find_if(state_.rows(),
                                      [&](const RepoRow& r) { return backend::repo_key(r.owner, r.id) == key; });
      if (row != state_.rows().end()) {
        browser_->repo = *row;
      } else {
        close_browser();
        state_.status() = "This repository is no longer available";
      }
    }
  }

  void on(ReposEvent::AccessLoaded& e) {
    auto& rows = state_.edit_rows();
    for (const backend::RepoAccess& access : e.access) {
      auto row =
          std::ranges::find_if(rows, [&](const RepoRow& r) { return backend::repo_key(r.owner, r.id) == access.key; });
      if (row != rows.end()) row->access = access.access;
    }
    if (browser_) {
      const std::string key = backend::repo_key(browser_->repo.owner, browser_->repo.id);
      auto row = std::ranges::find_if(rows, [&](const RepoRow& r) { return backend::repo_key(r.owner, r.id) == key; });
      if (row != rows.end()) browser_->repo = *row;
    }
    state_.model().clamp_selection();
  }

  void on(ReposEvent::TagCatalogLoaded& e) {
    if (repo_dialog_) {
      repo_dialog_->tag_catalog = ui::tag_choices_from_tree(e.tags, repo_dialog_->tags);
      repo_dialog_->tags_loading = false;
    }
    if (tag_dialog_) tags::set_catalog(*tag_dialog_, e.tags);
  }

  void on(ReposEvent::TagCatalogFailed& e) {
    if (repo_dialog_) {
      repo_dialog_->tags_loading = false;
      repo_dialog_->error = e.message;
    }
    if (tag_dialog_) tags::fail_catalog(*tag_dialog_, e.message);
  }

  void on(ReposEvent::TagChanged& e) {
    const std::string key = backend::repo_key(e.owner, e.id);
    apply_tag_locally(key, e.tag, e.add);
    if (browser_is(e.owner, e.id)) {
      auto& t = browser_->repo.tags;
      if (e.add) {
        if (std::ranges::find(t, e.tag) == t.end()) t.push_back(e.tag);
      } else {
        state::remove_text(t, e.tag);
      }
    }
    if (chooser_is(e.owner, e.id)) tags::apply_update(*tag_dialog_, e.tag, e.add);
  }

  void on(ReposEvent::TagChangeFailed& e) {
    if (chooser_is(e.owner, e.id)) tags::fail_update(*tag_dialog_, e.message);
  }

  void on(ReposEvent::RepoCreated& e) {
    repo_dialog_.reset();
    focus_repo(e.label);
    state_.status() = fmt::format("Created @{}", e.label);
  }

  void on(ReposEvent::RepoUpdated& e) {
    repo_dialog_.reset();
    focus_repo(e.label);
    set_status(fmt::format("Updated @{}", e.label));
  }

  void save_failed(std::string message) {
    if (repo_dialog_) {
      repo_dialog_->saving = false;
      repo_dialog_->error = std::move(message);
    } else {
      set_status(std::move(message));
    }
  }
  void on(ReposEvent::CreateFailed& e) { save_failed(std::move(e.message)); }
  void on(ReposEvent::UpdateFailed& e) { save_failed(std::move(e.message)); }

  void on(ReposEvent::SettingsLoaded& e) {
    if (!dialog_is(e.owner, e.id)) return;
    std::string disk(platform::text::trim(e.build_disk));
    std::string branch(platform::text::trim(e.default_branch));
    if (disk.empty()) disk = "4g";
    if (branch.empty()) branch = "main";
    repo_dialog_->build_disk = TextField::with(disk, {.limit = 4});
    repo_dialog_->default_branch = TextField::with(branch, {.limit = 128});
    if (repo_dialog_->loaded) {
      repo_dialog_->loaded->build_disk = disk;
      repo_dialog_->loaded->default_branch = branch;
    }
    repo_dialog_->settings_loading = false;
  }

  void on(ReposEvent::RepoDeleted& e) {
    close_browser();
    state_.remove_key(e.label);
    state_.status() = fmt::format("Deleted @{}", e.label);
  }

  void on(ReposEvent::DeleteFailed& e) { set_status(std::move(e.message)); }

  void on(ReposEvent::RefsLoaded& e) {
    if (!browser_is(e.owner, e.id)) return;
    RepoBrowser& b = *browser_;
    b.apply_refs(std::move(e.branches), std::move(e.commits));
    b.status.reset();
    if (b.commit.empty()) {
      std::optional<std::string> candidate;
      if (b.branch_cursor < b.branches.size()) candidate = b.branches[b.branch_cursor].commit;
      if (auto commit = b.commit_to_open(candidate)) select_commit(*commit);
    }
  }

  void on(ReposEvent::RefsFailed& e) {
    if (!browser_is(e.owner, e.id)) return;
    browser_->refs_loading = false;
    browser_->status = std::move(e.message);
  }

  void on(ReposEvent::CommitLoaded& e) {
    if (browser_at(e.owner, e.id, e.commit)) {
      browser_->message = std::move(e.message);
      browser_->store_listing("", std::move(e.entries));
    }
    sync_preview();
  }

  void on(ReposEvent::CommitFailed& e) {
    if (browser_at(e.owner, e.id, e.commit)) browser_->fail_listing("", std::move(e.message));
  }

  void on(ReposEvent::TreeLoaded& e) {
    if (!browser_at(e.owner, e.id, e.commit)) return;
    browser_->store_listing(e.path, std::move(e.entries));
    sync_preview();
  }

  void on(ReposEvent::TreeFailed& e) {
    if (browser_at(e.owner, e.id, e.commit)) browser_->fail_listing(e.path, std::move(e.message));
  }

  void on(ReposEvent::PreviewLoaded& e) {
    backend::FilePreview& p = e.preview;
    if (!browser_at(p.owner, p.id, p.commit) || browser_->preview.path != p.path) return;
    const bool pending = pending_open_ && pending_open_->first == p.commit && pending_open_->second == p.path;
    const std::string path = p.path;
    browser_->preview = std::move(p);
    browser_->view = state::PreviewView{};
    if (!pending) return;
    if (browser_->preview.binary) {
      pending_open_.reset();
      set_status("Binary Git blobs cannot be opened in $EDITOR");
    } else {
      pending_open_.reset();
      open_read_only(path, browser_->preview.content);
    }
  }

  void on(ReposEvent::PreviewFailed& e) {
    if (!browser_at(e.owner, e.id, e.commit) || browser_->preview.path != e.path) return;
    browser_->preview.loading = false;
    browser_->preview.error = e.message;
    if (pending_open_ && pending_open_->first == e.commit && pending_open_->second == e.path) {
      pending_open_.reset();
      browser_->status = fmt::format("Could not open {} read only: {}", e.path, e.message);
    }
  }

  void on(ReposEvent::LiveStatus& e) {
    if (e.state == 3 && !e.text.empty()) set_status(e.text);
    state_.live_state = e.state;
    state_.live_text = std::move(e.text);
  }

  void on(ReposEvent::LoadFailed& e) {
    state_.model().loading = false;
    set_status(std::move(e.message));
  }

  // The shell takes queued editor requests; one still queued counts as a session.
  bool pending_external_ = false;

  state::ReposState state_;
  view_parts::ListWindow window_;
  std::string editor_;
  std::optional<RepoBrowser> browser_;
  std::optional<RepoDialog> repo_dialog_;
  std::optional<TypeToConfirm> delete_dialog_;
  std::optional<tags::TagDialog> tag_dialog_;
  std::optional<ReadOnlySession> session_;
  std::optional<std::pair<std::string, std::string>> pending_open_;
  std::optional<Clock::time_point> refreshed_at_;
};

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context,
                                                         view_contract::Hosting hosting) {
  if (context.kind != view_contract::ViewKind::Repos) return nullptr;
  return std::make_unique<ReposView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, view_contract::Hosting{});
}

}  // namespace kavro::apps::repos
