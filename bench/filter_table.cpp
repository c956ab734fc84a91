// CPU time of kavro's own part of a large listing: 100,000 rows already fetched, turned
// into row documents, filtered by `-f` expressions (one of them a `~` pattern), sorted and
// written as a table. Target for kavro: under 150 ms of CPU per run.
//
// The peer is jq doing the same selection and writing tab-separated rows from the same
// saved answer, a whole process that reads and parses it first. It is compared with the
// whole kavro process alike (start, read, parse, listing, exit), and the start-up of each
// (a process that does nothing else) is printed beside them.
//
// Each kavro run is a fresh process (this program run anew, not a fork of it) that reads
// the saved answer with the program's own JSON reader and then times the listing alone, as
// the program runs it once per process: the data built here (and freed between cases)
// would otherwise leave the heap in a state the program never sees, and the time kavro's
// allocations spend in it was charged to kavro.
//
// Beside kavro's CPU time, the median count of minor page faults during its listing: on a
// virtual machine each costs several microseconds.
//
// Usage: bench_filter_table [rows=100000] [runs=7]   (KAVRO_BENCH_CASE=jobs|plots: one case;
// KAVRO_BENCH_NO_JQ=1: kavro alone)
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/argv.hpp"
#include "services/config/profile.hpp"
#include "cli/listing.hpp"
#include "services/resource_catalog.hpp"
#include "platform/memory.hpp"
#include "platform/json.hpp"

namespace {

using namespace kavro;
using Json = nlohmann::ordered_json;

double cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string stamp(std::size_t i) {
  return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
}

Json plot(std::size_t i) {
  static const char* const kTypes[] = {"line", "bar", "scatter", "map", "pie"};
  static const char* const kWords[] = {"sales", "revenue", "traffic", "weather", "latency", "growth"};
  Json shared = Json::array();
  if (i % 3 == 0) shared.push_back({{"id", "g1"}, {"name", "Team"}, {"type", "User-Group"}});
  Json tags = Json::array();
  if (i % 11 == 0) tags.push_back({{"id", "fav"}, {"name", "fav"}, {"type", "system"}});
  return Json{{"id", fmt::format("plot-{:06}", i)},
              {"name", fmt::format("{} {} {}", kWords[i % 6], kWords[(i / 6) % 6], i)},
              {"type", kTypes[i % 5]},
              {"summary", fmt::format("Summary of series {}", i)},
              {"description", ""},
              {"url", fmt::format("https://example.test/p/plot-{:06}", i)},
              {"created", stamp(i + 3)},
              {"updated", stamp(i)},
              {"public", i % 4 == 0},
              {"author", {{"username", "demo"}, {"name", "Demo User"}}},
              {"shared", shared},
              {"tags", tags},
              {"social", {{"views", i * 13 % 5000}, {"likes", i % 9}, {"favs", i % 4}}},
              {"topics", Json::array({{{"num_comments", i % 5}, {"num_likes", i % 7}, {"num_dislikes", 0}}})}};
}

Json job(std::size_t i) {
  static const char* const kStatus[] = {"success", "failed", "running", "success", "success"};
  return Json{{"id", fmt::format("job-{:06}", i)},
              {"name", fmt::format("Nightly task {}", i)},
              {"type", i % 2 ? "python" : "sql"},
              {"summary", ""},
              {"url", ""},
              {"updated", stamp(i)},
              {"public", false},
              {"author", {{"username", "demo"}}},
              {"shared", Json::array()},
              {"tags", Json::array()},
              {"social", {{"views", i % 100}}},
              {"topics", Json::array({{{"num_comments", 0}, {"num_likes", 0}, {"num_dislikes", 0}}})},
              {"last_run_status", kStatus[i % 5]},
              {"last_run_time", stamp(i + 1)},
              {"run_count", i % 2000},
              {"job_steps", 1 + i % 6},
              {"current_step", i % 6},
              {"schedule", i % 2 ? "TZ=Asia/Tokyo 0 3 * * 0" : "*/15 * * * *"},
              {"triggers", Json::array({"schedule", "API"})},
              {"enabled", "true"}};
}

struct Case {
  std::string name;
  services::resource_catalog::Kind kind;
  std::string plural;
  Json (*make)(std::size_t);
  std::vector<std::string> filters;
  std::string jq_program;
};

std::vector<Case> listing_cases() {
  return {
      {"plots -f name~rev -f type=line", services::resource_catalog::Kind::Plot, "plots", plot, {"name~rev", "type=line"},
       R"(.me.plots[] | select((.name | test("rev"; "i")) and .type == "line") | [.id, .type, .name, .updated] | @tsv)"},
      {"jobs -f status=success -f ~task", services::resource_catalog::Kind::Job, "jobs", job, {"status=success", "task"},
       R"(.me.jobs[] | select(.last_run_status == "success" and (tostring | test("task"; "i"))) | [.id, .name, .schedule, .last_run_status] | @tsv)"},
  };
}

double rusage_ms(const rusage& usage) {
  auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU milliseconds (user + system) of one whole process, output discarded; negative when
// it failed.
double process_cpu_ms(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return rusage_ms(usage);
}

double jq_cpu_ms(const std::string& program, const std::string& data_path) {
  return process_cpu_ms({"jq", "-r", program, data_path});
}

// What one kavro run measured; a negative time when the listing failed.
struct KavroRun {
  double ms = -1;
  long faults = 0;          // minor page faults during the listing
  double process_ms = -1;   // the whole process: start, read, parse, listing, exit
};

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One listing as the program runs it, in a process of its own (see kavro_cpu_ms); the
// result goes to `result_fd`.
int listing_child(const Case& c, const std::string& data_path, int result_fd, int null_fd) {
  KavroRun result;
  // As the program does before it fetches a listing.
  platform::memory::prepare_large_heap(std::size_t{256} << 20);
  // The answer's text is gone once it is read, as the client's body is in the program.
  auto data = [&] {
    std::ifstream in(data_path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return platform::json::parse(text);
  }();
  if (data) {
    cli::argv::RawCliArgs options;
    options.filters = c.filters;
    const auto settings = cli::listing::listing_settings(c.kind, options);
    services::config::Profile profile;
    cli::listing::ListingEnvironment env;
    env.out_fd = null_fd;
    env.err_fd = null_fd;
    env.width = 200;
    env.palette = cli::output::kPlainPalette;
    // As in the program: the rows are left to the end of the process.
    env.leave_to_exit = true;
    // Named apart from the parsing above, so that a profiler can show the timed part alone
    // (perf report --comm listing).
    ::prctl(PR_SET_NAME, "listing");
    const long faults = minor_faults();
    const double start = cpu_ms();
    auto printed = cli::listing::print_listing(settings, std::move(*data), options, profile, env);
    result.ms = cpu_ms() - start;
    result.faults = minor_faults() - faults;
    if (!printed) {
      fmt::print(stderr, "{}: {}\n", c.name, printed.error());
      result.ms = -1;
    }
  }
  (void)!::write(result_fd, &result, sizeof result);
  ::_exit(0);
}

// CPU time and page faults of one listing in a child process that parses `data_path` first
// (not timed); a negative time when the listing failed. The child is a new run of this
// program rather than a plain fork: a fork would share this process's heap, whose pages
// (faulted in while the data was built, and shared until written) the listing would reuse
// and copy, where the program starts with a fresh heap.
KavroRun kavro_cpu_ms(std::size_t case_index, const std::string& data_path, int null_fd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string index = std::to_string(case_index);
    const std::string result_fd = std::to_string(pipe_fds[1]);
    const std::string out_fd = std::to_string(null_fd);
    ::execl("/proc/self/exe", "bench_filter_table", "--listing-child", index.c_str(), data_path.c_str(),
            result_fd.c_str(), out_fd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  KavroRun result;
  if (::read(pipe_fds[0], &result, sizeof result) != sizeof result) result = KavroRun{};
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.process_ms = rusage_ms(usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.ms = -1;
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  const std::vector<Case> cases = listing_cases();
  if (argc == 2 && std::string_view(argv[1]) == "--start-only") return 0;
  if (argc == 6 && std::string_view(argv[1]) == "--listing-child") {
    const std::size_t index = std::strtoul(argv[2], nullptr, 10);
    if (index >= cases.size()) return 2;
    return listing_child(cases[index], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  // KAVRO_BENCH_NO_JQ=1 leaves jq out, for quick runs while working on kavro's side.
  const char* no_jq = std::getenv("KAVRO_BENCH_NO_JQ");
  const bool have_jq = (no_jq == nullptr || *no_jq == '\0') && std::system("command -v jq >/dev/null 2>&1") == 0;


  const int null_fd = ::open("/dev/null", O_WRONLY);
  // What starting each process costs, doing nothing else: said apart, not subtracted.
  std::vector<double> kavro_start, jq_start;
  for (int run = 0; run < runs; ++run) {
    kavro_start.push_back(process_cpu_ms({"/proc/self/exe", "--start-only"}));
    if (have_jq) jq_start.push_back(process_cpu_ms({"jq", "-n", "empty"}));
  }
  fmt::print("{} rows, median of {} runs, CPU time (user+sys)\n", rows, runs);
  fmt::print("listing: kavro's listing alone, in its process (the target); process: the whole process, which\n"
             "reads and parses the saved answer first, as jq does; start-up: a process doing nothing, of each\n\n");
  fmt::print("{:<32} {:>11} {:>13} {:>13} {:>7} {:>13}\n", "case", "listing", "kavro process", "jq process",
             "ratio", "kavro faults");
  fmt::print("{:<32} {:>11} {:>13.1f} {:>13} {:>7} {:>13}\n", "start-up", "", median(kavro_start),
             have_jq ? fmt::format("{:.1f}", median(jq_start)) : "no jq", "", "");
  bool over_budget = false;
  // KAVRO_BENCH_CASE=jobs (or plots) runs that case alone.
  const char* only = std::getenv("KAVRO_BENCH_CASE");
  for (std::size_t case_index = 0; case_index < cases.size(); ++case_index) {
    const Case& c = cases[case_index];
    if (only != nullptr && *only != '\0' && c.plural != only) continue;
    Json items = Json::array();
    for (std::size_t i = 0; i < rows; ++i) items.push_back(c.make(i));
    Json data = {{"me", {{"username", "demo"}, {"timezone", "UTC"}, {c.plural, std::move(items)}}}};

    const std::string data_path = fmt::format("/tmp/kavro-bench-{}-{}.json", c.plural, ::getpid());
    std::ofstream(data_path) << data.dump();
    data = Json();

    std::vector<double> kavro_ms;
    std::vector<double> kavro_process_ms;
    std::vector<double> kavro_faults;
    std::vector<double> jq_ms;
    for (int run = 0; run < runs; ++run) {
      const KavroRun kavro = kavro_cpu_ms(case_index, data_path, null_fd);
      if (kavro.ms < 0) {
        ::unlink(data_path.c_str());
        return 1;
      }
      kavro_ms.push_back(kavro.ms);
      kavro_process_ms.push_back(kavro.process_ms);
      kavro_faults.push_back(static_cast<double>(kavro.faults));
      if (have_jq) {
        const double jq = jq_cpu_ms(c.jq_program, data_path);
        if (jq < 0) {
          fmt::print(stderr, "{}: jq failed\n", c.name);
          ::unlink(data_path.c_str());
          return 1;
        }
        jq_ms.push_back(jq);
      }
    }
    ::unlink(data_path.c_str());
    const double k = median(kavro_ms);
    over_budget = over_budget || k >= 150;
    const double process = median(kavro_process_ms);
    fmt::print("{:<32} {:>11.1f} {:>13.1f} {:>13} {:>7} {:>13.0f}\n", c.name, k, process,
               have_jq ? fmt::format("{:.1f}", median(jq_ms)) : "no jq",
               have_jq ? fmt::format("{:.2f}", process / median(jq_ms)) : "", median(kavro_faults));
  }
  fmt::print("\nbudget: under 150 ms for kavro ({})\n", over_budget ? "MISSED" : "met");
  return 0;
}
