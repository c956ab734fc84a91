// CPU time of a large space folder: a listing of 10,000 files read from its JSON answer,
// and the local workspace rows built for a folder of 10,000 entries (plain, then with a
// search that looks through all of them).
// Target: listing decoded and rows built together <= 50 ms of CPU.
//
// Usage: bench_spaces_listing [runs=15]
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/workspace.hpp"

namespace backend = kavro::apps::spaces::backend;
using kavro::domain::spaces::LocalEntry;
using kavro::apps::spaces::Workspace;

namespace {

// Reads the processor time of the whole process, all its threads included, so time spent waiting
// does not count. One reading means nothing alone: callers subtract two of them.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's runs in order. With an even count it gives the
// upper of the two middle values: of 1, 2, 3, 4 it returns 3. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Every tenth entry is a folder, so 10,000 entries hold 1,000 of them. The ETag carries escaped
// quotes, which makes the decoder handle escapes in each entry.
std::string listing(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += fmt::format(R"({{"name":"file-{:05}.txt","type":"{}","permissions":["read","write"],"ETag":"\"e{}\"",)"
                       R"("created_on":"2026-01-01T00:00:00Z","last_modified":"2026-02-01T00:00:00Z","size":{},)"
                       R"("content_type":"text/plain"}})",
                       i, i % 10 == 0 ? "dir" : "file", i, i * 17);
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string body = listing(10000);
  std::vector<double> decode, rows, search;
  for (int run = 0; run < runs; ++run) {
    double t0 = cpu_ms();
    auto entries = backend::read_listing(body, "o/s");
    double t1 = cpu_ms();
    if (!entries || entries->size() != 10000) {
      fmt::print(stderr, "listing failed\n");
      return 1;
    }
    // A new workspace for each run, so nothing built in the run before can shorten this one.
    // Filling it lies between t1 and t2, outside every figure.
    Workspace w;
    w.root = "/home/user/space";
    std::vector<LocalEntry>& local = w.listings[w.root];
    local.reserve(entries->size());
    for (const auto& e : *entries) {
      LocalEntry l;
      l.path = w.root / e.name;
      l.name = e.name;
      l.size = e.size;
      l.is_folder = !e.is_file;
      local.push_back(std::move(l));
    }
    double t2 = cpu_ms();
    auto plain = w.tree_rows();
    double t3 = cpu_ms();
    // Matches the ten names file-09990 to file-09999, which sit at the end of the listing.
    w.search.query = "file-0999";
    auto found = w.tree_rows();
    double t4 = cpu_ms();
    // The plain tree has one row more than the 10,000 entries.
    if (plain->size() != 10001 || found->empty()) {
      fmt::print(stderr, "rows: {} {}\n", plain->size(), found->size());
      return 1;
    }
    decode.push_back(t1 - t0);
    rows.push_back(t3 - t2);
    search.push_back(t4 - t3);
  }
  // The search is reported but left out of the total that decides the exit status.
  const double total = median(decode) + median(rows);
  fmt::print("{:<34} {:>10}\n", "step (10,000 entries)", "median_ms");
  fmt::print("{:<34} {:>10.2f}\n", "space listing decoded", median(decode));
  fmt::print("{:<34} {:>10.2f}\n", "workspace rows built", median(rows));
  fmt::print("{:<34} {:>10.2f}\n", "workspace rows with a search", median(search));
  fmt::print("listing + rows: {:.2f} ms of CPU (target <= 50 ms): {}\n", total, total <= 50 ? "ok" : "MISSED");
  return total <= 50 ? 0 : 1;
}
