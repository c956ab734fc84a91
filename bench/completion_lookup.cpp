// Warm completion lookups from the candidate cache: 10,000 cached users read and
// answered (all of them, and the few a narrowed word keeps), in process (the lookup
// alone) and as whole `kavro __complete` processes,
// beside `kavro --version` measured in the same run as the cost of starting the program.
// Targets: a narrowed word within 0.5 ms of `kavro --version`, the whole list within 1.5 ms.
// On a busy machine compare the CPU columns, or instruction counts under callgrind.
//
// The cached list is written again before each round of processes: a record older than the
// cache's freshness would send the later rounds down the stale path.
//
// Usage: bench_completion_lookup [path/to/kavro [--keep]]   (default: build/kavro)
//        bench_completion_lookup --store   writes the 10,000 users afresh into the cache that
//                                          the environment names (HOME, XDG_*, KAVRO_*)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/cache.hpp"
#include "cli/completion/finishing.hpp"
#include "cli/completion/lookups.hpp"
#include "cli/completion/networked.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kavro::cli::completion::Candidate;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;  // user and system time of the child: steadier than wall time on a busy machine
  double faults = 0;  // minor page faults of the child: steady whatever the load
};

Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime) + ms(usage.ru_stime),
          static_cast<double>(usage.ru_minflt)};
}

std::vector<Candidate> cached_users() {
  std::vector<Candidate> users;
  for (int i = 0; i < 10000; ++i) {
    users.push_back(Candidate::make("user" + std::to_string(i), "User Number " + std::to_string(i) + " · user", "user"));
  }
  return users;
}

// The cache file of the users list for the profile the environment gives.
std::optional<fs::path> users_cache(kavro::cli::completion::CompletionScope& scope) {
  auto profile = kavro::cli::completion::load_profile(scope);
  if (!profile) {
    std::fprintf(stderr, "no profile: %s\n", profile.error().c_str());
    return std::nullopt;
  }
  return kavro::cli::completion::cache::path_for_key("users", {}, *profile);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--store") {
    kavro::cli::completion::CompletionScope scope;
    const auto path = users_cache(scope);
    if (!path) return 1;
    kavro::cli::completion::cache::store_candidates(*path, cached_users(), 0);
    return 0;
  }
  const std::string bin = argc > 1 ? argv[1] : "build/kavro";
  char dir_template[] = "/tmp/kavro-bench-completion-XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  setenv("KAVRO_API_ROOT", "http://127.0.0.1:9/v1/", 1);
  setenv("KAVRO_TOKEN", "bench-token", 1);
  setenv("KAVRO_COMPLETION_DISABLE_BACKGROUND", "1", 1);

  kavro::cli::completion::CompletionScope scope;
  const auto found_path = users_cache(scope);
  if (!found_path) return 1;
  const fs::path path = *found_path;
  const std::vector<Candidate> users = cached_users();
  // What a refresh worker pays to store the list: the record and its index, written whole.
  std::vector<double> stores;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    kavro::cli::completion::cache::store_candidates(path, users, 0);
    stores.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  std::vector<double> in_process;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto found = kavro::cli::completion::cache::cached_candidates("users", scope);
    const auto end = Clock::now();
    if (!found || found->size() != 10000) {
      std::fprintf(stderr, "the cache did not answer\n");
      return 1;
    }
    in_process.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }

  // The lookup a narrowed Tab makes: the index's keys searched for the word, and only the
  // candidates the word keeps read out.
  std::vector<double> in_process_narrowed;
  const kavro::cli::completion::FinishingMatcher matcher("user999", kavro::cli::completion::CompletionShell::Zsh);
  const kavro::cli::completion::cache::KeepCandidate keep = [&](const kavro::cli::completion::CandidateView& c) {
    return matcher(c);
  };
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto found = kavro::cli::completion::cache::read_record_viewing(path, kavro::cli::completion::cache::unix_now(), keep,
                                                                    matcher.held_text());
    const auto end = Clock::now();
    if (!found || found->candidates.list.size() != 11) {
      std::fprintf(stderr, "the narrowed lookup did not answer\n");
      return 1;
    }
    in_process_narrowed.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }

  const std::vector<std::string> version = {bin, "--version"};
  const std::vector<std::string> all = {bin, "__complete", "--", "-u", ""};
  const std::vector<std::string> narrowed = {bin, "__complete", "--shell=zsh", "--format=tsv", "--", "-u", "user999"};
  std::vector<double> version_wall, version_cpu, lookup_wall, lookup_cpu, narrowed_wall, narrowed_cpu;
  std::vector<double> version_faults, lookup_faults, narrowed_faults;
  for (int i = 0; i < 10; ++i) run(version), run(all), run(narrowed);
  for (int i = 0; i < 200; ++i) {
    kavro::cli::completion::cache::store_candidates(path, users, 0);
    const Run v = run(version);
    const Run l = run(all);
    const Run n = run(narrowed);
    version_wall.push_back(v.wall_ms);
    version_cpu.push_back(v.cpu_ms);
    lookup_wall.push_back(l.wall_ms);
    lookup_cpu.push_back(l.cpu_ms);
    narrowed_wall.push_back(n.wall_ms);
    narrowed_cpu.push_back(n.cpu_ms);
    version_faults.push_back(v.faults);
    lookup_faults.push_back(l.faults);
    narrowed_faults.push_back(n.faults);
  }
  std::printf("%-44s %12s %12s %12s\n", "measure (10,000 cached candidates)", "median_ms", "median_cpu_ms",
              "page_faults");
  std::printf("%-44s %12.3f %12s %12s\n", "store in process (refresh worker)", median(stores), "-", "-");
  std::printf("%-44s %12.3f %12s %12s\n", "lookup in process (whole list)", median(in_process), "-", "-");
  std::printf("%-44s %12.3f %12s %12s\n", "lookup in process (user999)", median(in_process_narrowed), "-", "-");
  std::printf("%-44s %12.3f %12.3f %12.0f\n", "kavro --version (peer: process start)", median(version_wall),
              median(version_cpu), median(version_faults));
  std::printf("%-44s %12.3f %12.3f %12.0f\n", "kavro __complete -- -u ''", median(lookup_wall), median(lookup_cpu),
              median(lookup_faults));
  std::printf("%-44s %12.3f %12.3f %12.0f\n", "  difference", median(lookup_wall) - median(version_wall),
              median(lookup_cpu) - median(version_cpu), median(lookup_faults) - median(version_faults));
  std::printf("%-44s %12.3f %12.3f %12.0f\n", "kavro __complete --shell=zsh -- -u user999", median(narrowed_wall),
              median(narrowed_cpu), median(narrowed_faults));
  std::printf("%-44s %12.3f %12.3f %12.0f\n", "  difference", median(narrowed_wall) - median(version_wall),
              median(narrowed_cpu) - median(version_cpu), median(narrowed_faults) - median(version_faults));
  std::printf("target: difference <= 1.5 ms for the whole list, <= 0.5 ms for a narrowed word\n");
  // "--keep" leaves the cache behind for a profiler.
  if (argc > 2 && std::string_view(argv[2]) == "--keep") {
    std::printf("kept: %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
