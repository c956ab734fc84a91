#include "apps/plots/mod.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::plots {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;

std::string screen_of(view_contract::AppView& view) {
  Buffer buf(Rect{0, 0, 100, 30});
  platform::tui::Frame frame(buf, buf.area());
  view.render(frame, buf.area());
  std::string out;
  for (std::uint16_t y = 0; y < 30; ++y) {
    for (std::uint16_t x = 0; x < 100; ++x) out += buf.cell(x, y)->symbol;
    out += '\n';
  }
  return out;
}

platform::tui::Event key(char32_t c) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::character(c)};
}

// Ticks the view one event at a time, waiting for its backend between events.
platform::runtime::Task<void> take_one(view_contract::AppView& view) {
  for (;;) {
    auto budget = responsiveness::TickBudget::make(1, std::chrono::seconds(5));
    if (view.tick(budget)) co_return;
    co_await platform::runtime::notified(*view.wake_handle());
  }
}

TEST(PlotsView, AnAnswerForAPreviewThatMovedOnIsDropped) {
  kavro::test::ServiceDouble service;
  const view_contract::ConnectionSettings connection{service.url, service.token, {}, {}, nullptr};
  const auto bindings = shell::bindings::default_table();
  const cli::config::StartupArgs startup;
  const std::optional<std::string> profile;
  const auto request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_view({view_contract::ViewKind::Plots, connection, "demo", bindings, startup, profile, request});
    view->apply_launch(request);
    co_await take_one(*view);  // CatalogLoading
    co_await take_one(*view);  // CatalogLoaded
    std::string screen = screen_of(*view);
    EXPECT_NE(screen.find("sales-q1"), std::string::npos) << screen;
    EXPECT_EQ(view->header_badges(), "PLOTS  MY  4 plots  a:all");

    // The preview of the first row, closed at once and opened on the second.
    view->handle_key(key(U'x'));
    view->handle_key(key(U'q'));
    view->handle_key(key(U'j'));
    view->handle_key(key(U'x'));
    co_await take_one(*view);  // the first row's rendering: dropped
    screen = screen_of(*view);
    EXPECT_NE(screen.find("Loading ANSI plot…"), std::string::npos) << screen;
    co_await take_one(*view);  // the second row's
    screen = screen_of(*view);
    EXPECT_NE(screen.find(" PLOT @demo/traffic "), std::string::npos) << screen;
    EXPECT_NE(screen.find("90x19 preview"), std::string::npos) << screen;
    view->shutdown();
  }());
}

}  // namespace
}  // namespace kavro::apps::plots
