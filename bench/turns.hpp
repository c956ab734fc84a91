#pragma once
// What the benchmarks that time a transfer beside its peer share. On a shared machine one
// run of each says little (the same transfer varies by half from one run to the next), so
// the runs take turns (ours, the peer's, ours, ...), so that a change of load weighs on
// both alike, and each figure is given as its median with its spread. Beside wall time
// stand the processor time of each side and of the service double that served it: where
// the double is busy for most of a run, it sets the pace, not the client.
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kavro::bench {

// User and system seconds a running process has used so far; 0 when they can't be read.
inline double cpu_seconds_of(pid_t pid) {
  std::FILE* f = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
  if (f == nullptr) return 0;
  char line[1024];
  const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  // The name in parentheses may hold blanks: the fields are counted after its end.
  const std::string_view text(line, n);
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // After the name: state, then 10 fields, then utime and stime (fields 14 and 15).
  if (std::sscanf(line + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process this thread started last (the service double, read just after it starts);
// -1 when the kernel does not list children.
inline pid_t newest_child() {
  std::FILE* f = std::fopen(fmt::format("/proc/self/task/{}/children", gettid()).c_str(), "r");
  if (f == nullptr) return -1;
  pid_t last = -1;
  int pid = 0;
  while (std::fscanf(f, "%d", &pid) == 1) last = pid;
  std::fclose(f);
  return last;
}

inline double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The machine's load over the last minute, as uptime shows it.
inline std::string load_text() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  double one = 0;
  const bool read = std::fscanf(f, "%lf", &one) == 1;
  std::fclose(f);
  return read ? fmt::format("{:.1f}", one) : "?";
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// "1.23 (1.10-1.40)": the median, then the lowest and highest run.
inline std::string spread_text(const Spread& s, double scale = 1, int decimals = 2) {
  return fmt::format("{:.{}f} ({:.{}f}-{:.{}f})", s.median * scale, decimals, s.low * scale, decimals,
                     s.high * scale, decimals);
}

// How many runs each side makes: KAVRO_BENCH_RUNS (as bench/resource_commands reads it),
// else `fallback`.
inline int runs_from_environment(int fallback) {
  if (const char* text = std::getenv("KAVRO_BENCH_RUNS")) {
    const int runs = std::atoi(text);
    if (runs > 0) return runs;
  }
  return fallback;
}

}  // namespace kavro::bench
