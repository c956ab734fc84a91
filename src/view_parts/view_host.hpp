#pragma once
// A view that holds views (an account's resources by kind, an organisation's members and
// group resources): the contract goes to the child that has the focus, and the view
// answers itself while none has. The view says which child has the focus, which children
// it holds, and what it keeps for itself; the routing is written here once.
//
// - Keys: a child that captures keys, types text or shows a dialog takes every key.
//   Otherwise a key the host's own bindings turn into an action is offered to the host
//   first (`child_key`: going back past the child, switching tabs, promoting it), then
//   goes to the child.
// - Actions: offered to the host first (`child_action`), then to the child. After a key
//   or an action reached the child, `child_took` lets the host close a child that
//   backed out.
// - Input layer: a child's dialog is the window's; any other focused child puts the
//   window at least at the search layer, so that a back key reaches the host.
// - The header badge and the status text are the child's inside the host's frame
//   (`framed_header`, `framed_status`; none there keeps the host's own). The footer (when
//   the child has one), search prompt, cadence, text input, key capture, binding scope,
//   focus, and what the child asks of the shell (a window, an external program, a
//   session update, an error line; the host's own come after them) are the child's.
// - The account name goes to every child, and every child ticks after the host, each on
//   an even share of what is left.
// A child's wish to close is its own, not the window's, so it is not passed on, nor is a
// child's row count (the host's list is counted by its own); the drawing, the launch,
// the feature flags and the shutdown stay with the host, which frames and keeps its
// children its own way.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "view_contract/app_view.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::view_parts {

template <class Base>
class ViewHost : public Base {
 public:
  using AppView = view_contract::AppView;
  using ActionId = view_contract::ActionId;
  using InputLayer = view_contract::InputLayer;

  // 0
  void set_username(std::string_view name) override {
    own_username(name);
    each_child([&](AppView& child) { child.set_username(name); });
  }
  // 3
  void handle_key(const platform::tui::Event& event) override {
    open_child();
    AppView* child = focused_child();
    if (!child) {
      own_key(event);
      return;
    }
    const std::optional<ActionId> id = takes_every_key(*child) ? std::nullopt : host_action_of(event);
    if (id && child_key(*id, *child)) return;
    child->handle_key(event);
    if (id) child_took(*id, *child);
  }
  // 4
  void handle_action(const view_contract::Action& action) override {
    open_child();
    AppView* child = focused_child();
    if (!child) {
      own_action(action);
      return;
    }
    if (child_action(action.id, *child)) return;
    child->handle_action(action);
    child_took(action.id, *child);
  }
  // 5
  InputLayer input_layer() const override {
    if (const AppView* child = focused_child()) return child->is_modal_open() ? InputLayer::Dialog : InputLayer::Search;
    return own_input_layer();
  }
  // 8, 20, 21, and the error line: the child's first.
  std::optional<view_contract::LaunchRequest> take_launch_request() override {
    return child_first([](AppView& child) { return child.take_launch_request(); },
                       [this] { return Base::take_launch_request(); });
  }
  std::optional<view_contract::ExternalRequest> take_external_request() override {
    return child_first([](AppView& child) { return child.take_external_request(); },
                       [this] { return Base::take_external_request(); });
  }
  std::optional<view_contract::SessionUpdate> take_session_update() override {
    return child_first([](AppView& child) { return child.take_session_update(); },
                       [this] { return Base::take_session_update(); });
  }
  std::optional<std::string> take_error_message() override {
    return child_first([](AppView& child) { return child.take_error_message(); },
                       [this] { return Base::take_error_message(); });
  }
  // 13: the host on one share, then each child on an even share of what is left.
  bool tick(view_contract::TickBudget& budget) override {
    std::uint64_t children = 0;
    each_child([&](AppView&) { ++children; });
    view_contract::TickBudget own = budget.split(children + 1);
    bool changed = own_tick(own);
    std::uint64_t left = children;
    each_child([&](AppView& child) {
      view_contract::TickBudget share = budget.split(std::max<std::uint64_t>(left, 1));
      if (left > 1) --left;
      changed = child.tick(share) || changed;
    });
    return changed;
  }
  // 17, 18
  std::uint16_t footer_height() const override {
    const AppView* child = focused_child();
    return child && child->has_footer() ? child->footer_height() : Base::footer_height();
  }
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    if (AppView* child = focused_child(); child && child->has_footer()) {
      child->render_footer(frame, area);
      return;
    }
    own_footer(frame, area);
  }
  // 19
  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    if (const AppView* child = focused_child()) return child->search_prompt();
    return own_search_prompt();
  }
  // 23, 24
  void on_focus() override {
    if (AppView* child = focused_child()) child->on_focus();
    Base::on_focus();
  }
  void on_blur() override {
    if (AppView* child = focused_child()) child->on_blur();
    Base::on_blur();
  }
  // 26, 27
  std::optional<std::string> status_text() const override {
    if (const AppView* child = focused_child()) {
      if (auto text = child->status_text()) {
        if (auto framed = framed_status(std::move(*text))) return framed;
      }
    }
    return own_status_text();
  }
  std::optional<std::string> header_badges() const override {
    if (const AppView* child = focused_child()) {
      if (auto badge = child->header_badges()) {
        if (auto framed = framed_header(std::move(*badge))) return framed;
      }
    }
    return own_header_badges();
  }
  // 28..31
  bool is_text_input_active() const override {
    if (const AppView* child = focused_child()) return child->is_text_input_active();
    return own_text_input();
  }
  bool captures_keys() const override {
    if (const AppView* child = focused_child()) return child->captures_keys();
    return Base::captures_keys();
  }
  std::string_view binding_scope() const override {
    if (const AppView* child = focused_child()) return child->binding_scope();
    return Base::binding_scope();
  }
  view_contract::FrameCadence frame_cadence() const override {
    if (const AppView* child = focused_child()) return child->frame_cadence();
    return own_frame_cadence();
  }

 protected:
  // `bindings` are the shell's, from which the host reads its own keys for children;
  // the rest builds the base.
  template <class... Args>
  explicit ViewHost(const view_contract::bindings::BindingTable& bindings, Args&&... args)
      : Base(std::forward<Args>(args)...), keys_(view_contract::bindings::copy_for_view(bindings)) {}

  // ---- Which child, and which children ----
  // The child that has the keys and shows through now; none while the host answers
  // itself (its own dialogs and full-screen layers included).
  virtual AppView* focused_child() const = 0;
  // Every child, in the order they tick.
  virtual void each_child(const std::function<void(AppView&)>& visit) = 0;
  // Before a key or an action is routed: the child the host shows now, made if it is
  // still missing.
  virtual void open_child() {}

  // ---- What the host keeps of a child's keys and actions ----
  // A key of the host's own bindings (as `id`) while `child` has the focus and takes no
  // text: true when the host took it and the child is not to see it.
  virtual bool child_key(ActionId id, AppView& child) { return false; }
  // The same for an action the shell sent.
  virtual bool child_action(ActionId id, AppView& child) { return false; }
  // After `child` took a key bound (for the host) to `id`, or the action `id`.
  virtual void child_took(ActionId id, AppView& child) {}
  // The focused child's header badge and status text as the window shows them; none
  // for the host's own.
  virtual std::optional<std::string> framed_header(std::string badge) const { return badge; }
  virtual std::optional<std::string> framed_status(std::string text) const { return text; }

  // ---- The host's own answers, while no child has the focus ----
  // Each is the base's answer until the host says more. Where the base has none (the
  // plain view base leaves keys, actions, ticks, the name, typing and the cadence to the
  // view), a hook the host leaves takes nothing, ticks nothing, types nothing and asks
  // for no frames.
  virtual void own_username(std::string_view name) {
    if constexpr (kBaseUsername) Base::set_username(name);
  }
  virtual void own_key(const platform::tui::Event& event) {
    if constexpr (kBaseKeys) Base::handle_key(event);
  }
  virtual void own_action(const view_contract::Action& action) {
    if constexpr (kBaseActions) Base::handle_action(action);
  }
  virtual bool own_tick(view_contract::TickBudget& budget) {
    if constexpr (kBaseTick) {
      return Base::tick(budget);
    } else {
      return false;
    }
  }
  virtual InputLayer own_input_layer() const { return Base::input_layer(); }
  virtual void own_footer(platform::tui::Frame& frame, platform::tui::Rect area) { Base::render_footer(frame, area); }
  virtual std::optional<view_contract::SearchPrompt> own_search_prompt() const { return Base::search_prompt(); }
  virtual std::optional<std::string> own_status_text() const { return Base::status_text(); }
  virtual std::optional<std::string> own_header_badges() const { return Base::header_badges(); }
  virtual bool own_text_input() const {
    if constexpr (kBaseTextInput) {
      return Base::is_text_input_active();
    } else {
      return false;
    }
  }
  virtual view_contract::FrameCadence own_frame_cadence() const {
    if constexpr (kBaseCadence) {
      return Base::frame_cadence();
    } else {
      return view_contract::FrameCadence::None;
    }
  }

 private:
  // Whether the base answers keys, actions, ticks, the account name, the text input and
  // the cadence itself (a list view does all but the name; the plain view base leaves
  // them to the view).
  static constexpr bool kBaseKeys =
      !std::is_same_v<decltype(&Base::handle_key), void (AppView::*)(const platform::tui::Event&)>;
  static constexpr bool kBaseActions =
      !std::is_same_v<decltype(&Base::handle_action), void (AppView::*)(const view_contract::Action&)>;
  static constexpr bool kBaseTick =
      !std::is_same_v<decltype(&Base::tick), bool (AppView::*)(view_contract::TickBudget&)>;
  static constexpr bool kBaseUsername =
      !std::is_same_v<decltype(&Base::set_username), void (AppView::*)(std::string_view)>;
  static constexpr bool kBaseTextInput =
      !std::is_same_v<decltype(&Base::is_text_input_active), bool (AppView::*)() const>;
  static constexpr bool kBaseCadence =
      !std::is_same_v<decltype(&Base::frame_cadence), view_contract::FrameCadence (AppView::*)() const>;

  // A child typing into a field or showing a dialog has every key, the host's own too.
  static bool takes_every_key(const AppView& child) {
    return child.captures_keys() || child.is_text_input_active() || child.is_modal_open();
  }

  // The host's action for one key on its own, whatever was typed before it: a sequence
  // begun in a child is the child's to finish.
  std::optional<ActionId> host_action_of(const platform::tui::Event& event) {
    const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
    if (!key || !key->is_press()) return std::nullopt;
    keys_.pending.clear();
    const auto match = view_contract::bindings::match_key(keys_, *key, Base::binding_scope());
    keys_.pending.clear();
    if (!match.is_action()) return std::nullopt;
    return match.action().id;
  }

  template <class Take, class Own>
  auto child_first(Take&& take, Own&& own) -> decltype(own()) {
    if (AppView* child = focused_child()) {
      if (auto taken = take(*child)) return taken;
    }
    return own();
  }

  view_contract::bindings::BindingTable keys_;
};

}  // namespace kavro::view_parts
