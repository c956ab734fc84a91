// Decoding the computer catalogue: 2,000 computers in ten answers of 200, each read by
// the strict record reader into GqlComputer records and merged into rows by key, as a
// catalogue load does. Beside it, the peer: the same bytes parsed into a generic JSON
// tree only (no records, no checks).
//
// Printed: processor time per whole catalogue (median of the runs; target at most
// 50 ms), for the reader and for the generic parse.
//
// Usage (on a release build):
//   cmake --build build --target bench_computers_catalogue && build/bench_computers_catalogue [computers=2000] [runs=21]
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computers/catalogue.hpp"
#include "domain/computers/records.hpp"

namespace {

using namespace kavro::domain::computers;
using Json = nlohmann::ordered_json;

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Json computer(int i) {
  const std::string owner = "owner" + std::to_string(i % 37);
  return {{"id", fmt::format("computer-{:05}", i)},
          {"shortname", fmt::format("c{}", i)},
          {"name", fmt::format("Computer number {}", i)},
          {"summary", "A computer for the benchmark, with a summary of ordinary length."},
          {"updated", "2026-01-02T03:04:05.123456Z"},
          {"public", i % 3 == 0},
          {"computer_type", i % 4 == 0 ? "ephemeral" : "permanent"},
          {"status", i % 2 == 0 ? "online" : "offline"},
          {"running", i % 2 == 0},
          {"dirty", false},
          {"image_ref", "lab/base:latest"},
          {"cpu", i % 8 + 1},
          {"memory", "16g"},
          {"disk", "100g"},
          {"network", "egress"},
          {"booted_at", i % 2 == 0 ? Json("2026-01-01T00:00:00Z") : Json(nullptr)},
          {"shared", Json::array({{{"id", "team"}, {"name", "Team"}, {"type", "org_group"}},
                                  {{"id", "bob"}, {"name", "Bob"}, {"type", "user"}}})},
          {"tags", Json::array({{{"id", "wip"}, {"name", nullptr}}, {{"id", "+mine"}, {"name", "mine"}}})},
          {"author", {{"username", owner}}}};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::vector<std::string> pages;
  std::size_t bytes = 0;
  for (int start = 0; start < count; start += 200) {
    Json list = Json::array();
    for (int i = start; i < std::min(count, start + 200); ++i) list.push_back(computer(i));
    pages.push_back(Json{{"data", {{"computers", std::move(list)}}}}.dump());
    bytes += pages.back().size();
  }

  std::vector<double> reader;
  std::vector<double> generic;
  std::size_t rows_held = 0;
  for (int run = 0; run < runs; ++run) {
    double before = cpu_now();
    std::unordered_map<std::string, ComputerRow> rows;
    for (const std::string& body : pages) {
      auto envelope = decode_envelope(body);
      if (!envelope || !envelope->data) return 1;
      add_computer_page(rows, std::move(envelope->data->computers));
    }
    reader.push_back(cpu_now() - before);
    rows_held = rows.size();

    before = cpu_now();
    std::size_t parsed = 0;
    for (const std::string& body : pages) parsed += nlohmann::json::parse(body)["data"]["computers"].size();
    generic.push_back(cpu_now() - before);
    if (parsed != static_cast<std::size_t>(count)) return 1;
  }
  fmt::print("computer catalogue: {} computers in {} answers, {:.1f} KiB; {} rows; median of {} runs\n", count,
             pages.size(), static_cast<double>(bytes) / 1024, rows_held, runs);
  fmt::print("{:<46} {:>10.2f} ms   (target <= 50 ms)\n", "strict reader into records and rows",
             median(reader) * 1000);
  fmt::print("{:<46} {:>10.2f} ms\n", "peer: generic JSON tree only (nlohmann)", median(generic) * 1000);
  return 0;
}
