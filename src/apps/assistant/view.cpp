/*
 * Connects the assistant's engine, which runs on its own thread, with the terminal interface. User
 * actions become commands on one channel, and the engine's events come back on two others. Each
 * tick collects finished background work and applies waiting events to the view's state, and
 * rendering draws from that state. The view and the engine share no state directly, so a change
 * made on one side reaches the other only as a message.
 */
#include "apps/assistant/view.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "apps/assistant/command.hpp"
#include "apps/assistant/engine.hpp"
#include "apps/assistant/event_apply.hpp"
#include "apps/assistant/key_map.hpp"
#include "apps/assistant/view_ops.hpp"
#include "apps/assistant/visualization_fetch.hpp"
#include "apps/assistant/window_draw.hpp"
#include "common/ui/sanitize.hpp"
#include "platform/console.hpp"
#include "platform/tui/terminal.hpp"
#include "view_contract/drain.hpp"
#include "view_contract/view_base.hpp"

namespace kavro::apps::assistant {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using view_contract::ViewKind;

constexpr std::size_t kStateEventsPerTick = 16;
constexpr std::size_t kEventsPerTick = 64;

class AssistantView final : public view_contract::ViewBase {
 public:
  // Fills the view's state first, then builds the engine, and starts its thread last. Connection
  // details are given to both sides because the view uses its own copy for fetching
  // visualizations.
  explicit AssistantView(const view_contract::ViewContext& context)
      : ViewBase(ViewKind::Assistant),
        render_cache_(wake()),
        tool_content_(wake()),
        key_map_(default_key_map()),
        channels_(event_channels_with(wake())) {
    state_.api_root = context.connection.api_root;
    state_.api_token = context.connection.token;
    state_.tls_settings = context.connection.ca_bundle;
    state_.username = common::ui::sanitize_line(context.username);
    state_.wake = wake();
    // The first conversation exists before any event arrives, under the same key as the Connect
    // command below.
    state_.conversations.emplace(1, ConversationView{});
    state_.active_conversation = 1;
    if (context.request.context) context_resources_ = *context.request.context;

    auto [command_tx, command_rx] = rt::unbounded_channel<AssistantCommand>();
    commands_ = std::move(command_tx);
    auto engine = std::make_unique<AssistantEngine>(channels_.first, std::move(command_rx));
    engine->user_name = std::string(context.username);
    engine->api_root = context.connection.api_root;
    engine->access_token = context.connection.token;
    engine->tls = context.connection.ca_bundle;
    // Without resources in the request, the engine's launch context is left untouched.
    if (context_resources_) {
      std::vector<LaunchContextResource> resources;
      for (const auto& r : *context_resources_) resources.push_back({r.path, r.selected_paths});
      engine->launch_context = std::move(resources);
    }
    engine->live = context.connection.live;
    // Ownership goes to the thread here, so every engine field has to be set before this line;
    // afterwards the view can reach it only through commands.
    start_engine_thread(std::move(engine));
    // The channel is unbounded and was created before the thread, so the command waits there if
    // the loop is not running yet.
    send_command(command::Connect{1});
  }

  // Views are dropped without waiting for the engine: dropping the command sender is
  // what ends its loop.
  ~AssistantView() override = default;

  void set_username(std::string_view username) override {
    state_.username = std::string(username);
    send_command(command::UpdateUsername{std::string(username)});
    // A fresh cache discards messages already laid out, which may carry the old name.
    render_cache_ = MessageRenderCache(wake());
  }

  void handle_key(const tui::Event& event) override { handle_view_key(ops(), event); }

  // Only the jumps to the first and last entry are handled; other actions have no effect here.
  void handle_action(const view_contract::Action& action) override {
    if (action.id == view_contract::ActionId::NavFirst) jump(ops(), true);
    if (action.id == view_contract::ActionId::NavLast) jump(ops(), false);
  }

  void render(tui::Frame& frame, tui::Rect area) override {
    render_window(frame.buffer(), area, WindowParts{state_, render_cache_, tool_content_, clock_});
  }
  void render_nested_in(tui::Frame& frame, tui::Rect body, tui::Rect) override { render(frame, body); }

  bool is_modal_open() const override { return false; }

  bool tick(view_contract::TickBudget& budget) override {
    bool changed = state_.poll_file_listing();
    // The poll stands to the left of the "or" on purpose. With the operands swapped, an earlier
    // change would skip the call and leave a finished result waiting.
    changed = render_cache_.poll_reply() || changed;
    changed = tool_content_.poll_reply() || changed;
    // The state channel first, then the content, each with a cap of its own: a long reply
    // streaming in cannot hold the connection's state back, nor the other way round.
    auto apply_one = [this](AssistantEvent&& event) { apply(std::move(event)); };
    changed = view_contract::drain_events_up_to(channels_.second.state, budget, kStateEventsPerTick, wake(),
                                                apply_one) ||
              changed;
    // Both drains draw on the same tick budget, and the state channel has had its turn at it by
    // now.
    changed = view_contract::drain_events_up_to(channels_.second.content, budget, kEventsPerTick, wake(),
                                                apply_one) ||
              changed;
    return changed;
  }

  bool has_footer() const override { return true; }
  std::uint16_t footer_height() const override { return view_footer_height(state_.input); }
  void render_footer(tui::Frame& frame, tui::Rect area) override {
    render_input_line(frame.buffer(), area, frame.buffer().area(), state_, insert_mode_);
  }

  // Reads and clears the flag in one step, so each request to close is reported once.
  bool take_close_request() override { return std::exchange(close_requested_, false); }

  // Only queues the command and returns; it does not wait for the connections to end.
  void shutdown() override { send_command(command::DisconnectAll{}); }

  std::optional<std::string> status_text() const override { return view_status_text(state_, insert_mode_); }
  std::optional<std::string> header_badges() const override { return view_header_badges(context_resources_); }
  // An open picker takes typed text even when insert mode is off.
  bool is_text_input_active() const override { return state_.picker_open || insert_mode_; }
  std::string_view binding_scope() const override { return "global"; }
  view_contract::FrameCadence frame_cadence() const override {
    return view_frame_cadence(state_, std::chrono::steady_clock::now());
  }

 private:
  // Static because it runs in the constructor's initialiser list, before the view is complete.
  // Both channels share one wake handle, so an event on either can wake the view's loop.
  static std::pair<AssistantEventSender, AssistantEventReceivers> event_channels_with(const rt::WakeHandle& wake) {
    auto [content_tx, content_rx] = rt::unbounded_channel<AssistantEvent>();
    auto [state_tx, state_rx] = rt::unbounded_channel<AssistantEvent>();
    AssistantEventSender sender(std::move(content_tx), std::move(state_tx), wake);
    return {std::move(sender), AssistantEventReceivers{std::move(content_rx), std::move(state_rx), wake}};
  }

  void send_command(AssistantCommand command) { commands_.send(std::move(command)); }

  // Built anew for each key or action, so the terminal height in it is current. Its callbacks
  // capture the view and must not be kept beyond its life.
  ViewOps ops() {
    return ViewOps{state_,
                   insert_mode_,
                   close_requested_,
                   key_map_,
                   [this](AssistantCommand c) { send_command(std::move(c)); },
                   terminal_rows(),
                   [this](ConversationKey key, std::size_t index) { render_cache_.forget_from(key, index); }};
  }

  static std::uint64_t terminal_rows() {
    auto size = platform::console::size();
    // Assumes 24 rows when the console's size cannot be read.
    return size ? size->rows : 24;
  }

  // Supplies the event code with the few effects that reach past the state. Replacing the tool
  // content cache also drops the receiver of a running job, so its late result cannot appear. A
  // fetch is given the view's own event sender, so its outcome returns through tick like the
  // engine's events.
  void apply(AssistantEvent event) {
    EventSinks sinks{state_, render_cache_, channels_.first,
                     [this] { tool_content_ = ToolContentCache(wake()); },
                     [this](VisualizationRequest request) {
                       fetch_visualization({state_.api_root, state_.api_token, state_.tls_settings}, std::move(request),
                                           channels_.first);
                     },
                     [this] { close_requested_ = true; }};
    apply_event(sinks, std::move(event));
  }

  AssistantState state_;
  MessageRenderCache render_cache_;
  ToolContentCache tool_content_;
  std::vector<KeyBinding> key_map_;
  // The sender is first and the receivers second. The view keeps its own sender for fetches after
  // the engine has been given one.
  std::pair<AssistantEventSender, AssistantEventReceivers> channels_;
  std::optional<std::vector<view_contract::LaunchContextResource>> context_resources_;
  rt::UnboundedSender<AssistantCommand> commands_;
  PaneClock clock_;
  // Starts on, so typing goes to the input line without a key press to enter it.
  bool insert_mode_ = true;
  bool close_requested_ = false;
};

}  // namespace

// Creating the view already starts the engine thread and queues the first connection.
std::unique_ptr<view_contract::AppView> make_view(const view_contract::ViewContext& context) {
  return std::make_unique<AssistantView>(context);
}

}  // namespace kavro::apps::assistant
