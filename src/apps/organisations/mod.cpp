#include "apps/organisations/mod.hpp"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "apps/organisations/backend.hpp"
#include "apps/organisations/draw.hpp"
#include "apps/organisations/tree.hpp"
#include "common/ui/text.hpp"
#include "platform/runtime/async.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/terminal.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/drain.hpp"
#include "view_contract/external_request.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/resource_views.hpp"
#include "view_contract/view_base.hpp"
#include "view_contract/view_gate.hpp"
#include "view_parts/child_keys.hpp"
#include "view_parts/list_window.hpp"
#include "view_parts/view_host.hpp"

namespace kavro::apps::organisations {
namespace {

using view_contract::ActionId;
using view_contract::AppView;
using view_contract::InputLayer;
using view_contract::LaunchRequest;
using view_contract::ViewKind;
namespace pal = view_contract::palette;

constexpr std::string_view kListHints =
    "↑↓/jk move  ←→/hl close/open  Enter preview  Shift+Enter organisation  / search  Ctrl+R refresh";

// A hosted child with the context it was made for and what it was given of the detail:
// the members and shared keys of a users view, the shared keys of a kind's view.
struct Child {
  OrgContext context;
  std::unique_ptr<AppView> view;
  std::optional<MemberContext> members;
  std::set<std::string> scope;
};
using Children = std::unordered_map<std::string, Child>;

// The organisations window, hosting a users view for members and a view of each kind
// for a group's resources: the host hands the contract to the child of the context
// shown while it has been made; the view says which one that is, what it keeps of its
// keys (back and the tabs), and adds its tree, actions, events and drawing.
class OrganisationsView final : public view_parts::ViewHost<view_contract::ViewBase> {
 public:
  explicit OrganisationsView(const view_contract::ViewContext& context)
      : ViewHost(context.bindings, ViewKind::Organisations),
        connection_(context.connection),
        bindings_(view_contract::bindings::copy_for_view(context.bindings)),
        startup_(context.startup),
        profile_name_(context.profile_name),
        hosted_(context.hosted) {
    state_.username = std::string(context.username);
    state_.feature_flags = context.connection.feature_flags;
    // The organisation list counts every organisation, under a search too, and names a
    // launch filter in its header with the key that clears it (it may hide every row).
    // A level has no marks, and a members level no previews; Back goes up a level, Drill
    // down one, the tabs through the levels, and the filter cleared is the launch's, which
    // every level shares.
    window_ = view_parts::ListWindow({.model = &current_list(state_),
                                      .show_all = &show_all_,
                                      .scope_switchable = &scope_switchable_,
                                      .plural = "organisations",
                                      .singular = "organisation",
                                      .title = "ORGS",
                                      .hints = std::string(kListHints),
                                      .drill = [this] { drill_in(); },
                                      .search_colour = pal::kCyan,
                                      .counts_every_row = true,
                                      .marks = false,
                                      .cards = [this] { return has_previews(state_.context); },
                                      .back = [this] { back(state_); },
                                      .tabs = [this](int step) { switch_tabs(step); },
                                      .clear_filter = [this] { clear_launch_filters(state_); }});
    auto [request_tx, request_rx] = platform::runtime::unbounded_channel<backend::OrganisationsRequest>();
    auto [event_tx, event_rx] = platform::runtime::unbounded_channel<backend::OrganisationsEvent>();
    requests_ = std::move(request_tx);
    events_ = std::move(event_rx);
    platform::runtime::spawn(backend::run(connection_, std::move(request_rx), std::move(event_tx), wake()));
  }

  // ---- Contract ----

  void on_feature_flags_changed() override {
    for (auto it = native_views_.begin(); it != native_views_.end();) {
      if (view_contract::allows_view(connection_.feature_flags, it->second.view->kind())) {
        it->second.view->on_feature_flags_changed();
        ++it;
      } else {
        it->second.view->shutdown();
        it = native_views_.erase(it);
      }
    }
    for (auto& [key, child] : member_views_) child.view->on_feature_flags_changed();
    const OrgContext& context = state_.context;
    if (context.is_group() && context.kind &&
        !services::features::allows_kind(state_.feature_flags.snapshot(), *context.kind)) {
      leave_refused_level(state_);
    }
  }

  void apply_launch(const LaunchRequest& request) override {
    state_.launch_filter_args = request.filter_args;
    if (!request.organisation) {
      apply_launch_filters(state_, state_.launch_filter_args, OrgContext::list());
      state_.pending_launch.reset();
      return;
    }
    state_.pending_launch = OrgLaunchTarget{request.organisation, request.group, request.target_given,
                                            request.resource_kind, request.users};
  }

  void render(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (state_.context.is_members()) open_member_view();
    if (state_.context.is_native()) open_group_view(*state_.context.kind);
    AppView* child = current_child();
    draw::ChildDraw draw_child;
    if (child) {
      draw_child = [&frame, child](platform::tui::Rect body, platform::tui::Rect overlay) {
        child->render_nested_in(frame, body, overlay);
      };
    }
    draw::render(frame.buffer(), area, state_, draw_child);
  }
  void render_nested(platform::tui::Frame& frame, platform::tui::Rect area) override { render(frame, area); }
  void render_nested_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect) override {
    render(frame, body);
  }

  void shutdown() override {
    close_children();
    requests_.send(backend::Shutdown{});
  }

 private:
  // ---- Children ----

  // The member child's key when the context shows members whose data is loaded.
  std::optional<std::string> member_key() const {
    const OrgContext& context = state_.context;
    if (context.is_org() && context.members) {
      if (!state_.details.contains(context.org_id)) return std::nullopt;
    } else if (context.is_group() && !context.kind) {
      if (!selected_group(state_)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    return member_child_key(context);
  }

  AppView* member_child() const {
    auto key = member_child_key(state_.context);
    if (!key) return nullptr;
    auto it = member_views_.find(*key);
    return it == member_views_.end() ? nullptr : it->second.view.get();
  }
  AppView* native_child() const {
    auto key = native_child_key(state_.context);
    if (!key) return nullptr;
    auto it = native_views_.find(*key);
    return it == native_views_.end() ? nullptr : it->second.view.get();
  }
  AppView* current_child() const {
    if (AppView* child = member_child()) return child;
    return native_child();
  }

  LaunchRequest child_request(ViewKind kind) const {
    LaunchRequest request = view_contract::launch_request_for(kind);
    request.filter_args = state_.launch_filter_args;
    return request;
  }

  std::unique_ptr<AppView> make_child(ViewKind kind, view_contract::Hosting hosting) {
    if (!hosted_) return nullptr;
    const LaunchRequest request = child_request(kind);
    // A members list hosts a member's kind views as the users window does, so that the
    // profile it opens keeps the keys its footer offers.
    const view_contract::ViewContext context{kind,     connection_,   state_.username, bindings_,
                                             startup_, profile_name_, request,         hosted_};
    std::unique_ptr<AppView> view = hosted_(context, std::move(hosting));
    if (!view) {
      // The factory's answer for a kind does not change while the program runs.
      unhosted_.insert(kind);
      return nullptr;
    }
    view->apply_launch(request);
    return view;
  }

  void open_member_view() {
    const auto key = member_key();
    if (!key || member_views_.contains(*key) || unhosted_.contains(ViewKind::Users)) return;
    auto members = member_context(state_);
    if (!members) return;
    view_contract::Hosting hosting;
    hosting.wake = wake();
    hosting.members = std::move(members->second);
    // Where no users view can be hosted, the window draws the member table itself.
    MemberContext given = *hosting.members;
    if (auto view = make_child(ViewKind::Users, std::move(hosting))) {
      member_views_.emplace(members->first, Child{state_.context, std::move(view), std::move(given), {}});
    }
  }

  void open_group_view(Kind kind) {
    if (!services::features::allows_kind(state_.feature_flags.snapshot(), kind)) return;
    if (!state_.context.is_group()) return;
    const std::string key =
        fmt::format("group:{}:{}:{}", state_.context.org_id, state_.context.group_id, kind_index(kind));
    if (native_views_.contains(key)) return;
    const auto view_kind = view_contract::view_of(kind);
    if (!view_kind || unhosted_.contains(*view_kind)) return;
    view_contract::Hosting hosting;
    std::set<std::string> scope = group_scope(state_, kind);
    hosting.group_keys = scope;
    hosting.wake = wake();
    if (auto view = make_child(*view_kind, std::move(hosting))) {
      native_views_.emplace(key, Child{OrgContext::group(state_.context.org_id, state_.context.group_id, kind),
                                       std::move(view), std::nullopt, std::move(scope)});
    }
  }

  void open_context_child() {
    if (state_.context.is_native()) {
      open_group_view(*state_.context.kind);
    } else {
      open_member_view();
    }
  }

  void close_children() {
    for (auto* map : {&native_views_, &member_views_}) {
      for (auto& [key, child] : *map) child.view->shutdown();
      map->clear();
    }
  }

  // After a new detail of `org_id` is stored: a child whose members, roles or shared
  // resources differ from what it was given (or whose level is gone) is closed, and made
  // again from the new detail when its level is next shown, as a fresh window would make
  // it; a child given the same keeps what the user was doing in it.
  void close_children_outdated(const std::string& org_id) {
    auto current = [&](const Child& child) {
      if (child.context.org_id != org_id) return true;
      if (child.context.is_native()) return group_scope(state_, child.context, *child.context.kind) == child.scope;
      auto members = member_context(state_, child.context);
      return members && child.members && members->second == *child.members;
    };
    for (auto* map : {&native_views_, &member_views_}) {
      for (auto it = map->begin(); it != map->end();) {
        if (current(it->second)) {
          ++it;
        } else {
          it->second.view->shutdown();
          it = map->erase(it);
        }
      }
    }
  }

  // ---- The host's hooks ----

  AppView* focused_child() const override { return current_child(); }

  void each_child(const std::function<void(AppView&)>& visit) override {
    for (auto* map : {&native_views_, &member_views_}) {
      for (auto& [key, child] : *map) visit(*child.view);
    }
  }

  // A members tab or a group's kind is shown by its hosted view from the first key or
  // action on.
  void open_child() override { open_context_child(); }

  // Over a child: back past it while it is at its root, the tabs while it shows no search.
  bool child_key(ActionId id, AppView& child) override {
    return view_parts::take_child_key(id, child,
                                      {.back = [this] { back(state_); }, .tabs = [this](int step) { switch_tabs(step); }});
  }

  std::optional<std::string> framed_header(std::string badge) const override {
    return fmt::format("ORGS  {}", badge);
  }
  // The window names the organisation, group and tab itself.
  std::optional<std::string> framed_status(std::string) const override { return std::nullopt; }

  void own_username(std::string_view name) override {
    if (name == state_.username) return;
    state_.username = std::string(name);
    for (auto& [id, detail] : state_.details) refresh_group_roles(detail.groups, state_.username);
  }

  void own_key(const platform::tui::Event& event) override {
    if (window().handle_search_key(event)) return;
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || !key->is_press()) return;
    const auto match = view_contract::bindings::match_key(bindings_, event, "organisations");
    if (match.is_action()) run_action(match.action().id);
  }

  void own_action(const view_contract::Action& action) override {
    if (!current_list(state_).search.active) run_action(action.id);
  }

  bool own_tick(view_contract::TickBudget& budget) override {
    return view_contract::drain_events(events_, budget, wake(),
                                       [this](backend::OrganisationsEvent&& event) { apply_event(event); });
  }

  InputLayer own_input_layer() const override {
    if (!state_.context.is_list()) return InputLayer::Search;
    const view_contract::ListModel& list = current_list(state_);
    if (const InputLayer layer = list.input_layer(); layer != InputLayer::Root) return layer;
    return list.selected_expanded() ? InputLayer::Secondary : InputLayer::Root;
  }

  // The list's line; a level whose child is not made yet shows none.
  void own_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (state_.context.is_list()) window().draw_footer(frame.buffer(), area);
  }

  std::optional<view_contract::SearchPrompt> own_search_prompt() const override {
    return current_list(state_).search_prompt();
  }

  std::optional<std::string> own_status_text() const override {
    const OrgContext& context = state_.context;
    if (context.is_list()) return std::nullopt;
    if (context.is_org()) return fmt::format("+{} │ {}", context.org_id, context.members ? "members" : "groups");
    return fmt::format("+{}~{} │ {}", context.org_id, context.group_id,
                       context.kind ? kind_word(*context.kind) : std::string("users"));
  }

  std::optional<std::string> own_header_badges() const override {
    const OrgContext& context = state_.context;
    if (context.is_list()) return window().header_badges();
    if (context.is_org()) return fmt::format("ORGS  +{}  {}", context.org_id, context.members ? "MEMBERS" : "GROUPS");
    return fmt::format("ORGS  +{}~{}  {}", context.org_id, context.group_id,
                       context.kind ? kind_label(*context.kind) : std::string_view("USERS"));
  }

  bool own_text_input() const override { return current_list(state_).search.active; }

  view_contract::FrameCadence own_frame_cadence() const override {
    return list_loading(state_) || state_.detail_loading ? view_contract::FrameCadence::Every33ms
                                                        : view_contract::FrameCadence::None;
  }

  // ---- Actions ----

  void switch_tabs(int step) {
    if (switch_tab(state_, step).open_child) open_context_child();
  }

  void drill_in() {
    const NavEffect effect = drill(state_);
    if (effect.load_detail) request_detail(*effect.load_detail);
    if (effect.open_child) open_context_child();
  }

  // A request the backend can no longer take leaves no loading flag behind.
  void request_detail(const std::string& org_id) {
    state_.detail_loading = requests_.send(backend::LoadDetail{org_id, state_.username});
  }

  // The list is asked for from every level (the organisation shown may have left it), the
  // shown organisation's detail first; the other details stored are asked for again when
  // their organisation is next entered.
  void refresh() {
    message(state_).reset();
    for (const auto& [id, detail] : state_.details) state_.stale_details.insert(id);
    if (!state_.context.is_list()) request_detail(state_.context.org_id);
    set_list_loading(state_, requests_.send(backend::LoadList{}));
  }

  // The list window over the shown level's list.
  view_parts::ListWindow& window() const {
    window_.show_model(list_of(state_, state_.context));
    return window_;
  }

  // Every key of a level's list is the list window's (as configured above) but Refresh.
  void run_action(ActionId id) {
    if (window().run_list_action(id)) return;
    if (id == ActionId::Refresh) refresh();
  }

  // ---- Events ----

  // One overload per event, so an event added to the backend fails to compile until it
  // is applied here.
  // Taken by reference: a moved copy of the variant made g++ 12 see the members of the
  // alternatives it does not hold as maybe uninitialised.
  void apply_event(backend::OrganisationsEvent& event) {
    std::visit([this](auto& e) { on(e); }, event);
  }

  void on(backend::ListLoading&) {
    set_list_loading(state_, true);
    loading_now_ = Loading::List;
  }

  void on(backend::ListLoaded& list) {
    sort_orgs(list.orgs);
    // Every level reads the organisations (an organisation no longer listed shows nothing).
    replace_rows(state_, [](const OrgContext&) { return true; }, [&] { state_.orgs = std::move(list.orgs); });
    set_list_loading(state_, false);
    loading_now_ = Loading::None;
    clamp_selection(state_);
    leave_unlisted_organisation();
    resolve_launch_after_list();
  }

  // An organisation page whose organisation left the list would show nothing: the window
  // goes back to the list and says why.
  void leave_unlisted_organisation() {
    if (state_.context.is_list()) return;
    const std::string org_id = state_.context.org_id;
    if (std::ranges::any_of(state_.orgs, [&](const OrgRow& row) { return row.id == org_id; })) return;
    set_context(state_, OrgContext::list());
    message(state_) = fmt::format("+{} is no longer listed", org_id);
  }

  void on(backend::DetailLoading&) {
    state_.detail_loading = true;
    loading_now_ = Loading::Detail;
  }

  void on(backend::DetailLoaded& loaded) {
    OrgDetail detail{std::move(loaded.members), std::move(loaded.groups)};
    refresh_group_roles(detail.groups, state_.username);
    sort_detail(detail);
    replace_rows(
        state_, [&](const OrgContext& context) { return !context.is_list() && context.org_id == loaded.org_id; },
        [&] { state_.details.insert_or_assign(loaded.org_id, std::move(detail)); });
    state_.stale_details.erase(loaded.org_id);
    close_children_outdated(loaded.org_id);
    state_.detail_loading = false;
    loading_now_ = Loading::None;
    clamp_selection(state_);
    resolve_launch_after_detail();
  }

  // The load that failed is the one under way: a list asked for after a detail (a reload
  // of a page) is still to come.
  void on(backend::Failed& failed) {
    if (loading_now_ != Loading::Detail) set_list_loading(state_, false);
    if (loading_now_ != Loading::List) state_.detail_loading = false;
    loading_now_ = Loading::None;
    message(state_) = std::move(failed.message);
  }

  void resolve_launch_after_list() {
    std::optional<OrgLaunchTarget> target = std::exchange(state_.pending_launch, std::nullopt);
    if (!target || !target->org_id) return;
    const std::vector<std::size_t> rows = visible_rows(state_);
    std::optional<std::size_t> found;
    if (state_.context.is_list()) {
      for (std::size_t pos = 0; pos < rows.size(); ++pos) {
        if (platform::text::equals_ignoring_ascii_case(state_.orgs[rows[pos]].id, *target->org_id)) {
          found = pos;
          break;
        }
      }
    }
    if (!found) {
      message(state_) = fmt::format("Organisation {} is not available", *target->org_id);
      return;
    }
    // The cursor on the row; the first drawing scrolls to it.
    current_list(state_).selected = *found;
    bool requested = false;
    if (target->open) {
      const NavEffect effect = drill(state_);
      if (effect.load_detail) {
        request_detail(*effect.load_detail);
        requested = true;
      }
    }
    if (target->group_id || target->users) {
      state_.pending_launch = std::move(target);
      // A detail already at hand finishes the target now.
      if (!requested && !state_.context.is_list()) resolve_launch_after_detail();
      return;
    }
    apply_launch_filters(state_, state_.launch_filter_args, state_.context);
  }

  void resolve_launch_after_detail() {
    std::optional<OrgLaunchTarget> target = std::exchange(state_.pending_launch, std::nullopt);
    if (!target) return;
    const auto args = std::span<const std::string>(state_.launch_filter_args);
    if (target->group_id) {
      const OrgDetail* detail = selected_org_detail(state_);
      std::optional<std::size_t> position;
      if (detail && state_.context.is_org() && !state_.context.members) {
        const std::vector<std::size_t> rows = visible_rows(state_);
        for (std::size_t pos = 0; pos < rows.size(); ++pos) {
          if (platform::text::equals_ignoring_ascii_case(detail->groups[rows[pos]].id, *target->group_id)) {
            position = pos;
            break;
          }
        }
      }
      if (!position) {
        message(state_) = fmt::format("Group {} is not available", *target->group_id);
        return;
      }
      current_list(state_).selected = *position;
      drill_in();
      if (target->kind && state_.context.is_group()) {
        const Kind kind = *target->kind;
        const GroupRecord* group = selected_group(state_);
        if (group && !group->of(kind).empty()) {
          set_context(state_, OrgContext::group(state_.context.org_id, state_.context.group_id, kind));
          apply_launch_filters(state_, args, state_.context);
          open_group_view(kind);
        } else {
          message(state_) = fmt::format("No {} are available in this group", kind_word(kind));
        }
      } else if (target->users && state_.context.is_group()) {
        set_context(state_, OrgContext::group(state_.context.org_id, state_.context.group_id, std::nullopt));
        apply_launch_filters(state_, args, state_.context);
        open_member_view();
      } else {
        apply_launch_filters(state_, args, state_.context);
      }
      return;
    }
    if (target->users && !state_.context.is_list()) {
      const std::string org_id = state_.context.org_id;
      const bool listed = std::ranges::any_of(state_.orgs, [&](const OrgRow& row) { return row.id == org_id; });
      if (listed) {
        set_context(state_, OrgContext::org(org_id, true));
        apply_launch_filters(state_, args, state_.context);
        open_member_view();
      }
    }
  }

  OrgsState state_;
  // Which load the backend reported starting last (it serves one at a time).
  enum class Loading { None, List, Detail };
  Loading loading_now_ = Loading::None;
  // The list window: its moves, search, previews and footer. Reached only through
  // window(), which first points it at the shown level's list (the list it was over may
  // have gone with a refused level). A level shows all its rows, so the scope is fixed.
  mutable view_parts::ListWindow window_;
  bool show_all_ = true;
  bool scope_switchable_ = false;
  services::client::Connection connection_;
  view_contract::bindings::BindingTable bindings_;
  services::config::StartupArgs startup_;
  std::optional<std::string> profile_name_;
  view_contract::HostedViewFactory hosted_;
  backend::RequestSender requests_;
  backend::EventReceiver events_;
  Children native_views_;
  Children member_views_;
  std::set<ViewKind> unhosted_;  // kinds the factory cannot host
};

}  // namespace

std::unique_ptr<AppView> make_view(const view_contract::ViewContext& context) {
  if (context.kind != ViewKind::Organisations) return nullptr;
  return std::make_unique<OrganisationsView>(context);
}

}  // namespace kavro::apps::organisations
