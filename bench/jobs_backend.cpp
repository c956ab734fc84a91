// The jobs window's backend against the service double, each figure beside curl (and jq)
// doing the same exchanges in the same run. The catalogue and the history are loaded in
// this process over one connection; the peer is likewise one curl process fetching every
// page over one connection into one jq process, whose start-up (the two processes on an
// empty answer) is printed apart:
//   catalog  a 12,000-job catalogue, fetched and decoded page by page (the load stops at
//            its 10,000-job cap: 50 pages); processor time, median of KAVRO_BENCH_RUNS=5
//            loads taken in turns with the peer's, target at most 100 ms. A quieter case
//            than a user's: the backend's load alone (no program start, no window
//            sorting and drawing the rows, which bench_jobs_view times)
//   history  a 5,000-run history with its day counts and fingerprint (10 pages);
//            processor time, target at most 50 ms
//   run      a run sending 50 inputs of 1 MiB and receiving a 200 MiB output into a
//            file; peak resident set (target at most 32 MiB) and wall time (target at
//            most 1.3 times curl's, medians of KAVRO_BENCH_RUNS=5 runs each taken in
//            turns, beside each side's processor time and the double's), and how long the
//            final flush of the output took (the wait for the disk before the file takes
//            its name; the writeback runs while the output arrives)
//
// Usage (from the checkout, on a release build):
//   cmake --build build --target bench_jobs_backend && build/bench_jobs_backend [catalog|history|run]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/jobs/backend.hpp"
#include "domain/jobs/saved_output.hpp"
#include "services/client/backend.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "turns.hpp"

namespace {

using namespace kavro;
using namespace kavro::apps::jobs::backend;
namespace fs = std::filesystem;
using Json = nlohmann::json;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void set_jobs(const test::ServiceDouble& d, const Json& jobs) {
  test::loopback_http(d.port, "PUT", "/__double/state/jobs", jobs.dump());
}

HttpClient client(const test::ServiceDouble& d) {
  auto built = services::client::build_api_client(d.token, 60, {});
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    std::exit(1);
  }
  return std::move(*built);
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string config_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct PeerCpu {
  double seconds = 0;  // curl and jq together
  double start = 0;    // of which the two processes' start-up, as measured on an empty answer
  bool ok = true;
};

// The children's processor time of one shell pipeline, and whether it succeeded.
std::pair<double, bool> pipeline_cpu(const std::string& script) {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  const bool ok = std::system(script.c_str()) == 0;
  return {cpu_seconds(RUSAGE_CHILDREN) - before, ok};
}

// The same GraphQL pages through one curl process (one connection, as the backend keeps)
// piped into one jq, which reads the answers one after another; `jq_arguments` as the
// shell is to see them.
PeerCpu curl_pages(const test::ServiceDouble& d, std::string_view query, const std::vector<Json>& variables,
                   const std::string& jq_arguments) {
  const fs::path config = fs::temp_directory_path() / fmt::format("kavro-bench-jobs-curl-{}.cfg", getpid());
  {
    std::FILE* f = std::fopen(config.c_str(), "w");
    if (f == nullptr) return {0, 0, false};
    bool first = true;
    for (const Json& v : variables) {
      const Json body = {{"query", query}, {"variables", v}};
      std::fprintf(f, "%surl = %s\nrequest = POST\nsilent\nshow-error\nfail\nheader = %s\n"
                      "header = \"Content-Type: application/json\"\ndata = %s\n",
                   first ? "" : "next\n", config_text(d.origin + "/gql").c_str(),
                   config_text("Authorization: Bearer " + d.token).c_str(), config_text(body.dump()).c_str());
      first = false;
    }
    std::fclose(f);
  }
  const std::string pipe_fail = "set -o pipefail 2>/dev/null; ";
  const auto [seconds, ok] = pipeline_cpu(fmt::format("bash -c {}",
      shell_quote(pipe_fail + fmt::format("curl --config {} | jq {} > /dev/null", shell_quote(config.string()),
                                          jq_arguments))));
  // The start-up alone, median of five: one run of it varies by half on a busy machine.
  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) {
    starts.push_back(pipeline_cpu(fmt::format("bash -c {}", shell_quote(pipe_fail + fmt::format(
        "curl -s -o /dev/null {} | jq -n empty", shell_quote(d.origin + "/__double/nothing"))))).first);
  }
  std::sort(starts.begin(), starts.end());
  const double start = starts[starts.size() / 2];
  fs::remove(config);
  if (!ok) std::fprintf(stderr, "curl | jq failed\n");
  return {seconds, start, ok};
}

std::string peer_text(const PeerCpu& peer) {
  if (!peer.ok) return "curl + jq FAILED";
  return fmt::format("curl + jq {:.1f} ms CPU (of it {:.1f} ms their start-up)", peer.seconds * 1e3, peer.start * 1e3);
}

void catalog(const test::ServiceDouble& d) {
  set_jobs(d, {{"generate", {{"count", 12'000}, {"owner", "alice"}}}});
  const HttpClient http = client(d);
  bool reduced = false;
  auto [tx, rx] = platform::runtime::unbounded_channel<JobsEvent>();
  WakeHandle wake;
  kavro::testing::run_task(load_catalog(http, d.url, reduced, tx, wake));  // warms the double's pages
  (void)rx.try_receive();
  std::vector<Json> pages;
  for (int offset = 0; offset < 10'000; offset += 200) pages.push_back({{"limit", 200}, {"offset", offset}});
  // One load's processor time varies by a fifth on a shared machine: the load and its
  // peer take turns, and each is given as its median.
  const int runs = bench::runs_from_environment(5);
  std::vector<double> used, walls, peer_cpu, peer_start;
  std::size_t rows = 0;
  bool peer_ok = true;
  for (int run = 0; run < runs; ++run) {
    const double before = cpu_seconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    kavro::testing::run_task(load_catalog(http, d.url, reduced, tx, wake));
    used.push_back(cpu_seconds(RUSAGE_SELF) - before);
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The rows are freed outside the measured time, as the view keeps them.
    auto got = rx.try_receive();
    rows = got && std::holds_alternative<event::CatalogLoaded>(*got)
               ? std::get<event::CatalogLoaded>(*got).rows.size()
               : 0;
    const PeerCpu peer = curl_pages(d, kFullCatalogQuery, pages, shell_quote(".data.jobs | length"));
    peer_ok = peer_ok && peer.ok;
    peer_cpu.push_back(peer.seconds);
    peer_start.push_back(peer.start);
  }
  const PeerCpu peer{bench::spread_of(peer_cpu).median, bench::spread_of(peer_start).median, peer_ok};
  std::printf("catalog (a quieter case than a user's: the backend's load alone, in this process; no program start, "
              "and the rows are not sorted or drawn: bench_jobs_view times the window)\n");
  std::printf("catalog: %zu rows in 50 pages, median of %d turns (load %s): kavro %s ms CPU (%.0f ms wall; target "
              "<= 100 ms) | %s\n",
              rows, runs, bench::load_text().c_str(), bench::spread_text(bench::spread_of(used), 1e3, 1).c_str(),
              bench::spread_of(walls).median * 1e3, peer_text(peer).c_str());
}

void history(const test::ServiceDouble& d) {
  set_jobs(d, {{"runs", {{"etl", {{"count", 5000}, {"everySeconds", 3000}}}}}});
  const HttpClient http = client(d);
  auto [tx, rx] = platform::runtime::unbounded_channel<JobsEvent>();
  kavro::testing::run_task(load_run_history(d.url, "etl", "alice/etl", http, tx, WakeHandle()));
  (void)rx.try_receive();
  const double before = cpu_seconds(RUSAGE_SELF);
  kavro::testing::run_task(load_run_history(d.url, "etl", "alice/etl", http, tx, WakeHandle()));
  const double used = cpu_seconds(RUSAGE_SELF) - before;
  auto got = rx.try_receive();
  std::size_t rows = 0, days = 0;
  if (got && std::holds_alternative<event::RunsLoaded>(*got)) {
    rows = std::get<event::RunsLoaded>(*got).runs.size();
    days = std::get<event::RunsLoaded>(*got).days.size();
  }
  std::vector<Json> pages;
  for (int offset = 0; offset < 5000; offset += 500) {
    pages.push_back({{"shortname", "etl"}, {"limit", 500}, {"offset", offset}});
  }
  // jq reads the pages one by one; the days are counted over all of them, as kavro does.
  const PeerCpu peer = curl_pages(d, kJobRunsQuery, pages,
                                  "-n " + shell_quote("[inputs | .data.jobs[0].runs.items[].started_on[0:10]] | group_by(.) | length"));
  std::printf("history: %zu runs on %zu days: kavro %.1f ms CPU (target <= 50 ms) | %s\n", rows, days, used * 1e3,
              peer_text(peer).c_str());
}

long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long value = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) value = std::atol(line + n + 1);
  }
  std::fclose(f);
  return value;
}

// A command's peak resident set through the small launcher bench/peak_rss.c (built here
// with cc), so that the bench's own image, copied by fork, is not counted.
long peak_rss_of(const std::vector<std::string>& argv) {
  static const std::string launcher = [] {
    const std::string out = (fs::temp_directory_path() / "kavro-bench-peak-rss").string();
    const std::string source = (test::source_dir() / "bench/peak_rss.c").string();
    if (std::system(("cc -O2 -o " + out + " " + source).c_str()) != 0) return std::string();
    return out;
  }();
  if (launcher.empty()) return 0;
  std::string command = launcher;
  for (const auto& a : argv) command += " " + shell_quote(a);
  std::FILE* p = popen(command.c_str(), "r");
  long kib = 0;
  if (p != nullptr) {
    if (std::fscanf(p, "%ld", &kib) != 1) kib = 0;
    pclose(p);
  }
  return kib;
}

struct ChildFigures {
  double wall = 0;
  double cpu = 0;         // the child's user + system seconds
  double double_cpu = 0;  // the service double's, over the same run
  long max_rss_kib = 0;
  int status = 0;
};

template <class Fn>
ChildFigures in_child(pid_t service, Fn fn) {
  const double service_before = bench::cpu_seconds_of(service);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), bench::cpu_seconds(usage),
          bench::cpu_seconds_of(service) - service_before, usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

// One side's runs: wall, processor time and the double's, each as median (lowest-highest).
std::string run_figures(const std::vector<ChildFigures>& runs) {
  std::vector<double> wall, cpu, service;
  for (const ChildFigures& r : runs) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    service.push_back(r.double_cpu);
  }
  return fmt::format("wall s {}, cpu s {}, double cpu s {}", bench::spread_text(bench::spread_of(wall)),
                     bench::spread_text(bench::spread_of(cpu)), bench::spread_text(bench::spread_of(service)));
}

// False when a run failed.
bool run(const test::ServiceDouble& d, pid_t double_pid) {
  const int runs = bench::runs_from_environment(5);
  const fs::path dir = fs::temp_directory_path() / fmt::format("kavro-bench-jobs-{}", getpid());
  fs::create_directories(dir);
  std::vector<std::string> inputs;
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 50; ++i) {
    inputs.push_back((dir / fmt::format("in{}.bin", i)).string());
    std::FILE* f = std::fopen(inputs.back().c_str(), "wb");
    std::fwrite(mib.data(), 1, mib.size(), f);
    std::fclose(f);
  }
  set_jobs(d, {{"records", {{"alice/etl", {{"files", Json::object()}}}}},
               {"output", {{"bytes", 200ull << 20}, {"chunk", 1 << 16}}}});
  const std::string out = (dir / "kavro.out").string();
  std::vector<std::string> argv = {"curl", "-s", "-f", "-o", (dir / "curl.out").string(), "-H",
                                   "Authorization: Bearer " + d.token};
  for (int i = 0; i < 50; ++i) {
    argv.push_back("-F");
    argv.push_back(fmt::format("file_{}=@{}", i, inputs[i]));
  }
  argv.push_back(d.url + "users/alice/code/jobs/etl/data");
  // The run's own growth: its peak less what the forked image held when it began, and its
  // final flush.
  int grown_pipe[2];
  if (pipe(grown_pipe) != 0) return false;
  long grown_kib = 0;
  std::vector<double> flush_s;
  bool failed = false;
  std::vector<ChildFigures> ours_runs, peer_runs;
  const std::string load_before = bench::load_text();
  for (int turn = 0; turn < runs && !failed; ++turn) {
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(dir / "curl.out", ec);
    auto ours = in_child(double_pid, [&] {
      const long start = status_kib("VmRSS:");
      RunSpec spec;
      spec.output = OutputMode::Local;
      spec.destination = out;
      spec.owner = "alice";
      spec.name = "etl";
      spec.inputs = inputs;
      auto outcome = kavro::testing::run_task(run_job(spec, d.url, client(d)));
      if (!outcome.success) std::fprintf(stderr, "%s\n", outcome.message.c_str());
      const long figures[2] = {status_kib("VmHWM:") - start,
                               static_cast<long>(domain::jobs::last_commit_flush().count())};
      if (write(grown_pipe[1], figures, sizeof figures) != sizeof figures) return 2;
      return outcome.success ? 0 : 1;
    });
    long figures[2] = {-1, 0};
    if (read(grown_pipe[0], figures, sizeof figures) != sizeof figures) figures[0] = -1;
    grown_kib = std::max(grown_kib, figures[0]);
    flush_s.push_back(static_cast<double>(figures[1]) / 1e9);
    auto peer = in_child(double_pid, [&] {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp("curl", args.data());
      return 127;
    });
    failed = ours.status != 0 || peer.status != 0;
    if (failed) {
      std::printf("run: FAILED in turn %d (kavro exit %d, curl exit %d): no figures\n", turn + 1, ours.status,
                  peer.status);
    }
    ours_runs.push_back(ours);
    peer_runs.push_back(peer);
  }
  close(grown_pipe[0]);
  close(grown_pipe[1]);
  if (!failed) {
    std::vector<std::string> launched = argv;
    launched[0] = "/usr/bin/curl";  // the launcher does not search PATH
    const long curl_kib = peak_rss_of(launched);
    std::vector<double> turns;
    for (std::size_t i = 0; i < ours_runs.size(); ++i) turns.push_back(ours_runs[i].wall / peer_runs[i].wall);
    std::vector<double> ours_wall, peer_wall;
    for (const auto& r : ours_runs) ours_wall.push_back(r.wall);
    for (const auto& r : peer_runs) peer_wall.push_back(r.wall);
    const double wall_ratio = bench::spread_of(ours_wall).median / bench::spread_of(peer_wall).median;
    std::printf("run: 50 x 1 MiB in, 200 MiB out, %d runs each in turns, load %s -> %s\n", runs, load_before.c_str(),
                bench::load_text().c_str());
    std::printf("  kavro %s, peak RSS growth %.1f MiB (target <= 32 MiB)\n", run_figures(ours_runs).c_str(),
                grown_kib / 1024.0);
    std::printf("  curl  %s, peak RSS %.1f MiB\n", run_figures(peer_runs).c_str(), curl_kib / 1024.0);
    std::printf("  kavro's final flush of the output before it takes its name: s %s\n",
                bench::spread_text(bench::spread_of(flush_s)).c_str());
    std::printf("  wall ratio %.2f (turn by turn %s; target <= 1.30): %s\n", wall_ratio,
                bench::spread_text(bench::spread_of(turns)).c_str(),
                wall_ratio <= 1.3 && grown_kib <= 32 * 1024 ? "ok" : "MISSED");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  test::ServiceDouble d;
  const pid_t double_pid = bench::newest_child();
  bool ran = true;
  if (which == "all" || which == "run") ran = run(d, double_pid);  // first: its child must not inherit a runtime
  if (which == "all" || which == "catalog") catalog(d);
  if (which == "all" || which == "history") history(d);
  return ran ? 0 : 1;
}
