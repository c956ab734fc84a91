#include "apps/users/mod.hpp"

#include <fmt/format.h>

#include "apps/users/backend.hpp"
#include "apps/users/draw.hpp"
#include "apps/users/list_state.hpp"
#include "common/ui/text.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/terminal.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/drain.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/resource_views.hpp"
#include "view_contract/view_base.hpp"
#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/child_keys.hpp"
#include "view_parts/list_view.hpp"
#include "view_parts/list_window.hpp"
#include "view_parts/view_host.hpp"

namespace kavro::apps::users {
namespace {

namespace palette = view_contract::palette;
using platform::tui::Event;
using platform::tui::Rect;
using view_contract::ActionId;
using view_contract::AppView;
using view_contract::InputLayer;
using domain::users::state::Kind;
using view_contract::ViewKind;

constexpr std::string_view kListHints =
    "↑↓/jk move  ←→/hl close/open  Space mark  Enter toggle  Shift+Enter viewer  i invite  / search  Ctrl+R refresh";
constexpr std::string_view kProfileHints =
    "Ctrl-h/l sections  ↑↓/jk move  Enter preview  Shift+Enter open  Ctrl+R refresh  q/Esc back";

// The hosted kind views in the order of the profile's tabs.
struct TabOrder {
  bool operator()(Kind a, Kind b) const {
    return services::resource_catalog::kind_row(a).tab < services::resource_catalog::kind_row(b).tab;
  }
};

// "20,000": a count written with its thousands apart.
std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void clear(platform::tui::Frame& frame, Rect area) { platform::tui::render(platform::tui::Clear{}, area, frame.buffer()); }

using UsersList = view_parts::ListView<backend::UsersRequest, backend::UsersEvent>;

// The users window on the kit's list view, hosting views: the kit routes keys through the
// dialogs, the search and the bindings and drains the channels in its order, and the host
// hands the contract to the nested member view or a profile's kind view while one has
// the focus; the view says which one has it, what it keeps of their keys (back, tabs,
// promotion), and adds its rows, actions, events and drawing.
class UsersView final : public view_parts::ViewHost<UsersList>, private state::Host {
 public:
  UsersView(const view_contract::ViewContext& context, Hosting hosting)
      : ViewHost(context.bindings, ViewKind::Users, context, hosting),
        connection_(context.connection),
        startup_(context.startup),
        profile_name_(context.profile_name),
        hosted_(context.hosted) {
    configure({.model = &st_.model(),
               .show_all = &show_all_,
               .scope_switchable = &scope_switchable_,
               .reset = [this](const std::optional<std::string>& key) { st_.model().select_key(key); },
               .plural = "profiles",
               .singular = "profile",
               .title = "USERS",
               .selection_hint = "i invite  Space toggle",
               .hints = std::string(kListHints),
               .badge = [this] { return connected_badge(); },
               // The header counts every account, as the search's title does; a launch
               // filter that narrows them is named beside the count.
               .counts_every_row = true},
              PinWhenHosted::No);
    // An open profile covers the list; its section takes its keys, and the rest are the
    // view's (state::apply_action).
    set_page({.open = [this] { return st_.profile.has_value(); },
              .draw = [this](platform::tui::Frame& frame, Rect body, bool nested) { draw_profile(frame, body, nested); },
              .busy = [this] { return st_.profile->section().loading; },
              .list = [this] { return st_.preview ? preview_keys() : state::section_keys(st_, *this); }});
    st_.me = username_;
    st_.flags = connection_.feature_flags;
    if (hosting.members) {
      st_.member_roles = domain::users::state::member_roles(*hosting.members);
      st_.member_context = std::move(hosting.members);
    }
    start_backends(context, [&](RequestReceiver requests, EventSender events) {
      platform::runtime::spawn(backend::run(connection_, std::move(requests), std::move(events), wake()));
    });
    overlays_.add(view_parts::bulk_actions::overlay(bulk_));
  }

  // ---- Contract ----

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

  void shutdown() override {
    close_nested();
    state::close_children(st_, *this);
    requests_.send(backend::UsersRequest{backend::UsersRequest::Shutdown{}});
  }

  // For tests and the organisations view's member lists: the model behind the screens.
  const state::UsersState& model() const { return st_; }

 private:
  // ---- state::Host ----

  bool send_request(backend::UsersRequest request) override { return requests_.send(std::move(request)); }

  void open_kind_view(const std::string& author, Kind kind) override {
    const std::optional<ViewKind> view = view_contract::view_of(kind);
    if (!domain::users::state::kind_allowed(st_.flags, kind) || children_.contains(kind) || !view) return;
    Hosting hosting;
    if (st_.member_context) {
      hosting.group_keys = domain::users::state::scoped_keys(*st_.member_context, author, kind);
    } else {
      hosting.owner = author;
    }
    hosting.wake = wake();
    std::unique_ptr<AppView> child;
    if (hosted_) child = hosted_(child_context(*view), std::move(hosting));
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
    std::vector<domain::bulk_actions::BulkTarget> targets;
    for (std::string& name : names) {
      domain::bulk_actions::BulkTarget target;
      target.label = fmt::format("@{}", name);
      target.name = name;
      target.id = std::move(name);
      target.is_resource = false;
      targets.push_back(std::move(target));
    }
    domain::bulk_actions::open(bulk_, domain::bulk_actions::BulkActionKind::Invite, std::move(targets));
  }

  void open_member_view(const domain::accounts::UserRow& row) override {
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

  AppView* child_of(Kind kind) const {
    auto it = children_.find(kind);
    return it == children_.end() ? nullptr : it->second.get();
  }
  AppView* profile_child() const { return st_.profile ? child_of(st_.profile->kind) : nullptr; }

  draw::ListedCounts listed_counts() const {
    draw::ListedCounts out;
    for (const auto& [kind, child] : children_) out[services::resource_catalog::index_of(kind)] = child->listed_count();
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
    std::vector<domain::accounts::UserRow> rows = st_.users();
    state::set_users(st_, std::move(rows));
    st_.model().loading = loading;
    st_.status() = std::move(status);
  }

  void drop_refused_children() {
    for (auto it = children_.begin(); it != children_.end();) {
      if (domain::users::state::kind_allowed(st_.flags, it->first)) {
        ++it;
        continue;
      }
      it->second->shutdown();
      it = children_.erase(it);
    }
    if (st_.profile && !domain::users::state::kind_allowed(st_.flags, st_.profile->kind)) {
      state::close_profile(st_);
      state::clear_child_layers(st_);
    }
  }

  // ---- The host's hooks ----

  // A nested member view covers this one whole; else a promoted kind, else the
  // profile's kind, unless this view's own dialog or preview is open.
  AppView* focused_child() const override {
    if (overlays_.any_open() || st_.preview) return nullptr;
    if (nested_) return nested_.get();
    if (st_.focused_kind) return child_of(*st_.focused_kind);
    return profile_child();
  }

  void each_child(const std::function<void(AppView&)>& visit) override {
    for (auto& [kind, child] : children_) visit(*child);
    // The nested view last, on what is left.
    if (nested_) visit(*nested_);
  }

  // A profile's kind is shown by its hosted view from the first key or action on.
  void open_child() override {
    if (nested_ || overlays_.any_open() || st_.preview || !st_.profile) return;
    if (!view_contract::view_of(st_.profile->kind)) return;
    const std::string author = st_.profile->username;
    open_kind_view(author, st_.profile->kind);
  }

  // Over a profile's kind view: back leaves the promoted view or, with the view at its
  // root, the profile; the view is promoted; the tabs switch while it shows no search.
  bool child_key(ActionId id, AppView& child) override {
    if (nested_ || !st_.profile) return false;
    if (st_.focused_kind) {
      if (id != ActionId::NavBack) return false;
      demote(child);
      return true;
    }
    if (id == ActionId::UserOpen) {
      const Kind kind = st_.profile->kind;
      child.handle_action(view_contract::Action{view_contract::resource_view(kind).promote});
      st_.focused_kind = kind;
      return true;
    }
    return view_parts::take_child_key(id, child,
                                      {.back =
                                           [this] {
                                             state::close_profile(st_);
                                             state::close_children(st_, *this);
                                           },
                                       .tabs = [this](int step) { state::switch_kind(st_, *this, step); }});
  }

  bool child_action(ActionId id, AppView& child) override {
    if (id == ActionId::Refresh) st_.model().marked.clear();
    if (nested_ || !st_.focused_kind || id != ActionId::NavBack || child.is_modal_open()) return false;
    demote(child);
    return true;
  }

  // A nested view backed out of its last profile goes.
  void child_took(ActionId id, AppView&) override {
    if (nested_ && id == ActionId::NavBack && !nested_->st_.profile) close_nested();
  }

  std::optional<std::string> framed_header(std::string badge) const override {
    if (nested_ || st_.focused_kind || !st_.profile) return badge;
    return fmt::format("USERS  @{}  {}", st_.profile->username, badge);
  }
  std::optional<std::string> framed_status(std::string text) const override {
    if (nested_ || !st_.profile) return text;
    return fmt::format("@{} │ {}", st_.profile->username, text);
  }

  void own_username(std::string_view name) override { take_username(name); }

  // An invitation's outcome is read beside the marks until the next key on the list (the
  // key that closes the dialog it came in is the dialog's); that key then does its work.
  void own_key(const Event& event) override {
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (st_.outcome_held && key && key->is_press() && !overlays_.any_open()) {
      st_.outcome_held = false;
      st_.status().reset();
    }
    ViewHost::own_key(event);
  }

  InputLayer own_input_layer() const override {
    if (auto layer = overlays_.input_layer()) return *layer;
    if (st_.focused_kind || st_.profile_opened || st_.preview || st_.profile ||
        window_.input_layer() == InputLayer::Search) {
      return InputLayer::Search;
    }
    return st_.model().selected_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  void own_footer(platform::tui::Frame& frame, Rect area) override {
    if (overlays_.any_open() || st_.preview) return;
    draw_own_footer(frame.buffer(), area);
  }

  std::optional<std::string> own_status_text() const override {
    if (!st_.profile) return std::nullopt;
    const auto& profile = *st_.profile;
    const domain::accounts::UserRow* row = state::profile_user(st_);
    const std::uint64_t count =
        row ? domain::users::state::shown_count(profile, *row, profile.kind, listed_counts()[services::resource_catalog::index_of(profile.kind)])
            : profile.section().resources.size();
    return fmt::format("@{} │ {} │ {}", profile.username,
                       platform::text::to_ascii_lower(domain::users::state::tab_label(profile.kind)),
                       common::ui::counted(count, "resource", "resources"));
  }

  std::optional<std::string> own_header_badges() const override {
    if (st_.preview) {
      return fmt::format("USERS  @{}  {}  {}", st_.preview->username, domain::users::state::tab_label(st_.preview->kind),
                         st_.preview->resource.name);
    }
    if (st_.profile) return fmt::format("USERS  @{}", st_.profile->username);
    return window_.header_badges();
  }

  // The list's badge after its counts: a catalogue cut by the load's cap says so, then
  // the connected accounts among all of them; the window adds a reload under way.
  std::optional<std::string> connected_badge() const {
    const auto connected =
        std::ranges::count_if(st_.users(), [](const domain::accounts::UserRow& row) { return row.connected; });
    if (st_.capped) {
      return fmt::format("first {} accounts  {} connected", with_thousands(backend::kCap), connected);
    }
    return fmt::format("{} connected", connected);
  }

  // The promoted view goes back to its pane and the profile shows again.
  void demote(AppView& child) {
    child.handle_action(view_contract::Action{ActionId::NavBack});
    st_.focused_kind.reset();
  }

  // ---- The kit's hooks ----

  // Invited accounts reload the catalogue (once for the tick's batches).
  bool apply_batch(const domain::bulk_actions::BatchFinished& batch) override {
    for (const std::string& name : batch.succeeded) st_.model().marked.erase(name);
    for (const domain::bulk_actions::BulkFailure& failure : batch.failed) st_.model().marked.insert(failure.id);
    st_.status() = fmt::format("Invite: {} succeeded · {} failed", batch.succeeded.size(), batch.failed.size());
    st_.outcome_held = true;
    return !batch.succeeded.empty();
  }
  bool reload_rows() override { return requests_.send(backend::UsersRequest{backend::UsersRequest::LoadUsers{}}); }
  void take_event(backend::UsersEvent event) override { state::apply_event(st_, *this, std::move(event)); }
  // The list shows a reload by its loading flag alone. A resource's preview over the list
  // leaves it as it is, marks aside.
  RefreshPlan refresh_plan() override {
    if (st_.preview) return {.indicator = false, .rows = false};
    return {.indicator = false, .clears_notice = true, .unsent = "User service is unavailable"};
  }
  void run_action(ActionId id) override {
    if (id == ActionId::Refresh) st_.model().marked.clear();
    // The preview covers the profile: nothing but its Back (preview_keys) acts meanwhile.
    if (st_.preview) return;
    state::apply_action(st_, *this, id);
  }
  // A resource's preview over the profile is a page without rows: Back closes it, and
  // the section under it keeps its keys.
  view_contract::PageList preview_keys() {
    view_contract::PageList list;
    list.count = [] { return std::size_t{0}; };
    list.cursor = [] { return std::size_t{0}; };
    list.set_cursor = [](std::size_t) {};
    list.back = [this] { st_.preview.reset(); };
    return list;
  }
  // The kit keeps the cursor on its row as the query changes and when it is cleared; a
  // changed query clears the status (an invitation's result) here, where the other lists
  // keep their notice under the search.
  void search_key(const Event& event) override {
    if (st_.model().handle_search_key(event).tag == domain::search::SearchInputOutcome::Tag::Changed) st_.status().reset();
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

  // What covers the list or the profile whole: a resource's preview, a promoted kind view.
  bool draw_cover(platform::tui::Frame& frame, Rect body, bool nested) {
    const Rect area = nested ? overlay_ : body;
    if (st_.preview) {
      clear(frame, area);
      draw::render_resource_preview(frame.buffer(), area, *st_.preview, nested);
      return true;
    }
    if (st_.focused_kind) {
      if (AppView* child = child_of(*st_.focused_kind)) {
        clear(frame, area);
        if (nested) child->render_nested(frame, area);
        else child->render(frame, area);
        return true;
      }
      st_.focused_kind.reset();
    }
    return false;
  }
  // Nested, a view that has shown a profile takes the container's overlay area.
  Rect screen_area(platform::tui::Frame& frame, Rect body, bool nested) {
    if (!nested || !st_.profile_opened) return body;
    clear(frame, overlay_);
    return overlay_;
  }
  void draw_list(platform::tui::Frame& frame, Rect body, bool nested) override {
    if (draw_cover(frame, body, nested)) return;
    const Rect area = screen_area(frame, body, nested);
    if (area.width > 0 && area.height > 0) draw::render_users_list(frame.buffer(), area, st_);
  }
  void draw_profile(platform::tui::Frame& frame, Rect body, bool nested) {
    if (draw_cover(frame, body, nested)) return;
    const Rect area = screen_area(frame, body, nested);
    draw::render_profile_screen(frame, area, st_, profile_child(), overlay_, listed_counts());
    // The account left the list: its hosted views go with the profile.
    if (!st_.profile) state::close_children(st_, *this);
  }

  void draw_own_footer(platform::tui::Buffer& buf, Rect area) const {
    if (area.width == 0 || area.height == 0) return;
    using platform::tui::Line;
    using platform::tui::Span;
    auto text_line = [&](std::string_view text, platform::tui::Color colour) {
      platform::tui::set_line(buf, area.x, area.y, Line(Span(" " + common::ui::pad_cells(text, area.width - 1), palette::fg(colour))),
                              area.width);
    };
    if (st_.profile) {
      if (st_.status()) {
        text_line(*st_.status(), palette::kWarning);
      } else if (const auto* row = state::profile_user(st_); row && !domain::users::state::profile_kinds(*row, st_.flags).empty()) {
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
  services::client::Connection connection_;
  services::config::StartupArgs startup_;
  std::optional<std::string> profile_name_;
  view_contract::HostedViewFactory hosted_;
  view_contract::LaunchRequest child_request_;
  std::vector<std::string> filter_args_;
  Rect overlay_;
  std::map<Kind, std::unique_ptr<AppView>, TabOrder> children_;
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
