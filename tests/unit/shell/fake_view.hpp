/*
 * Gives the shell's tests a view that is steered from outside. FakeView writes the calls that
 * drive it to a log as "<name>:<call>" and answers the shell's questions from public fields which
 * a test sets beforehand. FakeShell builds a Shell whose factories make such views, with one log
 * for them all, so that a test can check the order of calls across windows. Rendering and plain
 * queries leave no entry in the log.
 */
#pragma once
// A view that records every call the shell makes, for the shell's tests.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/tui/paragraph.hpp"
#include "shell/mod.hpp"
#include "view_contract/all.hpp"

namespace kavro::shell::testing {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// The log is held by shared pointer, so what a view notes in shutdown() can still be read after
// its window has gone.
class FakeView : public view_contract::AppView {
 public:
  FakeView(std::string name, ViewKind kind, CallLog log) : name_(std::move(name)), kind_(kind), log_(std::move(log)) {}

  void set_username(std::string_view username) override { note(fmt::format("set_username {}", username)); }
  void on_feature_flags_changed() override { note("flags_changed"); }
  void apply_launch(const LaunchRequest&) override { note("apply_launch"); }
  void handle_key(const platform::tui::Event& event) override { note("key " + platform::tui::to_string(event)); }
  // The action is logged by the number of its id, as in "plots1:action 3".
  void handle_action(const view_contract::bindings::Action& action) override {
    note(fmt::format("action {}", static_cast<int>(action.id)));
  }
  void render(platform::tui::Frame& frame, platform::tui::Rect area) override {
    platform::tui::Paragraph p;
    p.text = platform::tui::Text(body);
    frame.render_widget(p, area);
  }
  bool tick(view_contract::TickBudget& budget) override {
    note("tick");
    // Keeps a copy so that a test can read the limits after the tick has returned.
    last_budget = budget;
    return tick_result;
  }
  std::string_view short_code() const override { return view_contract::short_code(kind_); }
  ViewKind kind() const override { return kind_; }
  std::optional<view_contract::SessionUpdate> take_session_update() override {
    // Moving out of an optional leaves it engaged with a moved-from value. Without the reset() the
    // next call would hand out a hollow update.
    auto u = std::move(session_update);
    session_update.reset();
    return u;
  }
  // Reads and clears in one step, so a request to close is reported once.
  bool take_close_request() override { return std::exchange(close_request, false); }
  std::optional<std::string> take_error_message() override { return std::exchange(error_message, std::nullopt); }
  std::optional<LaunchRequest> take_launch_request() override {
    auto r = std::move(launch_request);
    launch_request.reset();
    return r;
  }
  // Hands out one request per call, oldest first, and nullopt when the queue is empty.
  std::optional<view_contract::ExternalRequest> take_external_request() override {
    if (external.empty()) return std::nullopt;
    auto r = std::move(external.front());
    external.pop_front();
    return r;
  }
  void on_focus() override { note("on_focus"); }
  void on_blur() override { note("on_blur"); }
  void shutdown() override { note("shutdown"); }
  std::optional<std::string> status_text() const override { return status; }
  std::optional<std::string> header_badges() const override { return badges; }
  bool is_text_input_active() const override { return text_input; }
  bool captures_keys() const override { return captures; }
  view_contract::InputLayer input_layer() const override { return layer; }
  std::string_view binding_scope() const override { return view_contract::binding_scope(kind_); }
  view_contract::FrameCadence frame_cadence() const override { return cadence; }
  std::optional<platform::runtime::WakeHandle> wake_handle() const override { return wake; }
  std::optional<view_contract::SearchPrompt> search_prompt() const override { return prompt; }
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    platform::tui::render_line(platform::tui::Line(footer), area, frame.buffer());
  }

  // Knobs.
  std::string body = "body";
  std::string footer = "hints";
  // What tick() returns. From the focused view, true leads to a redraw.
  bool tick_result = false;
  bool close_request = false;
  std::optional<std::string> error_message;
  bool text_input = false;
  bool captures = false;
  view_contract::InputLayer layer = view_contract::InputLayer::Root;
  view_contract::FrameCadence cadence = view_contract::FrameCadence::None;
  std::optional<std::string> status;
  std::optional<std::string> badges;
  std::optional<view_contract::SearchPrompt> prompt;
  std::optional<view_contract::SessionUpdate> session_update;
  std::optional<LaunchRequest> launch_request;
  std::deque<view_contract::ExternalRequest> external;
  std::optional<platform::runtime::WakeHandle> wake;
  // Empty until the first tick.
  std::optional<view_contract::TickBudget> last_budget;

 private:
  void note(std::string what) { log_->push_back(fmt::format("{}:{}", name_, what)); }

  std::string name_;
  ViewKind kind_;
  CallLog log_;
};

// A shell whose every view kind builds a FakeView named "<kind title><n>",
// with the given flags granted.
struct FakeShell {
  CallLog log = std::make_shared<std::vector<std::string>>();
  // Borrowed pointers. Entries stay when a window closes, so the numbering goes on, but the
  // pointer to a closed view must not be used.
  std::vector<FakeView*> views;  // in creation order
  Shell shell;

  explicit FakeShell(services::features::FlagSet flags = {}) {
    services::client::Connection connection;
    connection.api_root = "https://api.example.io/v1/";
    connection.token = "tok";
    shell = make_shell(std::move(connection), "ann", view_contract::bindings::default_table());
    // The flags have to be in place before the first launch, because a gated kind is refused
    // without its flag.
    shell.connection.feature_flags.replace(std::move(flags));
    for (std::size_t k = 0; k < kViewKindCount; ++k) {
      // The factories capture this, so a FakeShell must stay where it was built: those in a copy
      // would still add to the first one's views.
      shell.factories[k] = [this](const ViewContext& context) {
        auto view = std::make_unique<FakeView>(fmt::format("{}{}", window_title(context.kind), views.size() + 1),
                                               context.kind, log);
        views.push_back(view.get());
        return view;
      };
    }
  }

  // Works only if the launch succeeds. A refused launch adds no view, and back() would then give
  // the previous one, or be undefined on an empty list.
  FakeView& open(ViewKind kind) {
    launch(shell, launch_request_for(kind));
    return *views.back();
  }
  std::vector<WindowId> ids() const {
    std::vector<WindowId> out;
    for (const auto& w : shell.windows) out.push_back(w.id);
    return out;
  }
  // Empties the vector in place, since the views share it. The next call returns just what was
  // logged after this one.
  std::vector<std::string> take_log() {
    auto out = *log;
    log->clear();
    return out;
  }
};

}  // namespace kavro::shell::testing
