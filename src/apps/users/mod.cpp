#include "apps/users/mod.hpp"

#include <fmt/format.h>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/mod.hpp"
#include "apps/users/backend.hpp"
#include "apps/users/draw.hpp"
#include "apps/users/list_state.hpp"
#include "apps/view_contract/drain.hpp"
#include "apps/view_contract/launch.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_parts/list_view.hpp"
#include "apps/view_parts/list_window.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::users {
namespace {

namespace palette = view_contract::palette;
using platform::tui::Event;
using platform::tui::Key;
using platform::tui::KeyEvent;
using platform::tui::Rect;
using view_contract::ActionId;
using view_contract::AppView;
using view_contract::FrameCadence;
using view_contract::InputLayer;
using view_contract::UserResourceKind;
using view_contract::ViewKind;

constexpr std::string_view kListHints =
    "↑↓/jk move  ←→/hl close/open  Space mark  Enter toggle  Shift+Enter viewer  i invite  / search  Ctrl+R refresh";
constexpr std::string_view kProfileHints =
    "Ctrl-h/l sections  ↑↓/jk move  Enter preview  Shift+Enter open  Ctrl+R refresh  q/Esc back";

// The view each kind is shown by.
ViewKind child_view_kind(UserResourceKind kind) {
  switch (kind) {
    case UserResourceKind::Plots: return ViewKind::Plots;
    case UserResourceKind::Grids: return ViewKind::Grids;
    case UserResourceKind::Docs: return ViewKind::Docs;
    case UserResourceKind::Mails: return ViewKind::Mails;
    case UserResourceKind::Spaces: return ViewKind::Spaces;
    case UserResourceKind::Jobs: return ViewKind::Jobs;
    case UserResourceKind::Computers: return ViewKind::Computers;
    case UserResourceKind::Repos: return ViewKind::Repos;
    case UserResourceKind::Images: break;
  }
  return ViewKind::Users;
}

// What Shift+Enter asks of a promoted child.
ActionId promote_action(UserResourceKind kind) {
  switch (kind) {
    case UserResourceKind::Spaces: return ActionId::NavSelect;
    case UserResourceKind::Jobs: return ActionId::JobOpen;
    case UserResourceKind::Computers: return ActionId::ComputerOpen;
    case UserResourceKind::Repos: return ActionId::RepoBrowse;
    default: return ActionId::NavDrill;
  }
}

const KeyEvent* press_of(const Event& event) {
  const auto* key = std::get_if<KeyEvent>(&event);
  return key && key->kind == platform::tui::KeyEventKind::Press ? key : nullptr;
}

bool plain(const KeyEvent& key) { return key.modifiers == platform::tui::key_mod::NONE; }
bool is_char(const KeyEvent& key, char32_t c) { return key.code.key == Key::Char && key.code.ch == c; }

void clear(platform::tui::Frame& frame, Rect area) { platform::tui::render(platform::tui::Clear{}, area, frame.buffer()); }

// The users window on the kit's list view: the kit routes keys through the dialogs, the
// search and the bindings and drains the channels in its order; the view adds what a
// container does (the nested member view, the preview and the hosted kind views, which
// take keys and drawing before the list) and its rows, actions and events.
class UsersView final : public view_parts::ListView<backend::UsersRequest, backend::UsersEvent>,
                        private state::Host {
 public:
  UsersView(const view_contract::ViewContext& context, Hosting hosting)
      : ListView(ViewKind::Users, context, hosting),
        connection_(context.connection),
        startup_(context.startup),
        profile_name_(context.profile_name),
        hosted_(context.hosted) {
    window_ = view_parts::ListWindow({.model = &st_.model(),
                                      .show_all = &show_all_,
                                      .scope_switchable = &scope_switchable_,
                                      .reset = [this](const std::optional<std::string>& key) { st_.model().select_key(key); },
                                      .plural = "profiles",
                                      .singular = "profile",
                                      .selection_hint = "i invite  Space toggle",
                                      .hints = std::string(kListHints)});
    st_.me = username_;
    st_.flags = connection_.feature_flags;
    if (hosting.members) {
      st_.member_roles = state::member_roles(*hosting.members);
      st_.member_context = std::move(hosting.members);
    }
    start_backends(context, [&](RequestReceiver requests, EventSender events) {
      backend::Settings settings{connection_.api_root, connection_.token, connection_.ca_bundle};
      platform::runtime::spawn(backend::run(std::move(settings), std::move(requests), std::move(events), wake()));
    });
    overlays_.add(bulk_actions::overlay(bulk_));
  }

  // ---- Contract ----

  void set_username(std::string_view name) override {
    for (UsersView* v = this; v; v = v->nested_.get()) v->take_username(name);
  }

  void on_feature_flags_changed() override {
    for (UsersView* v = this; v; v = v->nested_.get()) v->drop_refused_children();
  }

  void apply_launch(const view_contract::LaunchRequest& request) override {
    std::optional<std::string> target = request.owner ? request.owner : request.target;
    if (target) {
      std::string_view t = *target;
      while (t.starts_with('@')) t.remove_prefix(1);
      st_.target_user = std::string(t);
    } else {
      st_.target_user.reset();
    }
    filter_args_ = request.filter_args;
    st_.model().apply_filter_args(request.filter_args);
    state::clamp_selection(st_);
  }

  void handle_key(const Event& event) override { key_chain(event); }

  void handle_action(const view_contract::Action& action) override {
    if (overlays_.any_open()) return;
    if (action.id == ActionId::Refresh) st_.model().marked.clear();
    if (nested_) {
      nested_->handle_action(action);
      if (action.id == ActionId::NavBack && !nested_->st_.profile) close_nested();
      return;
    }
    if (st_.preview) {
      if (action.id == ActionId::NavBack) st_.preview.reset();
      return;
    }
    if (st_.focused_kind) {
      AppView* child = child_of(*st_.focused_kind);
      if (!child) return;
      if (action.id == ActionId::NavBack && !child->is_modal_open()) {
        child->handle_action(view_contract::Action{ActionId::NavBack});
        st_.focused_kind.reset();
      } else {
        child->handle_action(action);
      }
      return;
    }
    if (AppView* child = profile_child()) {
      child->handle_action(action);
      return;
    }
    ListView::handle_action(action);
  }

  InputLayer input_layer() const override {
    if (auto layer = overlays_.input_layer()) return *layer;
    if (nested_) return nested_->is_modal_open() ? InputLayer::Dialog : InputLayer::Search;
    if (st_.focused_kind) {
      const AppView* child = child_of(*st_.focused_kind);
      return child && child->is_modal_open() ? InputLayer::Dialog : InputLayer::Search;
    }
    if (st_.profile_opened || st_.preview || st_.profile || window_.input_layer() == InputLayer::Search) {
      return InputLayer::Search;
    }
    return st_.model().selected_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  std::optional<view_contract::LaunchRequest> take_launch_request() override {
    UsersView& d = deepest();
    if (AppView* child = d.profile_child()) return child->take_launch_request();
    return std::nullopt;
  }

  // The view's own channels in the kit's order on its share, then each hosted view and
  // the nested one on theirs.
  bool tick(view_contract::TickBudget& budget) override {
    const std::uint64_t n = children_.size();
    const std::uint64_t m = nested_ ? 1 : 0;
    view_contract::TickBudget own = budget.split(n + m + 1);
    bool changed = ListView::tick(own);
    std::uint64_t k = n + m;
    for (auto& [kind, child] : children_) {
      view_contract::TickBudget share = budget.split(std::max<std::uint64_t>(k, 1));
      if (k > 1) --k;
      changed = child->tick(share) || changed;
    }
    if (nested_) {
      view_contract::TickBudget rest = budget.split(1);
      changed = nested_->tick(rest) || changed;
    }
    return changed;
  }

  void render_footer(platform::tui::Frame& frame, Rect area) override {
    for (UsersView* v = this; v; v = v->nested_.get()) {
      if (v->overlays_.any_open() || v->st_.preview) return;
    }
    UsersView& d = deepest();
    if (d.st_.focused_kind) {
      if (AppView* child = d.child_of(*d.st_.focused_kind)) {
        child->render_footer(frame, area);
        return;
      }
    }
    if (AppView* child = d.profile_child(); child && child->has_footer()) {
      child->render_footer(frame, area);
      return;
    }
    d.draw_own_footer(frame.buffer(), area);
  }

  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    const UsersView& d = deepest();
    if (d.st_.model().search.active) return d.st_.model().search_prompt();
    if (const AppView* child = d.profile_child()) return child->search_prompt();
    return std::nullopt;
  }

  std::optional<view_contract::ExternalRequest> take_external_request() override {
    UsersView& d = deepest();
    if (AppView* child = d.profile_child()) return child->take_external_request();
    return std::nullopt;
  }

  void shutdown() override {
    close_nested();
    state::close_children(st_, *this);
    requests_.send(backend::UsersRequest{backend::UsersRequest::Shutdown{}});
  }

  std::optional<std::string> status_text() const override {
    const UsersView& d = deepest();
    if (!d.st_.profile) return std::nullopt;
    const auto& profile = *d.st_.profile;
    if (const AppView* child = d.profile_child()) {
      if (auto text = child->status_text()) return fmt::format("@{} │ {}", profile.username, *text);
    }
    const view_contract::UserRow* row = state::profile_user(d.st_);
    const std::uint64_t count =
        row ? state::shown_count(profile, *row, profile.kind, d.listed_counts()[view_contract::index_of(profile.kind)])
            : profile.section().resources.size();
    return fmt::format("@{} │ {} │ {} resources", profile.username,
                       platform::text::to_ascii_lower(state::tab_label(profile.kind)), count);
  }

  std::optional<std::string> header_badges() const override {
    const UsersView& d = deepest();
    if (d.st_.focused_kind) {
      const AppView* child = d.child_of(*d.st_.focused_kind);
      return child ? child->header_badges() : std::nullopt;
    }
    if (d.st_.preview) {
      return fmt::format("USERS  @{}  {}  {}", d.st_.preview->username, state::tab_label(d.st_.preview->kind),
                         d.st_.preview->resource.name);
    }
    if (d.st_.profile) {
      if (const AppView* child = d.profile_child()) {
        if (auto badge = child->header_badges()) return fmt::format("USERS  @{}  {}", d.st_.profile->username, *badge);
      }
      return fmt::format("USERS  @{}", d.st_.profile->username);
    }
    const std::size_t rows = d.st_.users().size();
    const std::string_view noun = rows == 1 ? "profile" : "profiles";
    std::string profiles = !d.window_.search_applies()
                               ? fmt::format("{} {}", rows, noun)
                               : fmt::format("{} / {} {}", state::visible_users(d.st_).size(), rows, noun);
    const auto connected = std::count_if(d.st_.users().begin(), d.st_.users().end(),
                                         [](const view_contract::UserRow& r) { return r.connected; });
    return fmt::format("USERS  {}  {} connected{}", profiles, connected, d.st_.model().loading ? "  refreshing…" : "");
  }

  bool is_text_input_active() const override {
    for (const UsersView* v = this; v; v = v->nested_.get()) {
      if (v->overlays_.typing()) return true;
    }
    const UsersView& d = deepest();
    if (d.st_.model().search.active) return true;
    if (const AppView* child = d.profile_child()) return child->is_text_input_active();
    return false;
  }

  bool captures_keys() const override {
    for (const UsersView* v = this; v; v = v->nested_.get()) {
      if (v->overlays_.any_open()) return false;
    }
    const UsersView& d = deepest();
    if (d.st_.preview || !d.st_.profile || d.st_.profile->kind == UserResourceKind::Images) return false;
    const AppView* child = d.profile_child();
    return child && child->captures_keys();
  }

  std::string_view binding_scope() const override {
    const UsersView& d = deepest();
    if (const AppView* child = d.profile_child()) return child->binding_scope();
    return "users";
  }

  FrameCadence frame_cadence() const override {
    const UsersView& d = deepest();
    if (const AppView* child = d.profile_child()) return child->frame_cadence();
    const bool bulk_busy =
        d.bulk_.dialog && ((d.bulk_.catalog_requested && !d.bulk_.catalog_loaded) ||
                           (d.bulk_.dialog->stage == bulk_actions::BulkStage::Applying &&
                            bulk_actions::progress(*d.bulk_.dialog).pending > 0));
    const bool section_loading = d.st_.profile && d.st_.profile->section().loading;
    return bulk_busy || d.st_.model().loading || section_loading ? FrameCadence::Every33ms : FrameCadence::None;
  }

  // For tests and the organisations view's member lists: the model behind the screens.
  const state::UsersState& model() const { return st_; }

 private:
  // ---- state::Host ----

  bool send_request(backend::UsersRequest request) override { return requests_.send(std::move(request)); }

  void open_kind_view(const std::string& author, UserResourceKind kind) override {
    if (!state::kind_allowed(st_.flags, kind) || children_.contains(kind) || kind == UserResourceKind::Images) return;
    Hosting hosting;
    if (st_.member_context) {
      hosting.group_keys = state::scoped_keys(*st_.member_context, author, kind);
    } else {
      hosting.owner = author;
    }
    hosting.wake = wake();
    std::unique_ptr<AppView> child;
    if (hosted_) child = hosted_(child_context(child_view_kind(kind)), std::move(hosting));
    if (child) {
      children_.emplace(kind, std::move(child));
    } else {
      // No view of this kind can be hosted here: the profile lists the kind itself.
      state::request_resources(st_, *this, author, kind, false);
    }
  }

  void drop_children() override {
    for (auto& [kind, child] : children_) child->shutdown();
    children_.clear();
  }

  void invite(std::vector<std::string> names) override {
    std::vector<bulk_actions::BulkTarget> targets;
    for (std::string& name : names) {
      bulk_actions::BulkTarget target;
      target.label = fmt::format("@{}", name);
      target.name = name;
      target.id = std::move(name);
      target.is_resource = false;
      target.kind = bulk_actions::TargetKind::Users;
      targets.push_back(std::move(target));
    }
    bulk_actions::open(bulk_, bulk_actions::BulkActionKind::Invite, std::move(targets));
  }

  void open_member_view(const view_contract::UserRow& row) override {
    close_nested();
    Hosting hosting;
    hosting.wake = wake();
    // The member's profile shows what the organisation or group shares of theirs, as the
    // list did: its counts, tabs and each tab's rows, after the catalogue reloads too.
    hosting.members = st_.member_context;
    auto view = std::make_unique<UsersView>(child_context(ViewKind::Users), std::move(hosting));
    view->filter_args_ = filter_args_;
    state::UsersState& nested = view->st_;
    nested.target_user = row.username;
    state::set_users(nested, {row});
    nested.model().loading = true;
    nested.model().selected = 0;
    auto first = state::open_profile(nested);
    nested.profile_opened = true;
    if (first) state::show_kind(nested, *view, first->first, first->second);
    nested_ = std::move(view);
  }

  // ---- Helpers ----

  view_contract::ViewContext child_context(ViewKind kind) {
    child_request_ = view_contract::launch_request_for(kind);
    child_request_.filter_args = filter_args_;
    return view_contract::ViewContext{kind,     connection_,   username_,      bindings_, startup_,
                                      profile_name_, child_request_, hosted_};
  }

  UsersView& deepest() {
    UsersView* v = this;
    while (v->nested_) v = v->nested_.get();
    return *v;
  }
  const UsersView& deepest() const {
    const UsersView* v = this;
    while (v->nested_) v = v->nested_.get();
    return *v;
  }

  AppView* child_of(UserResourceKind kind) const {
    auto it = children_.find(kind);
    return it == children_.end() ? nullptr : it->second.get();
  }
  AppView* profile_child() const { return st_.profile ? child_of(st_.profile->kind) : nullptr; }

  draw::ListedCounts listed_counts() const {
    draw::ListedCounts out;
    for (const auto& [kind, child] : children_) out[view_contract::index_of(kind)] = child->listed_count();
    return out;
  }

  void close_nested() {
    if (!nested_) return;
    nested_->shutdown();
    nested_.reset();
  }

  void take_username(std::string_view name) {
    change_user(name);
    // The own account sorts first: the rows are sorted again, the cursor kept on its row.
    const bool loading = st_.model().loading;
    std::optional<std::string> status = st_.status();
    st_.me = username_;
    std::vector<view_contract::UserRow> rows = st_.users();
    state::set_users(st_, std::move(rows));
    st_.model().loading = loading;
    st_.status() = std::move(status);
    for (auto& [kind, child] : children_) child->set_username(name);
  }

  void drop_refused_children() {
    for (auto it = children_.begin(); it != children_.end();) {
      if (state::kind_allowed(st_.flags, it->first)) {
        ++it;
        continue;
      }
      it->second->shutdown();
      it = children_.erase(it);
    }
    if (st_.profile && !state::kind_allowed(st_.flags, st_.profile->kind)) {
      state::close_profile(st_);
      state::clear_child_layers(st_);
    }
  }

  // ---- The kit's hooks ----

  // Invited accounts reload the catalogue (once for the tick's batches).
  bool apply_batch(const bulk_actions::BatchFinished& batch) override {
    for (const std::string& name : batch.succeeded) st_.model().marked.erase(name);
    for (const bulk_actions::BulkFailure& failure : batch.failed) st_.model().marked.insert(failure.id);
    st_.status() = fmt::format("Invite: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
    return !batch.succeeded.empty();
  }
  void reload_rows() override { requests_.send(backend::UsersRequest{backend::UsersRequest::LoadUsers{}}); }
  void take_event(backend::UsersEvent event) override { state::apply_event(st_, *this, std::move(event)); }
  // An open profile covers the list.
  bool list_has_focus() const override { return !st_.profile; }
  void run_action(ActionId id) override { state::apply_action(st_, *this, id); }
  // The kit keeps the cursor on its row as the query changes and when it is cleared; a
  // changed query clears the status (an invitation's result) here, where the other lists
  // keep their notice under the search.
  void search_key(const Event& event) override {
    if (st_.model().handle_search_key(event).tag == search::SearchInputOutcome::Tag::Changed) st_.status().reset();
  }

  // Steps of a key through the layers; the answer is whether it was taken.
  bool key_chain(const Event& event) {
    if (overlays_.route_key(event)) return true;
    if (nested_) {
      const KeyEvent* key = press_of(event);
      nested_->key_chain(event);
      const bool back = key && plain(*key) && (is_char(*key, U'q') || key->code.key == Key::Esc);
      if (back && !nested_->st_.profile) close_nested();
      return true;
    }
    const KeyEvent* key = press_of(event);
    if (st_.preview) {
      if (key && plain(*key) && (is_char(*key, U'q') || key->code.key == Key::Esc)) st_.preview.reset();
      return true;
    }
    if (st_.profile && st_.profile->kind != UserResourceKind::Images) {
      const UserResourceKind kind = st_.profile->kind;
      const std::string author = st_.profile->username;
      open_kind_view(author, kind);
      if (AppView* child = child_of(kind)) return child_key(*child, kind, event, key);
    }
    // The list: the kit's chain of search field, bindings and actions.
    ListView::handle_key(event);
    return true;
  }

  bool child_key(AppView& child, UserResourceKind kind, const Event& event, const KeyEvent* key) {
    if (child.captures_keys() || !key) {
      child.handle_key(event);
      return true;
    }
    const bool focused = st_.focused_kind == kind;
    const bool esc = key->code.key == Key::Esc;
    const bool q = plain(*key) && is_char(*key, U'q');
    if (esc || q) {
      if (focused) {
        if (child.is_modal_open()) {
          child.handle_key(event);
        } else {
          child.handle_action(view_contract::Action{ActionId::NavBack});
          st_.focused_kind.reset();
        }
        return true;
      }
      if (!st_.focused_kind) {
        if (child.is_at_root()) {
          state::close_profile(st_);
          state::close_children(st_, *this);
        } else {
          child.handle_key(event);
        }
        return true;
      }
    }
    if (focused) {
      child.handle_key(event);
      return true;
    }
    if (!st_.focused_kind) {
      if (key->code.key == Key::Enter && (key->modifiers & platform::tui::key_mod::SHIFT) != 0) {
        child.handle_action(view_contract::Action{promote_action(kind)});
        st_.focused_kind = kind;
        return true;
      }
      if (key->modifiers == platform::tui::key_mod::CONTROL && (is_char(*key, U'h') || is_char(*key, U'l'))) {
        if (child.is_below_search()) {
          state::switch_kind(st_, *this, is_char(*key, U'h') ? -1 : 1);
        } else {
          child.handle_key(event);
        }
        return true;
      }
    }
    child.handle_key(event);
    return true;
  }

  // A nested member view covers this one whole, dialogs included.
  void render_in(platform::tui::Frame& frame, Rect body, Rect overlay, bool nested) override {
    if (nested_) {
      const Rect area = nested ? overlay : body;
      clear(frame, area);
      nested_->render_in(frame, nested ? overlay : body, overlay, nested);
      return;
    }
    overlay_ = overlay;
    ListView::render_in(frame, body, overlay, nested);
  }

  void draw_body(platform::tui::Frame& frame, Rect body, bool nested) override {
    const Rect overlay = overlay_;
    platform::tui::Buffer& buf = frame.buffer();
    if (st_.preview) {
      const Rect area = nested ? overlay : body;
      clear(frame, area);
      draw::render_resource_preview(buf, area, *st_.preview, nested);
      return;
    }
    if (st_.focused_kind) {
      if (AppView* child = child_of(*st_.focused_kind)) {
        const Rect area = nested ? overlay : body;
        clear(frame, area);
        if (nested) child->render_nested(frame, area);
        else child->render(frame, area);
        return;
      }
      st_.focused_kind.reset();
    }
    Rect area = body;
    if (nested && st_.profile_opened) {
      clear(frame, overlay);
      area = overlay;
    }
    if (!st_.profile) {
      if (area.width > 0 && area.height > 0) draw::render_users_list(buf, area, st_);
    } else {
      draw::render_profile_screen(frame, area, st_, profile_child(), overlay, listed_counts());
      // The account left the list: its hosted views go with the profile.
      if (!st_.profile) state::close_children(st_, *this);
    }
  }

  void draw_own_footer(platform::tui::Buffer& buf, Rect area) const {
    if (area.width == 0 || area.height == 0) return;
    using platform::tui::Line;
    using platform::tui::Span;
    auto text_line = [&](std::string_view text, platform::tui::Color colour) {
      platform::tui::set_line(buf, area.x, area.y, Line(Span(" " + draw::pad_to_width(text, area.width - 1), palette::fg(colour))),
                              area.width);
    };
    if (st_.profile) {
      if (st_.status()) {
        text_line(*st_.status(), palette::kWarning);
      } else if (const auto* row = state::profile_user(st_); row && !state::profile_kinds(*row, st_.flags).empty()) {
        text_line(kProfileHints, palette::kMuted);
      } else {
        text_line("q/Esc back to users", palette::kMuted);
      }
      return;
    }
    window_.draw_footer(buf, area);
  }

  state::UsersState st_;
  // The list window over st_'s list: footer, search layer. Every account is shown, so the
  // scope is fixed.
  bool show_all_ = true;
  bool scope_switchable_ = false;
  view_contract::ConnectionSettings connection_;
  cli::config::StartupArgs startup_;
  std::optional<std::string> profile_name_;
  view_contract::HostedViewFactory hosted_;
  view_contract::LaunchRequest child_request_;
  std::vector<std::string> filter_args_;
  Rect overlay_;
  std::map<UserResourceKind, std::unique_ptr<AppView>> children_;
  std::unique_ptr<UsersView> nested_;
};

}  // namespace

std::unique_ptr<AppView> make_hosted_view(const view_contract::ViewContext& context, Hosting hosting) {
  if (context.kind != ViewKind::Users) return nullptr;
  return std::make_unique<UsersView>(context, std::move(hosting));
}

std::unique_ptr<AppView> make_view(const view_contract::ViewContext& context) {
  return make_hosted_view(context, Hosting{});
}

}  // namespace kavro::apps::users
