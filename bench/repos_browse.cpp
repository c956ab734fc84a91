// The repository browser's two heavy answers, served by the service double:
//   - a folder of 10,000 entries listed and decoded into tree entries: CPU time of this
//     process (the transfer thread included), beside curl piped into jq decoding the same
//     rows (CPU of both). Budget: 50 ms. kavro's figure leaves out its process start, so
//     the peer's start-up (the same pipeline on an empty answer) is printed apart and the
//     peer's figure is given less it too.
//   - a 1 MiB file previewed: growth of this process's peak resident set over the
//     preview (budget: 3 × the file) and wall time, beside curl fetching the same answer to
//     /dev/null (budget: 1.3 × curl's wall time).
// Each figure is the median of several runs, with the best beside it.
//
// Usage: bench_repos_browse [runs=11]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/repos/backend.hpp"
#include "services/client/backend.hpp"
#include "support/live_services.hpp"

namespace {

using namespace kavro;
using namespace kavro::apps::repos::backend;
using namespace kavro::domain::repos;
using Steady = std::chrono::steady_clock;

constexpr int kEntries = 10000;
constexpr std::size_t kBlobBytes = 1024 * 1024;

double cpu_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ChildRun {
  double cpu_ms = 0;
  double wall_ms = 0;
  long peak_kib = 0;
  int status = 0;
};

// Runs argv to its end with its output thrown away: its CPU (children included), wall
// time and peak resident set.
ChildRun run_child(const std::vector<std::string>& argv) {
  const auto start = Steady::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) dup2(fileno(null), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ChildRun run;
  rusage usage{};
  wait4(pid, &run.status, 0, &usage);
  run.wall_ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

struct Figures {
  std::vector<double> values;
  double best() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

nlohmann::json fixtures() {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back({{"name", fmt::format("file-{:05d}.csv", i)},
                       {"type", i % 10 == 0 ? "tree" : "blob"},
                       {"size", 1000 + i},
                       {"mode", i % 10 == 0 ? nlohmann::json(16384) : nlohmann::json("100644")},
                       {"last_modified", "2026-03-01T10:00:00Z"}});
  }
  std::string content;
  content.reserve(kBlobBytes);
  while (content.size() < kBlobBytes) content += fmt::format("line {:08d} of a large text file\n", content.size());
  content.resize(kBlobBytes);
  nlohmann::json files = {{"big", entries},
                          {"small.txt", {{"path", "small.txt"}, {"size", 5}, {"mode", "100644"}, {"content", "hello"}}},
                          {"large.txt", {{"path", "large.txt"}, {"size", kBlobBytes}, {"mode", "100644"}, {"binary", false}, {"content", content}}}};
  return {{"git", {{"bench/big", {{"branches", nlohmann::json::array()}, {"files", {{"c1", files}}}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  test::ServiceDouble service;
  test::loopback_http(service.port, "PUT", "/__double/state/repos", fixtures().dump());
  auto built = services::client::build_api_client(service.token, 30, {});
  if (!built) {
    fmt::print(stderr, "{}\n", built.error());
    return 1;
  }
  const services::client::HttpClient client = std::move(*built);
  auto runtime = platform::runtime::Runtime::current_thread();
  auto [events_tx, events_rx] = platform::runtime::unbounded_channel<ReposEvent>();
  platform::runtime::WakeHandle wake;
  const std::string root = service.url;
  std::function<platform::runtime::Task<void>()> no_reload = []() -> platform::runtime::Task<void> { co_return; };
  const FlowContext context{client, root, events_tx, wake, no_reload};

  auto preview = [&](const char* path) {
    ReposRequest::LoadPreview request{"bench", "big", "c1", path};
    platform::runtime::block_on(runtime, load_preview(context, std::move(request)));
    auto got = events_rx.try_receive();
    const auto* loaded = got ? std::get_if<ReposEvent::PreviewLoaded>(&got->value) : nullptr;
    return loaded != nullptr ? loaded->preview.content.size() : std::size_t{0};
  };

  // The preview first, while the peak resident set is still the start-up's.
  preview("small.txt");
  const long before = peak_rss_kib();
  Figures preview_wall;
  long growth = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    const std::size_t bytes = preview("large.txt");
    preview_wall.values.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    if (bytes != kBlobBytes) {
      fmt::print(stderr, "the preview held {} bytes, not {}\n", bytes, kBlobBytes);
      return 1;
    }
    if (i == 0) growth = peak_rss_kib() - before;
  }
  const std::string blob_url = root + "users/bench/code/repos/big/commits/c1/files/large.txt";
  const std::string auth = "Authorization: Bearer " + service.token;
  Figures curl_wall;
  long curl_peak = 0;
  for (int i = 0; i < runs; ++i) {
    ChildRun run = run_child({"curl", "-sS", "-H", auth, "-H", "Accept: application/json", "-o", "/dev/null", blob_url});
    curl_wall.values.push_back(run.wall_ms);
    curl_peak = run.peak_kib;
  }

  Figures list_cpu;
  for (int i = 0; i < runs; ++i) {
    const double cpu_before = cpu_ms(RUSAGE_SELF);
    auto listed = platform::runtime::block_on(runtime, list_directory(client, root, "bench", "big", "c1", "big"));
    list_cpu.values.push_back(cpu_ms(RUSAGE_SELF) - cpu_before);
    if (!listed || listed->size() != static_cast<std::size_t>(kEntries)) {
      fmt::print(stderr, "the listing failed: {}\n", listed ? "wrong length" : listed.error());
      return 1;
    }
  }
  const std::string list_url = root + "users/bench/code/repos/big/commits/c1/files/big";
  const std::string pipeline = fmt::format(
      "curl -sS -H '{}' -H 'Accept: application/json' '{}' | jq -c '.[] | [.name, .type, .size, .mode, .last_modified]'",
      auth, list_url);
  const std::string start_only = fmt::format("curl -s -o /dev/null '{}/__double/nothing' | jq -n empty", service.origin);
  Figures peer_cpu, peer_start;
  for (int i = 0; i < runs; ++i) {
    const ChildRun run = run_child({"sh", "-c", pipeline});
    if (run.status != 0) {
      fmt::print(stderr, "curl | jq failed\n");
      return 1;
    }
    peer_cpu.values.push_back(run.cpu_ms);
    peer_start.values.push_back(run_child({"sh", "-c", start_only}).cpu_ms);
  }

  fmt::print("folder of {} entries, listed and decoded (CPU ms, median / best of {}):\n", kEntries, runs);
  fmt::print("  kavro      {:8.1f} / {:8.1f}   budget 50\n", list_cpu.median(), list_cpu.best());
  fmt::print("  curl + jq  {:8.1f} / {:8.1f}   of it start-up {:.1f}: less it {:.1f}\n", peer_cpu.median(), peer_cpu.best(),
             peer_start.median(), peer_cpu.median() - peer_start.median());
  fmt::print("file of {} KiB, previewed (wall ms, median / best of {}; peak RSS):\n", kBlobBytes / 1024, runs);
  fmt::print("  kavro      {:8.1f} / {:8.1f}   peak RSS growth {} KiB (budget {} KiB)\n", preview_wall.median(),
             preview_wall.best(), growth, 3 * kBlobBytes / 1024);
  fmt::print("  curl       {:8.1f} / {:8.1f}   peak RSS {} KiB\n", curl_wall.median(), curl_wall.best(), curl_peak);
  fmt::print("  ratio      {:8.2f}              budget 1.30\n", preview_wall.median() / curl_wall.median());
  return 0;
}
