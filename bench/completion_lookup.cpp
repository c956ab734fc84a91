// Warm completion lookups from the candidate cache: 10,000 cached users read and
// answered, in process (the lookup alone) and as whole `kavro __complete` processes,
// beside `kavro --version` measured in the same run as the cost of starting the program.
// Target: the whole-process lookup within 1 ms of `kavro --version`.
//
// Usage: bench_completion_lookup [path/to/kavro]   (default: build/kavro)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/completion/cache.hpp"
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

double run_ms(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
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
  auto profile = kavro::cli::completion::load_profile(scope);
  if (!profile) {
    std::fprintf(stderr, "no profile: %s\n", profile.error().c_str());
    return 1;
  }
  const auto path = *kavro::cli::completion::cache::path_for_key("users", {}, *profile);
  std::vector<Candidate> users;
  for (int i = 0; i < 10000; ++i) {
    users.push_back(Candidate::make("user" + std::to_string(i), "User Number " + std::to_string(i) + " · user", "user"));
  }
  kavro::cli::completion::cache::store_candidates(path, users, 0);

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

  std::vector<double> version, lookup;
  for (int i = 0; i < 10; ++i) run_ms({bin, "--version"}), run_ms({bin, "__complete", "--", "-u", ""});
  for (int i = 0; i < 200; ++i) {
    version.push_back(run_ms({bin, "--version"}));
    lookup.push_back(run_ms({bin, "__complete", "--", "-u", ""}));
  }
  std::printf("%-40s %10s\n", "measure (10,000 cached candidates)", "median_ms");
  std::printf("%-40s %10.3f\n", "lookup in process", median(in_process));
  std::printf("%-40s %10.3f\n", "kavro --version (peer: process start)", median(version));
  std::printf("%-40s %10.3f\n", "kavro __complete -- -u ''", median(lookup));
  std::printf("%-40s %10.3f\n", "difference", median(lookup) - median(version));
  std::printf("target: difference < 1 ms\n");
  fs::remove_all(dir);
  return 0;
}
