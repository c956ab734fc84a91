// Throughput of the program's JSON reader on a large service answer: a ~5 MB GraphQL-like
// answer of 10,000 resource objects (nested objects, arrays, escapes, non-ASCII text,
// integers and floats), parsed into a DOM, beside nlohmann::json::parse of the same text.
// Each reader is timed over several runs; the best and median MB/s are printed, with the
// heap allocations one parse makes (a steadier figure than time on a busy machine).
//
// Usage: bench_json_parse [objects=10000] [runs=15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace {
// Bumped by the replaced operator new below for the whole process and never reset, so only the
// difference between two readings means anything. It is a plain integer, which is enough while the
// parsing stays on one thread.
std::size_t allocations = 0;
}  // namespace

// Replaces the global operator new, so allocations inside the JSON libraries are counted too. A
// request for zero bytes becomes one byte, because malloc(0) may return null and that would be
// taken here for exhausted memory.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both deletes must call free, since the memory came from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Frees are not subtracted: the result is how many allocations were made, not how many are still
// live.
template <class F>
std::size_t allocations_of(F&& parse_once) {
  const std::size_t before = allocations;
  parse_once();
  return allocations - before;
}

std::string answer_text(int objects) {
  std::string text = R"({"data":{"plots":[)";
  for (int i = 0; i < objects; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(
        R"({{"id":"plot-{:06d}","type":"{}","name":"Quarterly r\u00e9sum\u00e9 of sales \"{}\" \u2013 region {}",)"
        R"("description":"Line one\nline two with a tab\tand caf\u00e9 \u2603 and more plain text to read through",)"
        R"("owner":{{"username":"user{}","displayName":"Ünïcödé Owner {}","avatar":null}},)"
        R"("social":{{"views":{},"likes":{},"score":{}.{:03d},"trending":{}}},)"
        R"("tags":["alpha","beta","tag-{}"],"updated":"2024-{:02d}-{:02d}T{:02d}:{:02d}:00Z",)"
        R"("size":{{"width":{},"height":{},"ratio":{}e-1}},"public":{},"version":{}}})",
        i, i % 3 == 0 ? "chart" : (i % 3 == 1 ? "map" : "table"), i, i % 17, i % 400, i, i * 37 % 100000,
        i % 913, i % 100, i % 1000, i % 2 == 0 ? "true" : "false", i % 50, i % 12 + 1, i % 28 + 1, i % 24,
        i % 60, 640 + i % 300, 480 + i % 200, 10 + i % 7, i % 5 != 0 ? "true" : "false", -(i % 9));
  }
  text += R"(]},"extensions":{"cost":12.5,"pages":50}})";
  return text;
}

// Sorted ascending for report(), which takes the front as the best run and the middle as the
// median.
template <class F>
std::vector<double> time_runs(int runs, F&& parse_once) {
  std::vector<double> seconds;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    parse_once();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

// Needs at least one time, already sorted. With 15 runs the median is element 7; an even count
// takes the upper of the two middle ones.
void report(const char* name, const std::vector<double>& seconds, std::size_t bytes, std::size_t allocs) {
  const double mb = static_cast<double>(bytes) / 1e6;
  fmt::print("{:<30} {:>9.1f} {:>11.1f} {:>9.2f} {:>11}\n", name, mb / seconds.front(),
             mb / seconds[seconds.size() / 2], seconds[seconds.size() / 2] * 1000, allocs);
}

}  // namespace

int main(int argc, char** argv) {
  const int objects = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string text = answer_text(objects);

  auto ours = kavro::platform::json::parse(text);
  if (!ours) {
    fmt::print(stderr, "the reader refused the answer: {}\n", kavro::platform::json::to_string(ours.error()));
    return 1;
  }
  // Checked before any timing, so that a reader giving a different result gets no figures.
  if (*ours != nlohmann::ordered_json::parse(text)) {
    fmt::print(stderr, "the reader and nlohmann disagree on the answer\n");
    return 1;
  }

  // Using each result's size keeps the parses from being optimised away. The answer has two
  // top-level members, so each parse adds 2.
  std::size_t sink = 0;
  // Dereferenced unchecked because the same text parsed above. The temporary DOM dies within the
  // statement, so its destruction is timed as well, for all three readers alike.
  auto ours_once = [&] { sink += kavro::platform::json::parse(text)->size(); };
  auto ordered_once = [&] { sink += nlohmann::ordered_json::parse(text).size(); };
  auto plain_once = [&] { sink += nlohmann::json::parse(text).size(); };
  const std::size_t ours_allocs = allocations_of(ours_once);
  const std::size_t ordered_allocs = allocations_of(ordered_once);
  const std::size_t plain_allocs = allocations_of(plain_once);
  auto kavro_times = time_runs(runs, ours_once);
  auto ordered_times = time_runs(runs, ordered_once);
  auto plain_times = time_runs(runs, plain_once);

  fmt::print("{} objects, {:.2f} MB, {} runs\n", objects, static_cast<double>(text.size()) / 1e6, runs);
  fmt::print("{:<30} {:>9} {:>11} {:>9} {:>11}\n", "reader", "best_MB/s", "median_MB/s", "median_ms", "allocations");
  report("platform::json::parse", kavro_times, text.size(), ours_allocs);
  report("nlohmann::ordered_json::parse", ordered_times, text.size(), ordered_allocs);
  report("nlohmann::json::parse", plain_times, text.size(), plain_allocs);
  return sink == 0 ? 1 : 0;
}
