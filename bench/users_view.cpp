// The users window with 20,000 accounts: a frame at 240x70, a filter keystroke to the
// next frame, and the CPU time of one idle tick while a profile hosts its kind views.
//
// The window loads its catalogue from the service double (100 pages of 200 generated
// accounts). Frames draw body, footer and header into a 240x70 buffer; keystrokes are
// timed from the key to the end of the next frame. The profile opened last shows an
// account with every kind, and each tab is visited so that every kind the program can
// host gets its view; the idle ticks are then timed in CPU time of the process.
// Peers: 2 ms a frame (median), 16 ms a keystroke (p99, one frame at 60 per second),
// 1 ms of CPU a tick.
//
// Usage: bench_users_view [frames=200]
// Needs node (the double). Build it in a release tree: a sanitizer build measures the
// sanitizer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "apps/users/mod.hpp"
#include "common/responsiveness.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/terminal.hpp"
#include "shell/views.hpp"
#include "support/live_services.hpp"

namespace {

using namespace kavro;
namespace tui = platform::tui;
namespace rt = platform::runtime;
using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 2.0;
constexpr double kKeyMs = 16.0;
constexpr double kTickCpuMs = 1.0;

tui::Event char_key(char32_t c, tui::KeyModifiers mods = tui::key_mod::NONE) {
  return tui::KeyEvent{tui::KeyCode::character(c), mods};
}
tui::Event key(tui::Key k, tui::KeyModifiers mods = tui::key_mod::NONE) { return tui::KeyEvent{tui::KeyCode::of(k), mods}; }

void frame_of(view_contract::AppView& view, tui::Buffer& buf) {
  buf.reset();
  tui::Frame frame(buf, buf.area());
  const tui::Rect area = buf.area();
  view.render(frame, tui::Rect{0, 1, area.width, static_cast<std::uint16_t>(area.height - 2)});
  view.render_footer(frame, tui::Rect{0, static_cast<std::uint16_t>(area.height - 1), area.width, 1});
  if (auto badges = view.header_badges()) buf.set_string(0, 0, *badges, {});
}

rt::Task<bool> tick_until(view_contract::AppView& view, std::function<bool()> done) {
  const auto give_up = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(50));
    view.tick(budget);
    if (done()) co_return true;
    if (Clock::now() > give_up) co_return false;
    co_await rt::notified(*view.wake_handle());
  }
}

double percentile(std::vector<double> ms, double p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * p))];
}

double cpu_ms() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const auto fixtures = kavro::test::fixtures_with({{"user_catalog.json", R"({
    "generated": 19999,
    "users": [{"username": "aaa-bench", "name": "Bench", "plots": [{"id": "weather"}], "grids": [{"id": "g"}],
               "docs": [{"id": "d"}], "mails": [{"id": "m"}], "spaces": [{"id": "s"}], "jobs": [{"id": "j"}],
               "computers": [{"id": "c"}], "repos": [{"id": "r"}], "images": [{"id": "i"}]}]
  })"}});
  int status = 0;
  {
    kavro::test::ServiceDouble service({.fixtures = fixtures});
    services::client::Connection connection{service.url, service.token, {}, {}, nullptr};
    connection.feature_flags.replace({"f_jobs", "f_spaces", "f_repos", "f_images"});
    const auto bindings = view_contract::bindings::default_table();
    const services::config::StartupArgs startup;
    const std::optional<std::string> profile;
    const auto request = view_contract::launch_request_for(view_contract::ViewKind::Users);
    auto runtime = rt::Runtime::current_thread();
    status = rt::block_on(runtime, [&]() -> rt::Task<int> {
      auto view = apps::users::make_view({view_contract::ViewKind::Users, connection, "demo", bindings, startup,
                                          profile, request, shell::builtin_hosted_view_factory()});
      view->apply_launch(request);
      const auto load_started = Clock::now();
      const bool loaded = co_await tick_until(*view, [&] {
        auto badge = view->header_badges().value_or("");
        return badge.find("20000 profiles") != std::string::npos && badge.find("refreshing") == std::string::npos;
      });
      if (!loaded) {
        std::fprintf(stderr, "the catalogue did not arrive: %s\n", view->header_badges().value_or("").c_str());
        co_return 1;
      }
      const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - load_started).count();

      tui::Buffer buf(tui::Rect{0, 0, 240, 70});
      std::vector<double> frame_ms;
      for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        frame_of(*view, buf);
        frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        view->handle_key(char_key(i % 40 < 20 ? U'j' : U'k'));
      }

      std::vector<double> key_ms;
      auto timed = [&](const tui::Event& event) {
        const auto start = Clock::now();
        view->handle_key(event);
        auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(8));
        view->tick(budget);
        frame_of(*view, buf);
        key_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      };
      view->handle_key(char_key(U'/'));
      for (std::string_view query : {"person 1", "generated account 19", "bench"}) {
        for (char c : query) timed(char_key(static_cast<char32_t>(c)));
        for (std::size_t i = 0; i < query.size(); ++i) timed(key(tui::Key::Backspace));
      }
      view->handle_key(key(tui::Key::Esc));

      // The bench account's profile, each tab visited once.
      view->handle_key(char_key(U'g'));
      view->handle_key(char_key(U'g'));
      view->handle_key(key(tui::Key::Enter, tui::key_mod::SHIFT));
      for (int i = 0; i < 9; ++i) {
        auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(50));
        view->tick(budget);
        frame_of(*view, buf);
        view->handle_key(char_key(U'l', tui::key_mod::CONTROL));
      }
      // Let every hosted view load, then time idle ticks.
      const auto settle_until = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < settle_until) {
        auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(50));
        view->tick(budget);
        co_await rt::sleep(std::chrono::milliseconds(20));
      }
      const int ticks = 2000;
      const double cpu_start = cpu_ms();
      for (int i = 0; i < ticks; ++i) {
        auto budget = common::responsiveness::TickBudget::make(64, std::chrono::milliseconds(8));
        view->tick(budget);
      }
      const double tick_cpu = (cpu_ms() - cpu_start) / ticks;
      const std::string status = view->status_text().value_or("");
      view->shutdown();

      std::printf("catalogue of 20000 accounts loaded from the double in %.0f ms\n", load_ms);
      const double frame_median = percentile(frame_ms, 0.5);
      std::printf("frame of the list (240x70, %zu frames): median %.3f ms, p99 %.3f ms\n", frame_ms.size(),
                  frame_median, percentile(frame_ms, 0.99));
      std::printf("  peer: %.0f ms a frame -> %s\n", kFrameMs, frame_median < kFrameMs ? "ok" : "SLOW");
      const double key_p99 = percentile(key_ms, 0.99);
      std::printf("filter keystroke to the next frame (%zu keys): median %.2f ms, p99 %.2f ms\n", key_ms.size(),
                  percentile(key_ms, 0.5), key_p99);
      std::printf("  peer: one frame at 60 per second, %.0f ms -> %s\n", kKeyMs, key_p99 < kKeyMs ? "ok" : "SLOW");
      std::printf("idle tick of a profile hosting its kind views (%s): %.4f ms of CPU a tick\n", status.c_str(),
                  tick_cpu);
      std::printf("  peer: %.0f ms -> %s\n", kTickCpuMs, tick_cpu < kTickCpuMs ? "ok" : "SLOW");
      co_return 0;
    }());
  }
  std::error_code ec;
  std::filesystem::remove_all(fixtures, ec);
  return status;
}
