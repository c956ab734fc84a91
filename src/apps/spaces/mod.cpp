#include "apps/spaces/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/mod.hpp"
#include "apps/computers/tag_dialog.hpp"
#include "apps/spaces/backend.hpp"
#include "apps/spaces/dialogs.hpp"
#include "apps/spaces/chat.hpp"
#include "apps/spaces/draw.hpp"
#include "apps/spaces/entry_dialogs.hpp"
#include "apps/spaces/list_state.hpp"
#include "apps/spaces/space_dialog.hpp"
#include "apps/spaces/workspace.hpp"
#include "apps/view_contract/external_request.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_parts/list_view.hpp"
#include "apps/view_parts/list_window.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/terminal.hpp"
#include "ui/dim.hpp"

namespace kavro::apps::spaces {
namespace {

using view_contract::ActionId;
using view_contract::InputLayer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace tags = computers::tag_dialog;

constexpr std::string_view kUnavailable = "Space service is unavailable";
constexpr std::string_view kLocalUnavailable = "Local filesystem worker is unavailable";
constexpr std::chrono::milliseconds kRefreshMark{280};
constexpr std::chrono::milliseconds kContentDebounce{250};

constexpr std::string_view kHints =
    "↑↓/jk move  Space select  Enter details  Shift+Enter browse  m chat  t tag  s share  / search  Ctrl+R refresh";

std::string without_chat(std::string text) {
  for (std::size_t at; (at = text.find("m chat  ")) != std::string::npos;) text.erase(at, 8);
  return text;
}

// VISUAL, else EDITOR, else vim; a value that is not UTF-8 counts as unset.
std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value && *value && platform::text::is_valid_utf8(value)) return value;
  }
  return "vim";
}

fs::path starting_root() {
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
};

class SpacesView final : public view_parts::ListView<SpacesRequest, SpacesEvent> {
 public:
  SpacesView(const view_contract::ViewContext& context, Hosting hosting)
      : ListView(view_contract::ViewKind::Spaces, context, hosting),
        window_({.model = &state_.model(),
                 .show_all = &state_.show_all,
                 .scope_switchable = &state_.scope_switchable,
                 .reset = [this](const std::optional<std::string>& key) { state_.select_key(key); },
                 .plural = "spaces",
                 .hints = std::string(kHints)}),
        flags_(context.connection.feature_flags),
        editor_(editor_command()) {
    workspace_.root = starting_root();
    if (hosted()) window_.pin_scope();
    start_backends(context, [&](RequestReceiver requests, EventSender events) {
      backend::Settings settings{context.connection.api_root, context.connection.token, context.connection.ca_bundle,
                                 context.connection.live};
      platform::runtime::spawn(backend::run(std::move(settings), std::move(requests), std::move(events), wake()));
    });
    add_overlays();
  }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    if (!change_user(name)) return;
    state_.set_user(username_);
    if (browser_) {
      browser_->row.is_mine = platform::text::equals_ignoring_ascii_case(browser_->row.owner, username_);
      browser_->recompute_writable();
    }
  }

  void on_feature_flags_changed() override {}

  void apply_launch(const view_contract::LaunchRequest& request) override {
    owner_filter_ = request.owner;
    window_.apply_launch(request, username_);
  }

  void handle_key(const platform::tui::Event& event) override {
    if (overlays_.route_key(event)) return;
    if (search_has_keyboard()) {
      search_key(event);
      return;
    }
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || key->kind != platform::tui::KeyEventKind::Press) return;
    const auto match = view_contract::bindings::match_key(bindings_, event, "spaces");
    if (match.is_action()) run_action(match.action().id);
  }

  void handle_action(const view_contract::Action& action) override {
    if (overlays_.any_open() || any_search_active()) return;
    run_action(action.id);
  }

  InputLayer input_layer() const override {
    if (auto layer = overlays_.input_layer()) return *layer;
    return base_input_layer();
  }

  void render(platform::tui::Frame& frame, platform::tui::Rect area) override { render_in(frame, area, area); }
  void render_nested_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay) override {
    render_in(frame, body, overlay);
  }

  bool tick(view_contract::TickBudget& budget) override {
    bool changed = poll_edit();
    changed = view_parts::tick_in_order(
                  budget, bulk_, [this](const bulk_actions::BatchFinished& batch) { return apply_batch(batch); },
                  [this] { send(SpacesRequest{SpacesRequest::Refresh{}}); }, events_, wake(),
                  [this](SpacesEvent&& event) { apply_event(std::move(event)); }) ||
              changed;
    const auto now = Clock::now();
    if (preview_deadline_ && now >= *preview_deadline_) {
      preview_deadline_.reset();
      fire_preview();
      changed = true;
    }
    if (folder_reload_.fire(now)) {
      if (browser_) {
        for (const std::string& folder : browser_->loaded_folders()) request_directory(folder);
      }
      changed = true;
    }
    return changed;
  }

  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (browser_ || overlays_.any_open() || area.is_empty()) return;
    window_.set_hints(assistant_allowed() ? std::string(kHints) : without_chat(std::string(kHints)));
    window_.draw_footer(frame.buffer(), area);
  }

  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    auto prompt = [](const search::SearchInput& input) {
      return view_contract::SearchPrompt{input.query, "search:", input.cursor};
    };
    if (local_shown_ && local_focused_ && workspace_.search.active) return prompt(workspace_.search);
    if (browser_ && browser_->search.active) return prompt(browser_->search);
    if (state_.model().search.active) return prompt(state_.model().search);
    return std::nullopt;
  }

  void shutdown() override { requests_.send(SpacesRequest{SpacesRequest::Shutdown{}}); }

  std::optional<std::string> status_text() const override {
    if (!browser_) return std::nullopt;
    const auto line = browser_->selected_line();
    return fmt::format("@{} │ {} │ {} loaded │ {}", browser_->key(), line ? "/" + line->path : std::string("/"),
                       browser_->loaded_entry_count(), browser_->writable ? "read/write" : "read only");
  }

  std::optional<std::string> header_badges() const override {
    const bool marking = state_.refresh_mark && Clock::now() < *state_.refresh_mark + kRefreshMark;
    const std::string mark = marking ? "  REFRESHING…" : "";
    if (browser_) return fmt::format("SPACES  @{}{}", browser_->key(), mark);
    std::string text = window_.header_badges();
    // The list window says "refreshing…" while loading; the spaces title marks a refresh alone.
    if (auto at = text.find("  refreshing…"); at != std::string::npos) text.erase(at);
    return text + mark;
  }

  bool is_text_input_active() const override {
    return overlays_.typing() || state_.model().search.active || workspace_.search.active ||
           (browser_ && browser_->search.active);
  }

  view_contract::FrameCadence frame_cadence() const override {
    const bool marking = state_.refresh_mark && Clock::now() < *state_.refresh_mark + kRefreshMark;
    const bool busy = overlays_.busy() || state_.model().loading || marking ||
                      (local_shown_ && !workspace_.loading.empty()) || (browser_ && !browser_->tree.loading.empty());
    return busy ? view_contract::FrameCadence::Every33ms : view_contract::FrameCadence::None;
  }

 private:
  // ---- Overlays: bottom first ----

  void add_overlays() {
    overlays_.add({.open = [this] { return file_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { file_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     draw_file_dialog(frame.buffer(), area, *file_);
                   },
                   .typing = [] { return true; },
                   .busy = [this] { return file_->busy; }});
    overlays_.add({.open = [this] { return delete_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { delete_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     view_contract::widgets::render(frame.buffer(), area, *delete_);
                   },
                   .typing = [] { return true; },
                   .fits = view_contract::widgets::type_to_confirm_fits});
    overlays_.add(bulk_actions::overlay(bulk_));
    overlays_.add({.open = [this] { return preview_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { preview_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     draw_preview(frame.buffer(), area, *preview_);
                   },
                   .busy = [this] { return preview_->loading || preview_->colouring(); }});
    overlays_.add({.open = [this] { return operation_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { operation_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     draw_operation(frame.buffer(), area, *operation_);
                   },
                   .busy = [this] { return operation_->pending(); },
                   .fits = view_contract::at_least(kOperationMinimum.width, kOperationMinimum.height)});
    overlays_.add({.open = [this] { return chat_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { chat_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     draw_chat(frame.buffer(), area, *chat_);
                   }});
    overlays_.add({.open = [this] { return space_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { space_dialog_event(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     follow_username();
                     ui::dim_area(frame.buffer(), area);
                     space_dialog::render(frame.buffer(), area, *space_);
                   },
                   .typing = [] { return true; },
                   .busy = [this] { return space_->busy || space_->catalogue_loading; }});
    // Over the space dialog: the chooser it opens takes the keys first.
    overlays_.add({.open = [this] { return tag_chooser_.has_value(); },
                   .keys = [this](const platform::tui::Event& event) { handle_tag_chooser_key(event); },
                   .draw = [this](platform::tui::Frame& frame, platform::tui::Rect area) {
                     ui::dim_area(frame.buffer(), area);
                     tags::render(area, frame.buffer(), *tag_chooser_);
                   },
                   .typing = [] { return true; },
                   .busy = [this] { return tag_chooser_->busy || tag_chooser_->pending.has_value(); }});
  }

  // ---- The space dialog and its tag chooser ----

  void open_space_create() {
    state_.status().reset();
    space_ = space_dialog::open_create(username_);
    request_tag_catalogue();
  }

  void open_space_edit() {
    const SpaceRow* row = state_.selected_space();
    if (!row) return;
    const std::string key = space_key(*row);
    if (!row->is_mine && row->permissions.find('w') == std::string::npos) {
      state_.status() = row->permissions.empty() ? fmt::format("Access for @{} is still loading", key)
                                                 : fmt::format("@{} requires write (w) permission to edit", key);
      return;
    }
    state_.status().reset();
    space_ = space_dialog::open_edit(*row);
    request_tag_catalogue();
  }

  void request_tag_catalogue() {
    if (send(SpacesRequest{SpacesRequest::LoadTagCatalog{}})) return;
    if (space_) space_dialog::catalogue_failed(*space_, std::string(kUnavailable));
    if (tag_chooser_) tags::fail_catalog(*tag_chooser_, std::string(kUnavailable));
  }

  // A create dialog names the signed-in user as owner, who may become known only
  // after the dialog opened.
  void follow_username() {
    if (space_ && !space_->editing) space_->owner = username_;
  }

  void space_dialog_event(const platform::tui::Event& event) {
    follow_username();
    auto outcome = space_dialog::handle_key(*space_, event);
    if (std::holds_alternative<space_dialog::Close>(outcome)) {
      space_.reset();
    } else if (std::holds_alternative<space_dialog::OpenTags>(outcome)) {
      open_staged_tags();
    } else if (auto* create = std::get_if<space_dialog::Create>(&outcome)) {
      const std::string key = space_key(create->form.owner, create->form.space);
      if (std::ranges::any_of(state_.rows(), [&](const SpaceRow& row) { return space_key(row) == key; })) {
        space_dialog::submit_failed(*space_, fmt::format("@{} already exists; choose another ID", key));
        return;
      }
      submit_space(SpacesRequest{SpacesRequest::CreateSpace{std::make_unique<SpaceForm>(std::move(create->form))}});
    } else if (auto* update = std::get_if<space_dialog::Update>(&outcome)) {
      auto forms = std::make_unique<std::pair<SpaceForm, SpaceForm>>(std::move(update->before), std::move(update->after));
      submit_space(SpacesRequest{SpacesRequest::UpdateSpace{std::move(forms)}});
    }
  }

  void submit_space(SpacesRequest request) {
    space_->busy = true;
    space_->error.reset();
    if (!send(std::move(request))) space_dialog::submit_failed(*space_, std::string(kUnavailable));
  }

  void open_staged_tags() {
    tags::TagDialog chooser =
        tags::open(space_->owner, std::string(platform::text::trim(space_->id.text)), space_->tags, "space");
    tags::set_catalog(chooser, space_->tag_choices);
    tag_chooser_ = std::move(chooser);
    chooser_for_space_dialog_ = true;
  }

  void handle_tag_chooser_key(const platform::tui::Event& event) {
    const auto outcome = tags::handle_key(*tag_chooser_, event);
    if (std::holds_alternative<tags::Close>(outcome)) {
      tag_chooser_.reset();
      chooser_for_space_dialog_ = false;
      return;
    }
    const auto* toggle = std::get_if<tags::Toggle>(&outcome);
    if (!toggle) return;
    if (chooser_for_space_dialog_) {
      if (space_) {
        if (toggle->attach) space_->tags.insert(toggle->tag);
        else space_->tags.erase(toggle->tag);
      }
      tags::apply_update(*tag_chooser_, toggle->tag, toggle->attach);
      return;
    }
    SpacesRequest::UpdateTag request{tag_chooser_->owner, tag_chooser_->resource, toggle->tag, toggle->attach};
    if (!send(SpacesRequest{std::move(request)})) {
      tag_chooser_->pending.reset();
      tag_chooser_->error = std::string(kUnavailable);
    }
  }

  bool chooser_serves(std::string_view owner, std::string_view space) const {
    return tag_chooser_ && !chooser_for_space_dialog_ && tag_chooser_->owner == owner && tag_chooser_->resource == space;
  }

  void open_chat() {
    if (!assistant_allowed()) {
      state_.status() = "Veltrin is unavailable for this account";
      return;
    }
    std::expected<ChatDialog, std::string> dialog;
    if (!browser_) {
      const auto keys = state_.model().bulk_targets();
      const std::set<std::string> wanted(keys.begin(), keys.end());
      std::vector<const SpaceRow*> spaces;
      for (const SpaceRow* row : state_.list.visible()) {
        if (wanted.contains(space_key(*row))) spaces.push_back(row);
      }
      dialog = chat_for_spaces(spaces);
    } else {
      std::vector<TreeLine> entries;
      if (!browser_->marked.empty()) entries = selected_entries();
      dialog = chat_for_entries(browser_->row, entries);
    }
    if (!dialog) {
      set_status(std::move(dialog.error()));
      return;
    }
    chat_ = std::move(*dialog);
  }

  void chat_event(const platform::tui::Event& event) {
    switch (chat_->handle(event)) {
      case ChatDialog::Outcome::None: return;
      case ChatDialog::Outcome::Close: chat_.reset(); return;
      case ChatDialog::Outcome::Open: {
        view_contract::LaunchRequest launch = std::move(chat_->launch);
        chat_.reset();
        request_launch(std::move(launch));
        set_status("Opening Veltrin…");
        return;
      }
    }
  }

  bool assistant_allowed() const { return flags_.allows_app(view_contract::ViewKind::Assistant); }

  bool send(SpacesRequest request) { return requests_.send(std::move(request)); }

  void render_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay) {
    if (browser_) {
      draw::render_open_space(frame.buffer(), body, *browser_, workspace_, local_focused_, local_shown_,
                              assistant_allowed());
    } else {
      draw::render_space_list(frame.buffer(), body, state_);
    }
    overlays_.draw(frame, overlay);
  }

  // ---- Status ----

  void set_status(std::string text) {
    if (browser_) {
      browser_->status = std::move(text);
    } else {
      state_.status() = std::move(text);
    }
  }

  // ---- Layers and search ----

  bool any_search_active() const {
    return state_.model().search.active || workspace_.search.active || (browser_ && browser_->search.active);
  }

  bool search_has_keyboard() const {
    if (browser_ && browser_->search.active) return true;
    if (workspace_.search.active && local_shown_) return true;
    return !browser_ && state_.model().search.active;
  }

  InputLayer base_input_layer() const {
    if (browser_) return InputLayer::Search;
    if (state_.model().search.active || !search::effective_query(state_.model().search.query).empty()) {
      return InputLayer::Search;
    }
    if (!state_.selected_space()) return InputLayer::Root;
    return state_.selected_is_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  void search_key(const platform::tui::Event& event) {
    using Tag = search::SearchInputOutcome::Tag;
    if (local_shown_ && workspace_.search.active) {
      const auto outcome = workspace_.search.handle_key(event);
      const std::size_t count = workspace_.tree_rows()->size();
      if (outcome.tag == Tag::Navigate) workspace_.selection = moved(workspace_.selection, outcome.delta, count);
      else if (outcome.tag == Tag::Changed || outcome.tag == Tag::Cancelled) clamp_local();
      return;
    }
    if (!browser_) {
      window_.handle_search_key(event);
      return;
    }
    if (browser_->search.active) {
      const auto outcome = browser_->search.handle_key(event);
      if (outcome.tag == Tag::Navigate) move_tree(outcome.delta);
      else if (outcome.tag == Tag::Changed || outcome.tag == Tag::Cancelled) clamp_tree();
    }
  }

  static std::size_t moved(std::size_t at, std::int64_t delta, std::size_t count) {
    if (count == 0) return 0;
    const std::int64_t next = std::clamp<std::int64_t>(static_cast<std::int64_t>(at) + delta, 0,
                                                       static_cast<std::int64_t>(count) - 1);
    return static_cast<std::size_t>(next);
  }

  void clamp_local() {
    const std::size_t count = workspace_.tree_rows()->size();
    workspace_.selection = count == 0 ? 0 : std::min(workspace_.selection, count - 1);
  }
  void clamp_tree() {
    const std::size_t count = browser_->tree_lines()->size();
    browser_->cursor = count == 0 ? 0 : std::min(browser_->cursor, count - 1);
  }

  // ---- Actions ----

  enum class Place { List, Tree, Local };
  Place place() const {
    if (!browser_) return Place::List;
    return local_shown_ && local_focused_ ? Place::Local : Place::Tree;
  }

  void move_tree(std::int64_t delta) {
    browser_->cursor = moved(browser_->cursor, delta, browser_->tree_lines()->size());
    browser_->reset_preview();
    browser_->status.reset();
  }

  void run_action(ActionId id) {
    switch (place()) {
      case Place::List: list_action(id); break;
      case Place::Tree: tree_action(id); break;
      case Place::Local: local_action(id); break;
    }
  }

  void list_action(ActionId id) {
    switch (id) {
      case ActionId::NavUp:
      case ActionId::NavDown:
      case ActionId::NavFirst:
      case ActionId::NavLast:
      case ActionId::NavHalfPageUp:
      case ActionId::NavHalfPageDown:
      case ActionId::NavSearch:
      case ActionId::NavToggleMark:
      case ActionId::SpaceToggleScope:
        window_.run_list_action(id);
        state_.status().reset();
        return;
      case ActionId::NavFocusUp: window_.run_list_action(ActionId::NavUp); state_.status().reset(); return;
      case ActionId::NavFocusDown: window_.run_list_action(ActionId::NavDown); state_.status().reset(); return;
      case ActionId::NavLeft:
      case ActionId::NavFocusLeft: collapse_selected(); return;
      case ActionId::NavRight:
      case ActionId::NavFocusRight:
        if (const SpaceRow* row = state_.selected_space()) state_.expanded.insert(space_key(*row));
        return;
      case ActionId::NavSelect: select_current(); return;
      case ActionId::NavDrill: open_selected_space(); return;
      case ActionId::NavBack: list_back(); return;
      case ActionId::Refresh: refresh(); return;
      case ActionId::SpaceDelete: open_space_delete(); return;
      case ActionId::SpaceCreate: open_space_create(); return;
      case ActionId::SpaceEdit: open_space_edit(); return;
      case ActionId::ResourceChat: open_chat(); return;
      case ActionId::ResourceTag:
      case ActionId::ResourceShare:
        open_bulk(id == ActionId::ResourceTag ? bulk_actions::BulkActionKind::Tag : bulk_actions::BulkActionKind::Share);
        return;
      default: return;
    }
  }

  bool collapse_selected() {
    const SpaceRow* row = state_.selected_space();
    return row && state_.expanded.erase(space_key(*row)) > 0;
  }

  void list_back() {
    if (collapse_selected()) {
      state_.clamp();
      return;
    }
    if (window_.clear_search()) state_.clamp();
  }

  void open_bulk(bulk_actions::BulkActionKind kind) {
    std::vector<bulk_actions::BulkTarget> targets;
    const auto keys = state_.model().bulk_targets();
    const std::set<std::string> wanted(keys.begin(), keys.end());
    for (const SpaceRow& row : state_.rows()) {
      const std::string key = space_key(row);
      if (!wanted.contains(key)) continue;
      bulk_actions::BulkTarget t;
      t.id = key;
      t.label = "@" + key;
      t.owner = row.owner;
      t.name = row.id;
      t.tags = row.tags;
      t.shared = row.shared_with;
      t.kind = bulk_actions::TargetKind::Spaces;
      targets.push_back(std::move(t));
    }
    if (!targets.empty()) bulk_actions::open(bulk_, kind, std::move(targets));
  }

  void refresh() {
    state_.model().marked.clear();
    state_.refresh_mark = Clock::now();
    if (!browser_) {
      state_.model().loading = true;
      state_.status() = "Refreshing spaces…";
      send(SpacesRequest{SpacesRequest::Refresh{}});
      return;
    }
    browser_->status = "Refreshing the loaded tree…";
    for (const std::string& folder : browser_->loaded_folders()) request_directory(folder);
    if (local_shown_) {
      workspace_.marked.clear();
      reload_local();
    }
  }

  void reload_local() {
    std::vector<fs::path> folders;
    for (const auto& [folder, entries] : workspace_.listings) folders.push_back(folder);
    if (folders.empty()) folders.push_back(workspace_.root);
    for (fs::path& folder : folders) list_local_folder(std::move(folder));
  }

  void tree_action(ActionId id) {
    switch (id) {
      case ActionId::NavUp: move_tree(-1); return;
      case ActionId::NavDown: move_tree(1); return;
      case ActionId::NavHalfPageUp:
        move_tree(-static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)));
        return;
      case ActionId::NavHalfPageDown:
        move_tree(static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)));
        return;
      case ActionId::NavFirst: browser_->cursor = 0; browser_->reset_preview(); return;
      case ActionId::NavLast: {
        const std::size_t n = browser_->tree_lines()->size();
        browser_->cursor = n == 0 ? 0 : n - 1;
        browser_->reset_preview();
        return;
      }
      case ActionId::NavLeft: tree_left(); return;
      case ActionId::NavRight: tree_right(); return;
      case ActionId::NavFocusRight:
      case ActionId::NavFocusDown:
      case ActionId::NavNextPane:
      case ActionId::NavPrevPane:
        if (local_shown_) local_focused_ = true;
        return;
      case ActionId::NavFocusLeft:
      case ActionId::NavFocusUp: return;
      case ActionId::NavSelect:
      case ActionId::NavDrill: select_current(); return;
      case ActionId::NavBack:
        if (local_shown_) hide_local();
        else close_space();
        return;
      case ActionId::NavSearch:
        browser_->search.active = true;
        browser_->search.cursor = browser_->search.query.size();
        browser_->status.reset();
        return;
      case ActionId::NavToggleMark:
        if (auto line = browser_->selected_line()) {
          if (!browser_->marked.erase(line->path)) browser_->marked.insert(line->path);
        }
        return;
      case ActionId::Refresh: refresh(); return;
      case ActionId::ResourceShare: toggle_local(); return;
      case ActionId::SpaceCreate: open_file_dialog(); return;
      case ActionId::ResourceChat: open_chat(); return;
      case ActionId::SpaceEdit: edit_selected(); return;
      case ActionId::SpaceDelete: open_remote_delete(); return;
      case ActionId::SpaceTransfer:
        if (!local_shown_) {
          toggle_local();
          browser_->status = "Local pane opened · mark files, focus the source pane, then press Shift+M";
        } else {
          open_download();
        }
        return;
      default: return;
    }
  }

  void tree_left() {
    auto line = browser_->selected_line();
    if (!line) return;
    if (!line->entry.is_file && browser_->tree.expanded.erase(line->path)) {
      ++browser_->tree.generation;
      browser_->reset_preview();
      return;
    }
    const std::string parent = parent_path(line->path);
    if (parent.empty()) return;
    const TreeLines lines = browser_->tree_lines();
    for (std::size_t i = 0; i < lines->size(); ++i) {
      if ((*lines)[i].path == parent) {
        browser_->cursor = i;
        browser_->reset_preview();
        return;
      }
    }
  }

  void tree_right() {
    auto line = browser_->selected_line();
    if (!line || line->entry.is_file) return;
    if (browser_->tree.expanded.contains(line->path)) {
      const TreeLines lines = browser_->tree_lines();
      if (browser_->cursor + 1 < lines->size() && (*lines)[browser_->cursor + 1].depth > line->depth) {
        ++browser_->cursor;
        browser_->reset_preview();
      }
      return;
    }
    browser_->tree.expanded.insert(line->path);
    ++browser_->tree.generation;
    if (!browser_->tree.listings.contains(line->path)) request_directory(line->path);
  }

  void local_action(ActionId id) {
    const std::size_t count = workspace_.tree_rows()->size();
    switch (id) {
      case ActionId::NavUp: workspace_.selection = moved(workspace_.selection, -1, count); return;
      case ActionId::NavDown: workspace_.selection = moved(workspace_.selection, 1, count); return;
      case ActionId::NavHalfPageUp:
        workspace_.selection = moved(workspace_.selection,
                                     -static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)), count);
        return;
      case ActionId::NavHalfPageDown:
        workspace_.selection = moved(workspace_.selection,
                                     static_cast<std::int64_t>(std::max<std::size_t>(1, browser_->viewport / 2)), count);
        return;
      case ActionId::NavFirst: workspace_.selection = 0; return;
      case ActionId::NavLast: workspace_.selection = count == 0 ? 0 : count - 1; return;
      case ActionId::NavLeft: local_left(); return;
      case ActionId::NavRight: local_right(); return;
      case ActionId::NavFocusLeft:
      case ActionId::NavFocusUp:
      case ActionId::NavNextPane:
      case ActionId::NavPrevPane: local_focused_ = false; return;
      case ActionId::NavSelect:
      case ActionId::NavDrill: select_current(); return;
      case ActionId::NavBack:
      case ActionId::ResourceShare: hide_local(); return;
      case ActionId::NavSearch:
        workspace_.search.active = true;
        workspace_.search.cursor = workspace_.search.query.size();
        return;
      case ActionId::NavToggleMark:
        if (auto row = workspace_.selected_row(); row && !row->is_parent) {
          if (!workspace_.marked.erase(row->path)) workspace_.marked.insert(row->path);
        }
        return;
      case ActionId::Refresh: refresh(); return;
      case ActionId::SpaceCreate: open_file_dialog(); return;
      case ActionId::ResourceChat: open_chat(); return;
      case ActionId::SpaceEdit: edit_local(); return;
      case ActionId::SpaceDelete: open_local_delete(); return;
      case ActionId::SpaceTransfer: open_upload(); return;
      default: return;
    }
  }

  void local_left() {
    auto row = workspace_.selected_row();
    if (!row || row->is_parent) return;
    if (row->entry.is_folder && workspace_.expanded.erase(row->path)) {
      ++workspace_.generation;
      return;
    }
    const fs::path parent = row->path.parent_path();
    if (PathEqual{}(parent, workspace_.root)) return;
    const WorkspaceRows rows = workspace_.tree_rows();
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (!(*rows)[i].is_parent && PathEqual{}((*rows)[i].path, parent)) {
        workspace_.selection = i;
        return;
      }
    }
  }

  void local_right() {
    auto row = workspace_.selected_row();
    if (!row) return;
    if (row->is_parent) {
      set_local_root(row->path);
      return;
    }
    if (!row->entry.is_folder) return;
    if (workspace_.expanded.contains(row->path)) {
      const WorkspaceRows rows = workspace_.tree_rows();
      if (workspace_.selection + 1 < rows->size() && (*rows)[workspace_.selection + 1].depth > row->depth) {
        ++workspace_.selection;
      }
      return;
    }
    workspace_.expanded.insert(row->path);
    ++workspace_.generation;
    if (!workspace_.listings.contains(row->path)) list_local_folder(row->path);
  }

  void toggle_local() {
    local_shown_ = !local_shown_;
    local_focused_ = false;
    if (local_shown_) list_local_folder(workspace_.root);
  }

  void hide_local() {
    local_shown_ = false;
    local_focused_ = false;
    workspace_.marked.clear();
  }

  void close_space() {
    browser_.reset();
    pending_editor_load_.reset();
    preview_deadline_.reset();
    folder_reload_.cancel();
  }

  // ---- Select, open, folders ----

  void select_current() {
    if (!browser_) {
      state_.status().reset();
      const SpaceRow* row = state_.selected_space();
      if (!row) return;
      const std::string key = space_key(*row);
      if (!state_.expanded.erase(key)) state_.expanded.insert(key);
      return;
    }
    if (local_shown_ && local_focused_) {
      select_local();
      return;
    }
    auto line = browser_->selected_line();
    if (!line) return;
    if (line->entry.is_file) {
      PreviewDialog dialog;
      dialog.path = line->path;
      if (line->entry.size > backend::kPreviewLimit || !is_text_like(line->entry)) {
        dialog.error = "Binary or oversized files cannot be previewed; press E for the applicable editor mode";
        preview_ = std::move(dialog);
        return;
      }
      dialog.loading = true;
      preview_ = std::move(dialog);
      browser_->preview = InlinePreview{.path = line->path, .loading = true};
      preview_deadline_ = Clock::now();
      wake_at(*preview_deadline_);
      return;
    }
    if (browser_->tree.expanded.erase(line->path)) {
      ++browser_->tree.generation;
      browser_->reset_preview();
      return;
    }
    browser_->tree.expanded.insert(line->path);
    ++browser_->tree.generation;
    if (!browser_->tree.listings.contains(line->path)) request_directory(line->path);
  }

  void select_local() {
    auto row = workspace_.selected_row();
    if (!row) return;
    if (row->is_parent) {
      set_local_root(row->path);
      return;
    }
    if (!row->entry.is_folder) {
      PreviewDialog dialog;
      dialog.path = row->path.string();
      dialog.local = true;
      dialog.loading = true;
      preview_ = std::move(dialog);
      if (!send(SpacesRequest{SpacesRequest::PreviewLocalFile{row->path}})) {
        preview_->set_error(std::string(kLocalUnavailable));
      }
      return;
    }
    if (workspace_.expanded.erase(row->path)) {
      ++workspace_.generation;
      return;
    }
    workspace_.expanded.insert(row->path);
    ++workspace_.generation;
    if (!workspace_.listings.contains(row->path)) list_local_folder(row->path);
  }

  void list_local_folder(fs::path path) {
    workspace_.loading.insert(path);
    workspace_.failures.erase(path);
    if (!send(SpacesRequest{SpacesRequest::ListLocalDirectory{path}})) {
      workspace_.loading.erase(path);
      workspace_.failures[path] = std::string(kLocalUnavailable);
    }
  }

  void set_local_root(fs::path root) {
    workspace_.root = std::move(root);
    workspace_.listings.clear();
    workspace_.expanded.clear();
    workspace_.loading.clear();
    workspace_.failures.clear();
    workspace_.marked.clear();
    workspace_.search = search::SearchInput{};
    workspace_.selection = 0;
    workspace_.scroll = 0;
    ++workspace_.generation;
    list_local_folder(workspace_.root);
  }

  void open_selected_space() {
    if (browser_) {
      select_current();
      return;
    }
    const SpaceRow* row = state_.selected_space();
    if (!row) return;
    state_.status().reset();
    browser_.emplace(*row);
    local_shown_ = false;
    local_focused_ = false;
    request_directory("");
  }

  void request_directory(const std::string& path) {
    if (!browser_) return;
    browser_->tree.loading.insert(path);
    browser_->tree.errors.erase(path);
    preview_deadline_.reset();
    if (!send(SpacesRequest{SpacesRequest::LoadDirectory{browser_->row.owner, browser_->row.id, path}})) {
      browser_->tree.loading.erase(path);
      browser_->tree.errors[path] = std::string(kUnavailable);
    }
  }

  // One sleeping task per deadline: it only signals the wake handle.
  void wake_at(Clock::time_point deadline) {
    platform::runtime::spawn([](platform::runtime::WakeHandle handle, Clock::time_point at) -> platform::runtime::Task<void> {
      co_await platform::runtime::sleep_until(at);
      handle.notify();
    }(wake(), deadline));
  }

  void fire_preview() {
    if (!browser_) return;
    if (browser_->preview.path.empty()) {
      browser_->reset_preview();
      return;
    }
    const auto line = browser_->selected_line();
    if (!line || line->path != browser_->preview.path) {
      browser_->reset_preview();
      return;
    }
    if (!send(SpacesRequest{SpacesRequest::PreviewFile{browser_->row.owner, browser_->row.id, line->path}})) {
      browser_->preview.loading = false;
      browser_->preview.error = std::string(kUnavailable);
      if (preview_ && !preview_->local && preview_->path == line->path) preview_->set_error(std::string(kUnavailable));
    }
  }

  // ---- The editor ----

  bool editor_busy() const { return pending_edit_ || pending_editor_load_ || external_pending(); }

  void edit_selected() {
    if (editor_busy()) {
      browser_->status = "Finish the current editor session first";
      return;
    }
    auto line = browser_->selected_line();
    if (!line) return;
    if (!is_text_like(line->entry)) {
      browser_->status = "Only text-like files up to 2 MiB open in $EDITOR";
      return;
    }
    const bool read_only = !browser_->writable;
    if (read_only && browser_->preview.path == line->path && !browser_->preview.loading && !browser_->preview.error &&
        !browser_->preview.truncated && !browser_->preview.text.empty()) {
      queue_view(line->path, browser_->preview.text);
      return;
    }
    pending_editor_load_ = PendingEditorLoad{browser_->row.owner, browser_->row.id, line->path, read_only};
    if (!read_only) browser_->status = view_contract::spinner_text(fmt::format("Loading /{} for $EDITOR…", line->path));
    if (!send(SpacesRequest{SpacesRequest::OpenForEditing{browser_->row.owner, browser_->row.id, line->path,
                                                          line->entry.etag, line->entry.content_type}})) {
      pending_editor_load_.reset();
      browser_->status = std::string(kUnavailable);
    }
  }

  void edit_local() {
    auto row = workspace_.selected_row();
    if (!row || row->is_parent) return;
    if (row->entry.is_folder) {
      browser_->status = "Select a local file to open in $EDITOR";
      return;
    }
    auto [reply, ignored] = platform::runtime::oneshot<view_contract::Done>();
    external(view_contract::OpenPath{editor_, row->path.string(), std::move(reply)});
  }

  void queue_view(const std::string& path, std::string text) {
    auto [reply, ignored] = platform::runtime::oneshot<view_contract::Done>();
    external(view_contract::ViewFile{editor_, path, std::move(text), std::move(reply)});
    set_status(fmt::format("Viewing /{} read only in {}", path, editor_));
  }

  void external(view_contract::ExternalRequest request) { request_external(std::move(request)); }

  void editor_content(SpacesEvent::EditorContentLoaded e) {
    if (!pending_editor_load_ || !pending_editor_load_->matches(e.owner, e.space, e.path)) return;
    const bool read_only = pending_editor_load_->read_only;
    pending_editor_load_.reset();
    if (pending_edit_ || external_pending()) {
      set_status("An editor session is already active");
      return;
    }
    if (read_only) {
      queue_view(e.path, std::move(e.content));
      return;
    }
    auto [reply, receiver] = platform::runtime::oneshot<std::string>();
    external(view_contract::EditFile{editor_, e.path, e.content, std::move(reply)});
    set_status(fmt::format("Editing /{} in {}", e.path, editor_));
    pending_edit_ = PendingEdit{std::move(e.owner), std::move(e.space), std::move(e.path), std::move(e.content),
                                std::move(e.etag),  std::move(e.content_type), std::move(receiver)};
  }

  bool poll_edit() {
    if (!pending_edit_) return false;
    auto got = pending_edit_->reply.try_receive();
    if (!got && got.error() == platform::runtime::OneshotFailure::empty) return false;
    PendingEdit edit = std::move(*pending_edit_);
    pending_edit_.reset();
    if (!got) {
      set_status("Editor closed without returning the file");
      return true;
    }
    if (*got == edit.content) {
      set_status(fmt::format("No changes to /{}", edit.path));
      return true;
    }
    if (send(SpacesRequest{SpacesRequest::SaveFile{edit.owner, edit.space, edit.path, std::move(*got), edit.etag,
                                                   edit.content_type}})) {
      set_status(fmt::format("Saving /{}…", edit.path));
    } else {
      set_status(std::string(kUnavailable));
    }
    return true;
  }

  // ---- Operations ----

  std::vector<TreeLine> selected_entries() const {
    std::vector<TreeLine> out;
    if (browser_->marked.empty()) {
      if (auto line = browser_->selected_line()) out.push_back(*line);
      return out;
    }
    for (const auto& [folder, entries] : browser_->tree.listings) {
      std::string_view base = folder;
      while (!base.empty() && base.back() == '/') base.remove_suffix(1);
      for (const SpaceEntry& entry : entries) {
        std::string path = base.empty() ? entry.name : fmt::format("{}/{}", base, entry.name);
        if (browser_->marked.contains(path)) out.push_back(TreeLine{std::move(path), entry, "", 0});
      }
    }
    std::sort(out.begin(), out.end(), [](const TreeLine& a, const TreeLine& b) { return a.path < b.path; });
    std::erase_if(out, [&](const TreeLine& line) {
      return std::ranges::any_of(browser_->marked, [&](const std::string& other) {
        return other != line.path && line.path.starts_with(other + "/");
      });
    });
    return out;
  }

  std::vector<fs::path> selected_local() const {
    std::vector<fs::path> out;
    if (workspace_.marked.empty()) {
      if (auto row = workspace_.selected_row(); row && !row->is_parent) out.push_back(row->path);
      return out;
    }
    out.assign(workspace_.marked.begin(), workspace_.marked.end());
    std::sort(out.begin(), out.end(), PathOrder{});
    auto inside = [](const fs::path& path, const fs::path& folder) {
      auto p = path.begin();
      for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
      }
      return p != path.end();
    };
    std::vector<fs::path> kept;
    for (const fs::path& path : out) {
      if (std::ranges::none_of(out, [&](const fs::path& other) { return inside(path, other); })) kept.push_back(path);
    }
    return kept;
  }

  static bool is_local_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
  }

  void open_remote_delete() {
    if (!browser_->writable) {
      browser_->status = fmt::format("@{} is read only", browser_->key());
      return;
    }
    std::vector<OperationItem> items;
    for (const TreeLine& line : selected_entries()) {
      items.push_back({line.path, "/" + line.path, "deleted permanently", !line.entry.is_file});
    }
    if (items.empty()) {
      browser_->status = "Select one or more files to delete";
      return;
    }
    operation_.emplace(OperationKind::DeleteRemote, std::move(items), fmt::format("SPACE  @{}", browser_->key()),
                       "NO DESTINATION · CANNOT BE UNDONE");
  }

  void open_local_delete() {
    std::vector<OperationItem> items;
    for (const fs::path& path : selected_local()) {
      items.push_back({path.string(), path.string(), "deleted permanently", is_local_folder(path)});
    }
    if (items.empty()) {
      browser_->status = "Select one or more files to delete";
      return;
    }
    operation_.emplace(OperationKind::DeleteLocal, std::move(items), fmt::format("LOCAL  {}", workspace_.root.string()),
                       "NO DESTINATION · CANNOT BE UNDONE");
  }

  void open_upload() {
    if (!browser_->writable) {
      browser_->status = fmt::format("@{} is read only", browser_->key());
      return;
    }
    std::string folder = draw::selected_folder(*browser_);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::vector<OperationItem> items;
    for (const fs::path& path : selected_local()) {
      const std::string name = clean_path(path).filename().string();
      if (name.empty()) continue;
      const bool dir = is_local_folder(path);
      const std::string remote = folder.empty() ? name : fmt::format("{}/{}", folder, name);
      items.push_back({path.string(), path.string(), fmt::format("/{}{}", remote, dir ? "/" : ""), dir});
    }
    if (items.empty()) {
      browser_->status = "Select one or more LOCAL items to upload";
      return;
    }
    operation_.emplace(OperationKind::Upload, std::move(items), fmt::format("LOCAL  {}", workspace_.root.string()),
                       fmt::format("SPACE  @{}:/{}", browser_->key(), folder));
  }

  void open_download() {
    const fs::path target = draw::target_dir(workspace_);
    std::vector<OperationItem> items;
    for (const TreeLine& line : selected_entries()) {
      const fs::path local = target / line.entry.name;
      std::error_code ec;
      const bool there = fs::exists(fs::symlink_status(local, ec));
      // A folder merges into one that is there; a file takes the place of what is there.
      const bool replaces = there && (line.entry.is_file || !fs::is_directory(local, ec));
      items.push_back({line.path, "/" + line.path, local.string(), !line.entry.is_file, replaces});
    }
    if (items.empty()) {
      browser_->status = "Select one or more SPACE items to download";
      return;
    }
    operation_.emplace(OperationKind::Download, std::move(items), fmt::format("SPACE  @{}", browser_->key()),
                       fmt::format("LOCAL  {}", target.string()));
  }

  static std::string strip_slashes(std::string_view text, bool leading_only) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    if (!leading_only) {
      while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    }
    return std::string(text);
  }

  void start_operation() {
    OperationDialog& op = *operation_;
    op.started = true;
    if (!browser_) return;
    SpacesRequest request;
    const std::string owner = browser_->row.owner, space = browser_->row.id;
    switch (op.kind) {
      case OperationKind::Upload: {
        std::vector<UploadItem> items;
        for (const OperationItem& item : op.items) {
          items.push_back({item.key, fs::path(item.source), strip_slashes(item.destination, false)});
        }
        request.value = SpacesRequest::Upload{owner, space, std::move(items)};
        break;
      }
      case OperationKind::Download: {
        std::vector<DownloadItem> items;
        for (const OperationItem& item : op.items) {
          items.push_back({item.key, strip_slashes(item.source, true) + (item.is_dir ? "/" : ""),
                           fs::path(item.destination)});
        }
        request.value = SpacesRequest::Download{owner, space, std::move(items)};
        break;
      }
      case OperationKind::DeleteRemote: {
        std::vector<DeleteTarget> items;
        for (const OperationItem& item : op.items) {
          items.push_back({item.key, strip_slashes(item.source, true) + (item.is_dir ? "/" : "")});
        }
        request.value = SpacesRequest::DeleteRemote{owner, space, std::move(items)};
        break;
      }
      case OperationKind::DeleteLocal: {
        std::vector<LocalDeleteItem> items;
        for (const OperationItem& item : op.items) items.push_back({item.key, fs::path(item.source)});
        request.value = SpacesRequest::DeleteLocal{std::move(items)};
        break;
      }
    }
    if (!send(std::move(request))) {
      for (const OperationItem& item : op.items) op.record_outcome(item.key, std::string(kUnavailable));
    }
  }

  void finish_operation() {
    operation_.reset();
    if (browser_) browser_->marked.clear();
    workspace_.marked.clear();
    if (local_shown_) reload_local();
    refresh();
  }

  void operation_event(const platform::tui::Event& event) {
    using platform::tui::Key;
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || key->kind == platform::tui::KeyEventKind::Release) return;
    OperationDialog& op = *operation_;
    const bool control = (key->modifiers & platform::tui::key_mod::CONTROL) != 0;
    const char32_t c = key->code.key == Key::Char ? key->code.ch : 0;
    // Once started it stays open until every outcome is in, so none goes unseen.
    if (key->code.key == Key::Esc || (c == U'q' && !control)) {
      if (!op.started) operation_.reset();
      else if (op.settled()) finish_operation();
    } else if (key->code.key == Key::Enter) {
      if (!op.started) start_operation();
      else if (op.settled()) finish_operation();
    } else if (key->code.key == Key::Up || (c == U'k' && !control)) {
      if (op.cursor > 0) --op.cursor;
    } else if (key->code.key == Key::Down || (c == U'j' && !control)) {
      if (op.cursor + 1 < op.items.size()) ++op.cursor;
    }
  }

  void preview_event(const platform::tui::Event& event) {
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || key->kind == platform::tui::KeyEventKind::Release) return;
    if (preview_key(*preview_, *key) == PreviewKey::Close) preview_.reset();
  }

  // ---- Create a path, delete a space ----

  void open_file_dialog() {
    if (!browser_->writable) {
      browser_->status = fmt::format("@{} is read only", browser_->key());
      return;
    }
    browser_->status.reset();
    FileDialog dialog;
    dialog.title = fmt::format("@{}/{}", browser_->row.owner, browser_->row.id);
    std::string trimmed = draw::selected_folder(*browser_);
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(trimmed.begin());
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (!trimmed.empty()) dialog.path.text = trimmed + "/";
    dialog.path.cursor = dialog.path.text.size();
    file_ = std::move(dialog);
  }

  void file_event(const platform::tui::Event& event) {
    auto outcome = file_->handle(event);
    if (std::holds_alternative<FileDialog::Close>(outcome)) {
      file_.reset();
    } else if (auto* create = std::get_if<FileDialog::Create>(&outcome)) {
      if (!browser_) {
        file_.reset();
        return;
      }
      file_->busy = true;
      file_->error.reset();
      if (!send(SpacesRequest{SpacesRequest::CreatePath{browser_->row.owner, browser_->row.id, create->path}})) {
        file_->busy = false;
        file_->error = std::string(kUnavailable);
      }
    }
  }

  void open_space_delete() {
    const SpaceRow* row = state_.selected_space();
    if (!row) return;
    const std::string key = space_key(*row);
    if (!row->is_mine && row->permissions.find('d') == std::string::npos) {
      state_.status() = row->permissions.empty() ? fmt::format("Access for @{} is still loading", key)
                                                 : fmt::format("@{} requires delete (d) permission", key);
      return;
    }
    state_.status().reset();
    delete_ = open_delete_dialog(row->owner, row->id);
  }

  void delete_event(const platform::tui::Event& event) {
    switch (delete_->handle(event)) {
      case TypeToConfirm::Outcome::None: return;
      case TypeToConfirm::Outcome::Close: delete_.reset(); return;
      case TypeToConfirm::Outcome::Confirm: {
        TypeToConfirm dialog = std::move(*delete_);
        delete_.reset();
        set_status(fmt::format("Deleting @{}/{}…", dialog.owner, dialog.id));
        if (!send(SpacesRequest{SpacesRequest::DeleteSpace{dialog.owner, dialog.id}})) {
          set_status(std::string(kUnavailable));
        }
        return;
      }
    }
  }

  // ---- Bulk results ----

  bool apply_batch(const bulk_actions::BatchFinished& batch) {
    auto& marks = state_.model().marked;
    for (const std::string& id : batch.succeeded) marks.erase(id);
    for (const bulk_actions::BulkFailure& failure : batch.failed) marks.insert(failure.id);
    bool reload = false;
    if (const auto* tag = std::get_if<bulk_actions::TagChange>(&batch.change)) {
      for (const std::string& id : batch.succeeded) state_.apply_tag_change(id, tag->tag, tag->attach);
    } else {
      reload = !batch.succeeded.empty();
    }
    state_.status() = fmt::format("Bulk action: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
    return reload;
  }

  // ---- Events ----

  void apply_event(SpacesEvent event) {
    std::visit([this](auto&& e) { on(std::move(e)); }, std::move(event.value));
  }

  void on(SpacesEvent::CatalogLoading) { state_.model().loading = true; }

  void on(SpacesEvent::CatalogLoaded e) {
    if (refresh_failure_ && state_.status() == refresh_failure_) state_.status().reset();
    else if (state_.status() == std::optional<std::string>("Refreshing spaces…")) state_.status().reset();
    refresh_failure_.reset();
    std::vector<SpaceRow> rows = prepare_catalog(std::move(e.rows), username_, owner_filter_, group_keys_);
    state_.replace_rows(std::move(rows));
    switch (window_.take_launch_target(username_)) {
      case view_parts::ListWindow::Target::Open: open_selected_space(); break;
      case view_parts::ListWindow::Target::Selected:
      case view_parts::ListWindow::Target::None: break;
    }
    if (browser_ && !browser_->follow_catalog(state_)) {
      const std::string key = browser_->key();
      close_space();
      state_.status() = fmt::format("@{} is no longer available", key);
    }
  }

  void on(SpacesEvent::CatalogAccess e) {
    state_.apply_access(e.access);
    if (browser_) {
      if (const SpaceRow* row = state_.find_row(browser_->key())) {
        browser_->row.permissions = row->permissions;
        browser_->writable = browser_->writable || is_writable(*row);
      }
    }
  }

  void on(SpacesEvent::TagCatalogLoaded e) {
    if (!space_) return;
    space_dialog::catalogue_loaded(*space_, e.tags);
    // A chooser opened before the catalogue came offers it too.
    if (tag_chooser_ && chooser_for_space_dialog_) tags::set_catalog(*tag_chooser_, space_->tag_choices);
  }

  void on(SpacesEvent::TagCatalogFailed e) {
    if (space_) space_dialog::catalogue_failed(*space_, std::move(e.message));
  }

  void on(SpacesEvent::TagChanged e) {
    if (chooser_serves(e.owner, e.space)) tags::apply_update(*tag_chooser_, e.tag, e.attach);
    const std::string key = space_key(e.owner, e.space);
    const bool open_here = browser_ && browser_->matches(e.owner, e.space);
    if (open_here) change_tag(browser_->row.tags, e.tag, e.attach);
    state_.apply_tag_change(key, e.tag, e.attach);
    if (e.attach && e.tag == "ignore") {
      if (open_here) close_space();
      state_.status() = fmt::format("Ignored @{} · hidden from Spaces", key);
      return;
    }
    set_status(fmt::format("{} tag `{}` {} @{}", e.attach ? "Attached" : "Removed", e.tag, e.attach ? "to" : "from", key));
  }

  void on(SpacesEvent::TagChangeFailed e) {
    if (chooser_serves(e.owner, e.space)) {
      tags::fail_update(*tag_chooser_, std::move(e.message));
      return;
    }
    set_status(std::move(e.message));
  }

  void close_space_dialog() {
    space_.reset();
    if (chooser_for_space_dialog_) tag_chooser_.reset();
    chooser_for_space_dialog_ = false;
  }

  // A failure goes back into the dialog that sent the form, so it can be mended there.
  void space_write_failed(std::string message) {
    if (space_ && space_->busy) space_dialog::submit_failed(*space_, std::move(message));
    else set_status(std::move(message));
  }

  void on(SpacesEvent::SpaceCreated e) {
    close_space_dialog();
    state_.model().select_visible_key(e.label);
    state_.status() = fmt::format("Created @{}", e.label);
  }
  void on(SpacesEvent::SpaceCreateFailed e) { space_write_failed(std::move(e.message)); }
  void on(SpacesEvent::SpaceUpdated e) {
    close_space_dialog();
    set_status(fmt::format("Updated @{}", e.label));
  }
  void on(SpacesEvent::SpaceUpdateFailed e) { space_write_failed(std::move(e.message)); }

  void on(SpacesEvent::SpaceDeleted e) {
    if (browser_ && browser_->matches_key(e.label)) close_space();
    state_.remove_space(e.label);
    state_.status() = fmt::format("Deleted @{}", e.label);
  }
  void on(SpacesEvent::SpaceDeleteFailed e) { set_status(std::move(e.message)); }

  void on(SpacesEvent::DirectoryLoaded e) {
    if (!browser_ || !browser_->matches(e.owner, e.space)) return;
    browser_->apply_listing(e.path, std::move(e.listing.entries), e.listing.writable);
  }

  void on(SpacesEvent::DirectoryFailed e) {
    if (!browser_ || !browser_->matches(e.owner, e.space)) return;
    browser_->apply_listing_failure(e.path, std::move(e.message));
  }

  void on(SpacesEvent::FilePreviewLoaded e) {
    if (!browser_ || !browser_->matches(e.owner, e.space) || browser_->preview.path != e.path) return;
    browser_->preview.text = e.text;
    browser_->preview.truncated = e.truncated;
    browser_->preview.loading = false;
    browser_->preview.error.reset();
    if (preview_ && !preview_->local && preview_->path == e.path) preview_->set_text(std::move(e.text), e.truncated);
  }

  void on(SpacesEvent::FilePreviewFailed e) {
    if (!browser_ || !browser_->matches(e.owner, e.space) || browser_->preview.path != e.path) return;
    browser_->preview.loading = false;
    browser_->preview.error = e.message;
    if (preview_ && !preview_->local && preview_->path == e.path) preview_->set_error(std::move(e.message));
  }

  void on(SpacesEvent::EditorContentLoaded e) { editor_content(std::move(e)); }

  void on(SpacesEvent::EditorLoadFailed e) {
    if (pending_editor_load_ && pending_editor_load_->matches(e.owner, e.space, e.path)) pending_editor_load_.reset();
    if (browser_ && browser_->matches(e.owner, e.space)) browser_->status = std::move(e.message);
  }

  void on(SpacesEvent::PathCreated e) {
    if (!browser_ || !browser_->matches(e.owner, e.space)) return;
    file_.reset();
    const bool folder = e.path.ends_with('/');
    std::string p = e.path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    browser_->pending_selection = p;
    bool added = false;
    for (std::string a = parent_path(p); !a.empty(); a = parent_path(a)) added = browser_->tree.expanded.insert(a).second || added;
    if (added) ++browser_->tree.generation;
    browser_->status = fmt::format("Created {} /{}", folder ? "folder" : "file", p);
    for (const std::string& folder : created_path_reloads(e.path)) request_directory(folder);
  }

  void on(SpacesEvent::PathCreateFailed e) {
    if (file_) {
      file_->busy = false;
      file_->error = std::move(e.message);
      return;
    }
    set_status(std::move(e.message));
  }

  void on(SpacesEvent::FileSaved e) {
    if (!browser_ || !browser_->matches(e.owner, e.space)) return;
    browser_->status = fmt::format("Saved /{}", e.path);
    request_directory(parent_path(e.path));
  }

  void on(SpacesEvent::FileSaveFailed e) { set_status(std::move(e.message)); }

  bool under_root(const fs::path& path) const {
    auto p = path.begin();
    for (auto r = workspace_.root.begin(); r != workspace_.root.end(); ++r) {
      if (r->empty()) continue;
      while (p != path.end() && p->empty()) ++p;
      if (p == path.end() || *p != *r) return false;
      ++p;
    }
    return true;
  }

  void on(SpacesEvent::LocalDirectoryListed e) {
    if (!under_root(e.path)) return;
    apply_local_listing(e.path, std::move(e.entries));
  }

  void on(SpacesEvent::LocalDirectoryFailed e) {
    if (!under_root(e.path)) return;
    workspace_.loading.erase(e.path);
    workspace_.failures[e.path] = std::move(e.message);
    ++workspace_.generation;
  }

  void apply_local_listing(const fs::path& folder, std::vector<LocalEntry> entries) {
    std::optional<fs::path> noted;
    if (auto row = workspace_.selected_row(); row && !row->is_parent) noted = row->path;
    std::stable_sort(entries.begin(), entries.end(), [](const LocalEntry& a, const LocalEntry& b) {
      if (a.is_folder != b.is_folder) return a.is_folder;
      const std::string fa = platform::text::to_ascii_lower(a.name), fb = platform::text::to_ascii_lower(b.name);
      if (fa != fb) return fa < fb;
      return a.name < b.name;
    });
    workspace_.listings[folder] = std::move(entries);
    std::unordered_set<fs::path, PathHash, PathEqual> known;
    for (const auto& [f, list] : workspace_.listings) {
      for (const LocalEntry& entry : list) known.insert(entry.path);
    }
    std::erase_if(workspace_.marked, [&](const fs::path& p) { return !known.contains(p); });
    ++workspace_.generation;
    workspace_.loading.erase(folder);
    workspace_.failures.erase(folder);
    const WorkspaceRows rows = workspace_.tree_rows();
    const bool has_parent = !rows->empty() && rows->front().is_parent;
    std::size_t selection = has_parent ? 1 : 0;
    if (noted) {
      for (std::size_t i = 0; i < rows->size(); ++i) {
        if (!(*rows)[i].is_parent && PathEqual{}((*rows)[i].path, *noted)) {
          selection = i;
          break;
        }
      }
    }
    workspace_.selection = rows->empty() ? 0 : std::min(selection, rows->size() - 1);
  }

  void on(SpacesEvent::LocalPreviewLoaded e) {
    if (preview_ && preview_->local && preview_->path == e.path.string()) preview_->set_text(std::move(e.text), e.truncated);
  }

  void on(SpacesEvent::LocalPreviewFailed e) {
    if (preview_ && preview_->local && preview_->path == e.path.string()) preview_->set_error(std::move(e.message));
  }

  void on(SpacesEvent::OperationItemDone e) {
    if (operation_) operation_->record_outcome(e.item_key, std::move(e.message));
  }

  void on(SpacesEvent::ContentChanged e) {
    if (!browser_ || !browser_->matches(e.owner, e.space)) return;
    folder_reload_.arm(Clock::now(), kContentDebounce);
    wake_at(*folder_reload_.deadline);
  }

  void on(SpacesEvent::LiveStatus e) {
    state_.live_state = e.state;
    state_.live_text = e.text;
    if (e.state == LiveState::Unavailable && !e.text.empty()) set_status(std::move(e.text));
  }

  void on(SpacesEvent::CatalogFailed e) {
    state_.model().loading = false;
    std::string text = state_.rows().empty()
                           ? std::move(e.message)
                           : std::string("Space refresh interrupted · showing the last good list; retrying automatically");
    refresh_failure_ = text;
    state_.status() = std::move(text);
  }

  void on(SpacesEvent::BackendFailed e) {
    state_.model().loading = false;
    set_status(std::move(e.message));
  }

  SpacesState state_;
  view_parts::ListWindow window_;
  features::FeatureFlags flags_;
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
  std::optional<tags::TagDialog> tag_chooser_;
  bool chooser_for_space_dialog_ = false;  // staged: changes go into the space dialog's form
  std::optional<OperationDialog> operation_;
  std::optional<Clock::time_point> preview_deadline_;
  Debounce folder_reload_;
  bool local_shown_ = false;
  bool local_focused_ = false;
};

}  // namespace

std::unique_ptr<view_contract::AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  if (context.kind != view_contract::ViewKind::Spaces) return nullptr;
  return std::make_unique<SpacesView>(context, std::move(hosting));
}

std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::spaces
