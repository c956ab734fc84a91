#pragma once
// The preamble every list-window view writes the same way, once: the view derives from
// this base, which takes the host's wake handle, copies the key bindings, keeps the
// account name and what a container restricts the view to (one owner, or the row keys
// shared with a group), opens the channels to the view's backend and starts the bulk
// backend beside it, follows a new account into the bulk backend, and stops the bulk
// backend when the view goes; it holds the view's overlays, which the view fills once its
// dialogs exist. It also answers the contract's keys, actions, drawing and tick the one
// way every list window does (below), through the view's hooks, and what the shell asks
// of the list (its search, header, count, footer, layer, launch) through the list
// window, which the view configures over its list once that exists. It gives the list its
// defaults: a page slot for what covers the list (a detail page, a browser, a profile),
// Refresh (the window's one indicator, then the rows reloaded), Tag and Share (the bulk
// dialog over the view's targets) and the frame cadence (fast while anything loads). The
// view keeps its list state, its dialogs, its pages' contents, and what a new account
// means for its own rows and dialogs.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/bulk_actions/state.hpp"
#include "domain/search.hpp"
#include "platform/runtime/channel.hpp"
#include "view_contract/action.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/hosting.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/page_list.hpp"
#include "view_contract/view_base.hpp"
#include "view_contract/view_context.hpp"
#include "view_contract/view_descriptors.hpp"
#include "view_parts/bulk_actions/backend.hpp"
#include "view_parts/hosted_rows.hpp"
#include "view_parts/list_window.hpp"

namespace kavro::view_parts {

template <class Request, class Event>
class ListView : public view_contract::ViewBase {
 public:
  using RequestSender = platform::runtime::UnboundedSender<Request>;
  using RequestReceiver = platform::runtime::UnboundedReceiver<Request>;
  using EventSender = platform::runtime::UnboundedSender<Event>;
  using EventReceiver = platform::runtime::UnboundedReceiver<Event>;

  ~ListView() override { domain::bulk_actions::drop(bulk_); }

  // ---- The contract, one way for every list window ----
  // A key goes to the open overlays first, then to the search field while it has the
  // keyboard, then through the view's bindings to its actions.
  void handle_key(const platform::tui::Event& event) override {
    if (overlays_.route_key(event)) return;
    if (search_has_keyboard()) {
      search_key(event);
      return;
    }
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || key->kind != platform::tui::KeyEventKind::Press) return;
    const auto match = view_contract::bindings::match_key(bindings_, event, binding_scope());
    if (match.is_action()) act(match.action().id);
  }
  // An action from the shell's bindings, the palette or the mouse: an open overlay has it
  // first (a page scrolls to its ends), and none acts on the rows while a dialog is open
  // or a search is typed into.
  void handle_action(const view_contract::Action& action) override {
    if (overlays_.route_action(action.id) || any_search_active()) return;
    act(action.id);
  }

  // ---- What the shell asks of the list ----
  // The search field with the keyboard: the focused pane's, else the list's.
  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    if (const domain::search::SearchInput* pane = pane_search()) {
      if (!pane->active) return std::nullopt;
      return view_contract::SearchPrompt{pane->query, "search:", pane->cursor};
    }
    return window_.model().search_prompt();
  }
  bool is_text_input_active() const override { return overlays_.typing() || any_search_active(); }
  // The page's header while one is open and has its own, else the list's.
  std::optional<std::string> header_badges() const override {
    if (page_open() && page_.header) return page_.header();
    return window_.header_badges();
  }
  std::optional<std::size_t> listed_count() const override { return window_.listed_count(); }
  // The launch's owner keeps the rows to that owner's; the window takes the rest.
  void apply_launch(const view_contract::LaunchRequest& request) override {
    owner_filter_ = request.owner;
    window_.apply_launch(request, username_);
  }
  // The overlays' layer, else a page over the list is below nothing but a search, else
  // the list's search, else an open card under the cursor.
  view_contract::InputLayer input_layer() const override {
    if (auto layer = overlays_.input_layer()) return *layer;
    if (!list_has_focus()) return view_contract::InputLayer::Search;
    if (const auto list = window_.input_layer(); list != view_contract::InputLayer::Root) return list;
    return window_.model().selected_expanded() ? view_contract::InputLayer::Secondary : view_contract::InputLayer::Root;
  }
  // The list's footer while the list shows and no overlay covers it.
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (!list_has_focus() || overlays_.any_open() || area.is_empty()) return;
    window_.draw_footer(frame.buffer(), area);
  }
  // Frames at the fast cadence while anything loads or moves: an overlay, the rows, the
  // refresh's moment, the open page, or what the view adds (busy).
  view_contract::FrameCadence frame_cadence() const override {
    const bool page_busy = page_open() && page_.busy && page_.busy();
    const bool loading = overlays_.busy() || window_.model().loading || window_.refresh_shown() || page_busy || busy();
    return loading ? view_contract::FrameCadence::Every33ms : view_contract::FrameCadence::None;
  }
  void render(platform::tui::Frame& frame, platform::tui::Rect area) override { render_in(frame, area, area, false); }
  void render_nested_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay) override {
    render_in(frame, body, overlay, true);
  }
  // The view's own work first (an editor come back), then its own queues on the budget,
  // then the kit's order of the channels, then what follows the events (held rows,
  // deadlines).
  bool tick(view_contract::TickBudget& budget) override {
    bool changed = tick_first();
    changed = tick_own(budget) || changed;
    changed = tick_in_order(
                  budget, bulk_, [this](const domain::bulk_actions::BatchFinished& batch) { return apply_batch(batch); },
                  [this] { reload_rows(); }, events_, wake(),
                  [this](Event&& event) { return take_shown_event(std::move(event)); }) ||
              changed;
    return tick_last(changed);
  }

 protected:
  ListView(view_contract::ViewKind kind, const view_contract::ViewContext& context, view_contract::Hosting& hosting)
      : ViewBase(kind, hosting.wake ? std::move(*hosting.wake) : platform::runtime::WakeHandle()),
        bindings_(view_contract::bindings::copy_for_view(context.bindings)),
        username_(context.username),
        owner_filter_(std::move(hosting.owner)),
        group_keys_(std::move(hosting.group_keys)) {}

  // Shown inside a container: the window's scope is pinned to what it was given.
  bool hosted() const { return owner_filter_.has_value() || group_keys_.has_value(); }

  // The list window over the view's list, its scope action the kind's (the view's row
  // names it); a hosted window's scope is pinned where `pin` asks.
  enum class PinWhenHosted : bool { No, Yes };
  void configure(ListWindow::Config config, PinWhenHosted pin = PinWhenHosted::Yes) {
    config.scope_action = view_contract::describe(kind())->scope_action;
    window_ = ListWindow(std::move(config));
    if (pin == PinWhenHosted::Yes && hosted()) window_.pin_scope();
  }

  // ---- The page slot ----
  // A page of the view's own over the list: while `open` says so it has the body, the
  // header (where it has one of its own), the frames while `busy`, and the actions first
  // (`act`, false for those it leaves to the view's run_action; without it they all go
  // there); the list's keys, Refresh, Tag and Share wait under it. `list` names the
  // page's list that has the focus (page_list.hpp): its navigation keys go to the kit
  // before `act`.
  struct Page {
    std::function<bool()> open;
    std::function<void(platform::tui::Frame&, platform::tui::Rect body, bool nested)> draw;
    std::function<bool(view_contract::ActionId)> act;
    std::function<bool()> busy;
    std::function<std::optional<std::string>()> header;
    std::function<view_contract::PageList()> list;
  };
  void set_page(Page page) { page_ = std::move(page); }
  bool page_open() const { return page_.open && page_.open(); }

  // Opens the channels to the view's backend and hands their far ends to `start`
  // (`(RequestReceiver, EventSender)`, which spawns the backend), then starts the bulk
  // backend.
  template <class Start>
  void start_backends(const view_contract::ViewContext& context, Start&& start) {
    auto [request_tx, request_rx] = platform::runtime::unbounded_channel<Request>();
    auto [event_tx, event_rx] = platform::runtime::unbounded_channel<Event>();
    std::forward<Start>(start)(std::move(request_rx), std::move(event_tx));
    start_backends(context, std::move(request_tx), std::move(event_rx));
  }
  // For a backend that opens its own channels: the view's ends of them.
  void start_backends(const view_contract::ViewContext& context, RequestSender requests, EventReceiver events) {
    requests_ = std::move(requests);
    events_ = std::move(events);
    bulk_ = bulk_actions::backend::start(
        {context.connection.api_root, context.connection.token, context.connection.ca_bundle}, username_, wake());
  }

  // What every view's set_username does first: false when the name is the one already
  // shown; else the name is kept and the bulk backend follows it.
  bool change_user(std::string_view name) {
    if (name == username_) return false;
    username_ = std::string(name);
    domain::bulk_actions::set_current_user(bulk_, username_);
    return true;
  }

  // Of a catalogue's rows, those the container shows (see hosted_rows.hpp).
  template <class Row, class KeyOf>
  void keep_hosted_rows(std::vector<Row>& rows, KeyOf&& key_of) const {
    view_parts::keep_hosted_rows(rows, owner_filter_, group_keys_, std::forward<KeyOf>(key_of));
  }

  // ---- The view's hooks ----
  // Whether the list is what the view shows; false while its page covers it. The list's
  // actions reach the window only then.
  bool list_has_focus() const { return !page_open(); }
  // The search field of the view's own pane that has the focus, where it has one (a
  // browser's tree, say); none while the list's field is the one.
  virtual const domain::search::SearchInput* pane_search() const { return nullptr; }
  // The search field (the list's, or the focused pane's) takes every key.
  virtual bool search_has_keyboard() const {
    const domain::search::SearchInput* pane = pane_search();
    return pane ? pane->active : window_.model().search.active;
  }
  // A key for the list's field; a view with a pane search of its own takes that here.
  virtual void search_key(const platform::tui::Event& event) { window_.handle_search_key(event); }
  // Any search being typed into, where actions wait.
  virtual bool any_search_active() const {
    const domain::search::SearchInput* pane = pane_search();
    return window_.model().search.active || (pane && pane->active);
  }
  // The view's own actions: those neither the list window nor the defaults took (those the
  // page left while it is open).
  virtual void run_action(view_contract::ActionId id) = 0;
  // Refresh on the list: the window's indicator and the rows reloaded; a view that says
  // more (a status, what else it reloads) starts with window_.start_refresh() too.
  virtual void refresh() {
    window_.start_refresh();
    reload_rows();
  }
  // What Tag and Share on the list apply to (the marked rows, else the cursor's); with
  // none the action goes to run_action.
  virtual std::vector<domain::bulk_actions::BulkTarget> bulk_targets() const { return {}; }
  // What the view loads beside its rows and its page, for the frame cadence.
  virtual bool busy() const { return false; }
  // The view's body: the open page, else the list (draw_list); the overlays are drawn over
  // it, in `overlay`, by the window.
  virtual void draw_body(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) {
    if (page_open() && page_.draw) {
      page_.draw(frame, body, nested);
    } else {
      draw_list(frame, body, nested);
    }
  }
  virtual void draw_list(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) = 0;
  // A finished bulk batch applied to the rows: true when they should be reloaded (once
  // for all the batches of a tick, by reload_rows).
  virtual bool apply_batch(const domain::bulk_actions::BatchFinished& batch) = 0;
  virtual void reload_rows() = 0;
  virtual void take_event(Event event) = 0;
  // The same, answering whether the event changed anything on screen: an event that only
  // hands work to a later tick (samples queued for the budget) asks for no frame.
  virtual bool take_shown_event(Event event) {
    take_event(std::move(event));
    return true;
  }
  virtual bool tick_first() { return false; }
  // Queues of the view's own beside its backend's channel (terminal output, samples
  // kept for later ticks), drained on the budget before the kit's order takes the rest.
  virtual bool tick_own(view_contract::TickBudget& budget) { return false; }
  virtual bool tick_last(bool changed) { return changed; }

  // A view that sizes its dialogs by the overlay's area sees it here first.
  virtual void render_in(platform::tui::Frame& frame, platform::tui::Rect body, platform::tui::Rect overlay,
                         bool nested) {
    draw_body(frame, body, nested);
    overlays_.draw(frame, overlay);
  }

 private:
  // One way to the actions: to the page while it is open, else to the window, else to
  // the list's defaults; what none of them takes goes to the view.
  void act(view_contract::ActionId id) {
    using view_contract::ActionId;
    if (page_open()) {
      if (page_.list && view_contract::run_page_action(page_.list(), id)) return;
      if (!page_.act || !page_.act(id)) run_action(id);
      return;
    }
    if (window_.run_list_action(id)) return;
    switch (id) {
      case ActionId::Refresh: refresh(); return;
      case ActionId::ResourceTag:
      case ActionId::ResourceShare:
        if (auto targets = bulk_targets(); !targets.empty()) {
          domain::bulk_actions::open(bulk_,
                             id == ActionId::ResourceTag ? domain::bulk_actions::BulkActionKind::Tag
                                                         : domain::bulk_actions::BulkActionKind::Share,
                             std::move(targets));
          return;
        }
        break;
      default: break;
    }
    run_action(id);
  }

  Page page_;

 protected:

  // The list window over the view's list: the view configures it in its constructor.
  ListWindow window_;
  view_contract::bindings::BindingTable bindings_;
  std::string username_;
  std::optional<std::string> owner_filter_;
  std::optional<std::set<std::string>> group_keys_;
  RequestSender requests_;
  EventReceiver events_;
  domain::bulk_actions::BulkActions bulk_;
  view_contract::Overlays overlays_;
};

}  // namespace kavro::view_parts
