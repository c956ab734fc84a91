// The computers backend's live-update loop under a steady feed: 200 computers, each
// sending a performance sample a second through the service double's live feed for
// 60 s. The loop takes the metric store's change lists and hands the new samples to a
// stand-in view that drains its event channel, as the computers view does on its tick.
//
// Printed: kavro's processor time over the feed's wall time (the live-events thread, the
// metric store and the loop; target at most 2 % of one core), beside the double's own
// share for producing the same feed, and the samples the view received. A quieter case
// than a user's: no window draws the samples, and no terminal receives frames;
// bench/live_screen runs the program with the same feed and the list on screen.
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_computers_live && build/bench_computers_live [computers=200] [seconds=60]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/computers/backend.hpp"
#include "services/live/manager.hpp"
#include "services/live/supervisor.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/latest_wait.hpp"
#include "double_harness.hpp"

namespace {

using namespace kavro;
namespace rt = platform::runtime;
using bench::post;
using bench::process_cpu_seconds;
using bench::start_double;
namespace live = services::live;
namespace computers = apps::computers::backend;
using Json = nlohmann::json;


}  // namespace

int main(int argc, char** argv) {
  const long machines = argc > 1 ? std::atol(argv[1]) : 200;
  const long seconds = argc > 2 ? std::atol(argv[2]) : 60;

  auto d = start_double();
  post(d->port, "/__live/config", Json::object());
  auto manager = std::make_shared<live::LiveManager>();
  manager->api_root = d->url;
  manager->token = d->token;

  auto runtime = rt::Runtime::current_thread();
  Json paced;
  double cpu = 0;
  double wall = 0;
  long samples = 0;
  long sample_events = 0;
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    auto [events_tx, events_rx] = rt::unbounded_channel<domain::computers::ComputersEvent>();
    auto [trigger_tx, trigger_rx] = rt::unbounded_channel<computers::RefreshTrigger>();
    auto [stop_writer, stop_reader] = rt::latest_cell(false);
    rt::WakeHandle wake;
    auto loop = computers::run_live_updates(manager, std::move(events_tx), wake, std::move(stop_reader),
                                            std::move(trigger_tx));
    auto loop_handle = rt::spawn(std::move(loop));
    // The stand-in view: woken by the loop, it drains whatever is queued.
    bool live_now = false;
    auto view = [&]() -> rt::Task<void> {
      for (;;) {
        co_await rt::notified(wake);
        while (auto got = events_rx.try_receive()) {
          if (auto* status = std::get_if<domain::computers::ComputersEvent::LiveStatus>(&got->value)) {
            live_now = status->state == domain::computers::LiveState::Live;
          } else if (auto* batch = std::get_if<domain::computers::ComputersEvent::MetricSamples>(&got->value)) {
            samples += static_cast<long>(batch->samples.size());
            ++sample_events;
          }
        }
      }
    };
    auto view_handle = rt::spawn(view());
    while (!live_now) co_await rt::sleep(std::chrono::milliseconds(20));

    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    const Json pace = {{"computers", machines}, {"seconds", seconds}};
    paced = co_await rt::run_blocking([&] { return post(d->port, "/__computers/pace_perf", pace); });
    co_await rt::sleep(std::chrono::milliseconds(700));  // the last change list is handed out on a 500 ms boundary
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    cpu = process_cpu_seconds() - cpu_before;
    stop_writer.send(true);
    (void)co_await rt::join(loop_handle);
    view_handle.abort();
  }());
  manager.reset();
  live::wait_for_live_threads(std::chrono::seconds(10));
  bench::stop_double(d);

  const double double_cpu = paced.value("cpuSeconds", 0.0);
  fmt::print("computers' live feed: {} computers, {} samples sent in {:.1f} s\n", machines, paced.value("sent", 0L), wall);
  fmt::print("{:<38} {:>10} {:>16}\n", "", "cpu s", "share of a core");
  fmt::print("{:<38} {:>10.2f} {:>15.2f}%   (target <= 2%; no window drawing)\n", "kavro, live routing alone", cpu,
             cpu / wall * 100);
  fmt::print("{:<38} {:>10.2f} {:>15.2f}%\n", "service double (producing the feed)", double_cpu, double_cpu / wall * 100);
  fmt::print("samples reaching the view: {} in {} events\n", samples, sample_events);
  return 0;
}
