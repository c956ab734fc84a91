#pragma once
// The preamble every list-window view writes the same way, once: the view derives from
// this base, which takes the host's wake handle, copies the key bindings, keeps the
// account name and what a container restricts the view to (one owner, or the row keys
// shared with a group), opens the channels to the view's backend and starts the bulk
// backend beside it, follows a new account into the bulk backend, and stops the bulk
// backend when the view goes; it holds the view's overlays, which the view fills once its
// dialogs exist. It also answers the contract's keys, actions, drawing and tick the one
// way every list window does (below), through the view's hooks. The view keeps its list
// state and window, its dialogs, and what a new account means for its own rows and dialogs.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/bulk_actions/backend.hpp"
#include "apps/bulk_actions/state.hpp"
#include "apps/view_contract/action.hpp"
#include "apps/view_contract/bindings.hpp"
#include "apps/view_contract/hosting.hpp"
#include "apps/view_contract/overlays.hpp"
#include "apps/view_contract/view_base.hpp"
#include "apps/view_contract/view_context.hpp"
#include "apps/view_parts/list_window.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::view_parts {

template <class Request, class Event>
class ListView : public view_contract::ViewBase {
 public:
  using RequestSender = platform::runtime::UnboundedSender<Request>;
  using RequestReceiver = platform::runtime::UnboundedReceiver<Request>;
  using EventSender = platform::runtime::UnboundedSender<Event>;
  using EventReceiver = platform::runtime::UnboundedReceiver<Event>;

  ~ListView() override { bulk_actions::drop(bulk_); }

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
    if (match.is_action()) run_action(match.action().id);
  }
  // An action from the shell's bindings, the palette or the mouse: an open overlay has it
  // first (a page scrolls to its ends), and none acts on the rows while a dialog is open
  // or a search is typed into.
  void handle_action(const view_contract::Action& action) override {
    if (overlays_.route_action(action.id) || any_search_active()) return;
    run_action(action.id);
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
                  budget, bulk_, [this](const bulk_actions::BatchFinished& batch) { return apply_batch(batch); },
                  [this] { reload_rows(); }, events_, wake(), [this](Event&& event) { take_event(std::move(event)); }) ||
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
    bulk_actions::set_current_user(bulk_, username_);
    return true;
  }

  // Of a catalogue's rows, those the container shows: the owner's only (in any case), or
  // only those whose key (`key_of(row)`) is shared with the group.
  template <class Row, class KeyOf>
  void keep_hosted_rows(std::vector<Row>& rows, KeyOf&& key_of) const {
    if (owner_filter_) {
      std::erase_if(rows,
                    [&](const Row& row) { return !platform::text::equals_ignoring_ascii_case(row.owner, *owner_filter_); });
    }
    if (group_keys_) std::erase_if(rows, [&](const Row& row) { return !group_keys_->contains(key_of(row)); });
  }

  // ---- The view's hooks ----
  // The search field (the list's, or one of the view's own panes) takes every key.
  virtual bool search_has_keyboard() const = 0;
  virtual void search_key(const platform::tui::Event& event) = 0;
  // Any search being typed into, where actions wait; by default the one with the keyboard.
  virtual bool any_search_active() const { return search_has_keyboard(); }
  virtual void run_action(view_contract::ActionId id) = 0;
  // The view's body; the overlays are drawn over it, in `overlay`, by the window.
  virtual void draw_body(platform::tui::Frame& frame, platform::tui::Rect body, bool nested) = 0;
  // A finished bulk batch applied to the rows: true when they should be reloaded (once
  // for all the batches of a tick, by reload_rows).
  virtual bool apply_batch(const bulk_actions::BatchFinished& batch) = 0;
  virtual void reload_rows() = 0;
  virtual void take_event(Event event) = 0;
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

  view_contract::bindings::BindingTable bindings_;
  std::string username_;
  std::optional<std::string> owner_filter_;
  std::optional<std::set<std::string>> group_keys_;
  RequestSender requests_;
  EventReceiver events_;
  bulk_actions::BulkActions bulk_;
  view_contract::Overlays overlays_;
};

}  // namespace kavro::apps::view_parts
