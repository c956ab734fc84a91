#pragma once
// Driving a view in a test: built by its factory against the service double, keys
// pressed, ticked until its backends answered, its screen read as lines.
//
//   kavro::test::ServiceDouble service;
//   kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
//     kavro::test::ViewDriver driver(service, ViewKind::Plots, apps::plots::make_view);
//     co_await driver.tick_until([&] { return driver.shows("sales-q1"); });
//     driver.press(U'x');
//   }());
//
// A hosted view is driven the same way, its factory wrapping `make_hosted_view`; a
// container view is given the hosted-view factory its children are built with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/responsiveness.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/terminal.hpp"
#include "services/config/startup_args.hpp"
#include "support/keys.hpp"
#include "support/live_services.hpp"
#include "support/screen.hpp"
#include "view_contract/bindings.hpp"
#include "view_contract/view_context.hpp"

namespace kavro::test {

class ViewDriver {
 public:
  using Factory = std::function<std::unique_ptr<view_contract::AppView>(const view_contract::ViewContext&)>;

  // The view of `kind` for `user`, its launch request applied as the shell applies it
  // (unless `launch` is false: a host that builds a view for an owner applies none);
  // `hosted` builds the views it hosts, and `flags` are the account's feature flags.
  ViewDriver(ServiceDouble& service, view_contract::ViewKind kind, const Factory& factory,
             std::optional<view_contract::LaunchRequest> request = std::nullopt, std::string user = "demo",
             view_contract::HostedViewFactory hosted = {}, std::optional<services::features::FlagSet> flags = std::nullopt,
             bool launch = true)
      : connection_{service.url, service.token, {}, {}, nullptr},
        request_(request ? std::move(*request) : view_contract::launch_request_for(kind)),
        user_(std::move(user)) {
    if (flags) connection_.feature_flags.replace(std::move(*flags));
    view_ = factory({kind, connection_, user_, bindings_, startup_, profile_, request_, std::move(hosted)});
    if (view_ && launch) view_->apply_launch(request_);
  }
  ~ViewDriver() { shutdown(); }
  ViewDriver(const ViewDriver&) = delete;
  ViewDriver& operator=(const ViewDriver&) = delete;

  view_contract::AppView& view() { return *view_; }
  // Stops the view's work now (a test of what stopping does); once only, the driver's
  // end included.
  void shutdown() {
    if (view_ && !stopped_) view_->shutdown();
    stopped_ = true;
  }
  // The account's flag set the view was given (shared: a replacement reaches the view).
  const services::features::FeatureFlags& feature_flags() const { return connection_.feature_flags; }
  bool built() const { return view_ != nullptr; }

  void press(platform::tui::KeyEvent key) { view_->handle_key(key); }
  void press(char32_t ch) { press(test::key(ch)); }
  void press(platform::tui::Key key) { press(test::key(key)); }
  void type(std::u32string_view text) {
    for (char32_t ch : text) press(ch);
  }

  // One tick that changed something, waiting for the view's backends between ticks.
  platform::runtime::Task<void> take_one() {
    for (;;) {
      auto budget = common::responsiveness::TickBudget::make(1, std::chrono::seconds(5));
      if (view_->tick(budget)) co_return;
      co_await platform::runtime::notified(*view_->wake_handle());
    }
  }
  // Ticks until `done` holds (checked before each tick), at most `ticks` changes.
  platform::runtime::Task<bool> tick_until(std::function<bool()> done, int ticks = 50) {
    for (int i = 0; i < ticks; ++i) {
      if (done()) co_return true;
      co_await take_one();
    }
    co_return done();
  }

  std::vector<std::string> screen(std::uint16_t width = 100, std::uint16_t height = 30) {
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, width, height});
    platform::tui::Frame frame(buf, buf.area());
    view_->render(frame, buf.area());
    return rows_of(buf);
  }
  bool shows(std::string_view text, std::uint16_t width = 100, std::uint16_t height = 30) {
    return joined(screen(width, height)).find(text) != std::string::npos;
  }

 private:
  services::client::Connection connection_;
  view_contract::bindings::BindingTable bindings_ = view_contract::bindings::default_table();
  services::config::StartupArgs startup_;
  std::optional<std::string> profile_;
  view_contract::LaunchRequest request_;
  std::string user_;
  std::unique_ptr<view_contract::AppView> view_;
  bool stopped_ = false;
};

// The footer line the shell draws under a view, 100 columns wide.
inline std::string footer(view_contract::AppView& view) {
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, 100, 1});
  platform::tui::Frame frame(buf, buf.area());
  view.render_footer(frame, buf.area());
  return rows_of(buf)[0];
}

}  // namespace kavro::test
