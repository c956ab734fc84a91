// The live-events manager under a steady feed: 100,000 events a minute from the service
// double's live feed, each routed to 50 subscribers whose tasks drain their queues on a
// runtime of their own, as the views' backends do on the main thread.
//
// Printed: kavro's processor time over the feed's wall time (its live thread, the
// routing and the 50 subscriber tasks; target under 5 % of one core), beside the
// double's own share for producing the same feed, and the events each subscriber got.
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_live && build/bench_live [events=100000] [per_minute=100000] [subscribers=50]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
using Json = nlohmann::json;

const std::string kPattern = "/u/*/j/*/e/*";

// Processor time of this process's thread with that name (Linux keeps 15 bytes of it).
double thread_cpu_seconds(std::string_view name) {
  namespace fs = std::filesystem;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r");
    if (!comm) continue;
    char buffer[64] = {};
    const bool read_name = std::fgets(buffer, sizeof buffer, comm) != nullptr;
    std::fclose(comm);
    std::string found = read_name ? buffer : "";
    if (!found.empty() && found.back() == '\n') found.pop_back();
    if (found != name.substr(0, 15)) continue;
    std::FILE* stat = std::fopen((task.path() / "stat").c_str(), "r");
    if (!stat) continue;
    std::string text(1024, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), stat));
    std::fclose(stat);
    // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
    std::size_t at = text.rfind(')') + 2;
    for (int field = 3; field < 14; ++field) at = text.find(' ', at) + 1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double utime = std::strtod(text.c_str() + at, nullptr);
    const double stime = std::strtod(text.c_str() + text.find(' ', at) + 1, nullptr);
    return (utime + stime) / ticks;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 100'000;
  const long per_minute = argc > 2 ? std::atol(argv[2]) : 100'000;
  const int subscribers = argc > 3 ? std::atoi(argv[3]) : 50;

  auto d = start_double();
  post(d->port, "/__live/config", Json::object());
  auto manager = std::make_shared<live::LiveManager>();
  manager->api_root = d->url;
  manager->token = d->token;

  auto runtime = rt::Runtime::current_thread();
  std::vector<std::atomic<long>> received(static_cast<std::size_t>(subscribers));
  Json paced;
  double cpu = 0;
  double live_cpu = 0;
  double wall = 0;
  rt::block_on(runtime, [&]() -> rt::Task<void> {
    std::vector<live::LiveSubscription> subs;
    for (int i = 0; i < subscribers; ++i) subs.push_back(manager->subscribe(kPattern));
    std::vector<rt::JoinHandle<void>> readers;
    for (int i = 0; i < subscribers; ++i) {
      readers.push_back(rt::spawn([&sub = subs[static_cast<std::size_t>(i)],
                                   &count = received[static_cast<std::size_t>(i)]]() -> rt::Task<void> {
        for (;;) {
          live::LiveUpdate update = co_await sub.next_update();
          if (update.kind == live::LiveUpdate::Kind::Closed) co_return;
          if (update.kind == live::LiveUpdate::Kind::Event) ++count;
        }
      }));
    }
    auto status = subs.front().status();
    while (status.borrow_and_update().kind != live::LiveStatus::Kind::Live) {
      const bool moved = co_await rt::changed(status);
      if (!moved) break;
    }
    const double cpu_before = process_cpu_seconds();
    const double live_before = thread_cpu_seconds("kavro-live-events");
    const auto wall_before = std::chrono::steady_clock::now();
    const Json pace = {{"count", events}, {"perSecond", static_cast<double>(per_minute) / 60.0}, {"subscription", kPattern}};
    paced = co_await rt::run_blocking([&] { return post(d->port, "/__live/pace", pace); });
    // Let the last events drain before the clock stops.
    co_await rt::sleep(std::chrono::milliseconds(200));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    cpu = process_cpu_seconds() - cpu_before;
    live_cpu = thread_cpu_seconds("kavro-live-events") - live_before;
    for (auto& reader : readers) reader.abort();
    subs.clear();
  }());
  manager.reset();
  live::wait_for_live_threads(std::chrono::seconds(10));
  bench::stop_double(d);

  long least = events;
  for (auto& r : received) least = std::min(least, r.load());
  const double double_cpu = paced.value("cpuSeconds", 0.0);
  fmt::print("live feed: {} events in {:.1f} s ({:.0f} a minute), {} subscribers\n", paced.value("sent", 0L), wall,
             static_cast<double>(paced.value("sent", 0L)) / wall * 60.0, subscribers);
  fmt::print("{:<34} {:>10} {:>14}\n", "", "cpu s", "share of a core");
  fmt::print("{:<34} {:>10.2f} {:>13.2f}%   (target < 5%)\n", "kavro, whole process", cpu, cpu / wall * 100);
  fmt::print("{:<34} {:>10.2f} {:>13.2f}%\n", "  of which the live thread", live_cpu, live_cpu / wall * 100);
  fmt::print("{:<34} {:>10.2f} {:>13.2f}%\n", "  of which the subscribers' tasks", cpu - live_cpu, (cpu - live_cpu) / wall * 100);
  fmt::print("{:<34} {:>10.2f} {:>13.2f}%\n", "service double (producing the feed)", double_cpu, double_cpu / wall * 100);
  fmt::print("events delivered to the slowest subscriber: {} of {}\n", least, events);
  return 0;
}
