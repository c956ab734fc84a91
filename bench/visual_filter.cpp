// A filter keystroke in the visual resources window with 20,000 plots, to the next frame.
//
// The window loads its catalogue from the service double (100 pages of 200 generated
// plots), switches to the ALL scope, opens the search and types queries, deletes them
// and types again. Each keystroke is timed from the key to the end of the next frame:
// the key handled, one tick, the body, footer and header drawn into a 200x50 buffer.
// The peer is the frame interval at 60 frames a second: 16 ms.
//
// Usage: bench_visual_filter [rounds=3]
// Needs node (the double). Build it in a release tree: a sanitizer build measures the
// sanitizer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/plots/mod.hpp"
#include "common/responsiveness.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/terminal.hpp"
#include "support/live_services.hpp"

namespace {

using namespace kavro;
namespace tui = platform::tui;
namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPlots = 20'000;
constexpr double kFrameMs = 16.0;

tui::Event char_key(char32_t c) { return tui::KeyEvent{tui::KeyCode::character(c)}; }
tui::Event key(tui::Key k) { return tui::KeyEvent{tui::KeyCode::of(k)}; }

// One frame of the window as the shell draws it: body, footer, header text.
void frame_of(view_contract::AppView& view, tui::Buffer& buf) {
  buf.reset();
  tui::Frame frame(buf, buf.area());
  const tui::Rect area = buf.area();
  view.render(frame, tui::Rect{0, 1, area.width, static_cast<std::uint16_t>(area.height - 2)});
  view.render_footer(frame, tui::Rect{0, static_cast<std::uint16_t>(area.height - 1), area.width, 1});
  if (auto badges = view.header_badges()) buf.set_string(0, 0, *badges, {});
}

// Ticks until the header counts the whole catalogue.
rt::Task<bool> wait_for_catalogue(view_contract::AppView& view, std::string_view count) {
  const auto give_up = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(50));
    view.tick(budget);
    if (auto badges = view.header_badges(); badges && badges->find(count) != std::string::npos &&
                                              badges->find("refreshing") == std::string::npos) {
      co_return true;
    }
    if (Clock::now() > give_up) co_return false;
    co_await rt::notified(*view.wake_handle());
  }
}

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * p))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A fixed "now" lets the double build its generated catalogue once for all pages.
  const auto fixtures = kavro::test::fixtures_with(
      {{"listing.json", R"({"generate": {"plots": 20000}, "catalogue": {"plots": []}, "now": "2025-06-15T12:00:00Z"})"}});
  int status = 0;
  {
    kavro::test::ServiceDouble service({.fixtures = fixtures});
    const services::client::Connection connection{service.url, service.token, {}, {}, nullptr};
    const auto bindings = view_contract::bindings::default_table();
    const services::config::StartupArgs startup;
    const std::optional<std::string> profile;
    const auto request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
    auto runtime = rt::Runtime::current_thread();
    status = rt::block_on(runtime, [&]() -> rt::Task<int> {
      auto view = apps::plots::make_view(
          {view_contract::ViewKind::Plots, connection, "demo", bindings, startup, profile, request});
      view->apply_launch(request);
      const auto load_started = Clock::now();
      const bool loaded = co_await wait_for_catalogue(*view, "5000 plots");
      if (!loaded) {
        std::fprintf(stderr, "the catalogue did not arrive: %s\n", view->header_badges().value_or("").c_str());
        co_return 1;
      }
      const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - load_started).count();
      view->handle_key(char_key(U'a'));
      const std::string all = fmt::format("{} plots", kPlots);
      if (view->header_badges()->find(all) == std::string::npos) {
        std::fprintf(stderr, "expected %s in the header: %s\n", all.c_str(), view->header_badges()->c_str());
        co_return 1;
      }

      tui::Buffer buf(tui::Rect{0, 0, 200, 50});
      std::vector<double> ms;
      auto timed = [&](const tui::Event& event) {
        const auto start = Clock::now();
        view->handle_key(event);
        auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(8));
        view->tick(budget);
        frame_of(*view, buf);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      };
      frame_of(*view, buf);
      view->handle_key(char_key(U'/'));
      for (int round = 0; round < rounds; ++round) {
        for (std::string_view query : {"number 1", "linus", "summary of entry 19"}) {
          for (char c : query) timed(char_key(static_cast<char32_t>(c)));
          for (std::size_t i = 0; i < query.size(); ++i) timed(key(tui::Key::Backspace));
        }
      }
      view->shutdown();

      const double median = percentile(ms, 0.5);
      const double p99 = percentile(ms, 0.99);
      const double worst = *std::max_element(ms.begin(), ms.end());
      std::printf("catalogue of %zu plots loaded from the double in %.0f ms\n", kPlots, load_ms);
      std::printf("filter keystroke to the next frame (200x50, %zu keys): median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                  ms.size(), median, p99, worst);
      std::printf("  peer: one frame at 60 per second, %.0f ms -> %s\n", kFrameMs, p99 < kFrameMs ? "ok" : "SLOW");
      co_return 0;
    }());
  }
  std::error_code ec;
  std::filesystem::remove_all(fixtures, ec);
  return status;
}
