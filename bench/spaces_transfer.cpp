// Throughput and peak memory of the spaces transfers against the service double, beside
// curl doing the same requests over one connection: uploads and downloads of a folder of
// 1,000 files (100 MiB together) and of one 100 MiB file. Each side runs as a process of
// its own, timed and measured (processor time, peak RSS) by wait4, several times in turns
// (kavro, curl, kavro, ...); the double's processor time over each run stands beside.
// Targets: each transfer at least 80% of curl's throughput (medians); kavro's peak RSS
// <= 32 MiB.
//
// Usage: bench_spaces_transfer [files=1000] [total_mib=100]   (KAVRO_BENCH_RUNS=5 runs each)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apps/spaces/backend.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/backend.hpp"
#include "support/live_services.hpp"
#include "support/temp_dir.hpp"
#include "turns.hpp"

namespace fs = std::filesystem;
namespace backend = kavro::apps::spaces::backend;
namespace runtime = kavro::platform::runtime;
using kavro::apps::spaces::SpacesEvent;

namespace {

constexpr std::string_view kOwner = "bench";
constexpr std::string_view kSpace = "box";

struct Measured {
  double seconds = 0;
  double cpu = 0;         // the process's user + system seconds
  // Read from outside the measured process, so it shows how much of a run's cost lies with the
  // server rather than the client.
  double double_cpu = 0;  // the service double's, over the same run
  // Linux gives ru_maxrss in KiB, hence the division by 1024 where it is printed.
  long peak_kib = 0;
  // The exit code, or 128 when the process did not exit normally, so a killed run never passes for
  // a good one.
  int status = 0;
};

// Runs argv to its end and measures it. The service's processor time is read on both sides of the
// run and subtracted, so nothing else should use the service meanwhile. The wall time includes
// fork and exec, for kavro and curl alike.
Measured run_measured(const std::vector<std::string>& argv, pid_t service) {
  const double service_before = kavro::bench::cpu_seconds_of(service);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would add up all the
  // earlier runs and keep the largest peak among them.
  wait4(pid, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  m.cpu = kavro::bench::cpu_seconds(usage);
  m.double_cpu = kavro::bench::cpu_seconds_of(service) - service_before;
  m.peak_kib = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return m;
}

// Printable bytes, written in small pieces so that making them costs no memory.
void write_data(const fs::path& file, std::size_t bytes, std::size_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string line;
  // The seed shifts the alphabet, so neighbouring files differ: seed 7 starts its lines at 'h'.
  // With the newline a line is 64 bytes, and 1,024 of them fill the 65,536-byte block exactly.
  for (int i = 0; i < 63; ++i) line += static_cast<char>('a' + (i + seed) % 26);
  line += '\n';
  std::string block;
  while (block.size() < 65536) block += line;
  // The last write is cut to what is left: a file of 104,857 bytes takes one full block and then
  // 39,321 bytes.
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

// ---- The kavro side, in a child process -------------------------------------------------

int child(const std::string& mode, const std::string& api_root, const std::string& token, const fs::path& local,
          const std::string& remote) {
  auto client = kavro::services::client::build_api_client(token, 300, {});
  if (!client) return 3;
  // The events are read after the transfer has ended, so the channel has to hold them all. A
  // bounded one could fill up with nobody reading it.
  auto [tx, rx] = runtime::unbounded_channel<SpacesEvent>();
  runtime::WakeHandle wake;
  auto runtime_ = runtime::Runtime::current_thread();
  if (mode == "upload") {
    // An upload item names the local path before the remote one; the download item below has them
    // the other way round.
    std::vector<kavro::domain::spaces::UploadItem> items{{"k", local, remote}};
    runtime::block_on(runtime_, backend::upload_items(*client, api_root, std::string(kOwner), std::string(kSpace),
                                                       std::move(items), tx, wake));
  } else {
    std::vector<kavro::domain::spaces::DownloadItem> items{{"k", remote, local}};
    runtime::block_on(runtime_, backend::download_items(*client, api_root, std::string(kOwner), std::string(kSpace),
                                                         std::move(items), tx, wake));
  }
  // Done only when the item says so: no word at all is a failure too.
  bool done_ok = false;
  // Empties the channel without waiting, since the transfer is over by now. A done event that
  // carries a message is a failure, and the first failure ends the child with status 1. Events of
  // other kinds are passed over.
  for (;;) {
    auto got = rx.try_receive();
    if (!got) break;
    if (auto* done = std::get_if<SpacesEvent::OperationItemDone>(&got->value)) {
      if (done->message) {
        std::fprintf(stderr, "%s\n", done->message->c_str());
        return 1;
      }
      done_ok = true;
    } else if (auto* failed = std::get_if<SpacesEvent::BackendFailed>(&got->value)) {
      std::fprintf(stderr, "%s\n", failed->message.c_str());
      return 1;
    }
  }
  if (!done_ok) std::fprintf(stderr, "the %s ended without a word on its item\n", mode.c_str());
  return done_ok ? 0 : 1;
}

// ---- The curl side: the same requests from one config, one connection ----------------------

std::string config_text(std::string_view text) {
  // Quotes a value for a curl config file. A quote or backslash inside it gets a backslash before
  // it, or curl would end the string early or read an escape: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes one config for all the requests, so a single curl process makes them and can keep its
// connection. "next" resets curl's per-request options, which is why the header and the fail
// option are repeated in each block. "fail" turns an HTTP error answer into a curl error.
void curl_config(const fs::path& config, const std::string& token, const std::vector<std::string>& blocks) {
  std::ofstream out(config);
  bool first = true;
  for (const std::string& block : blocks) {
    if (!first) out << "next\n";
    first = false;
    out << "silent\nshow-error\nfail\n";
    out << "header = " << config_text("Authorization: Bearer " + token) << "\n" << block;
  }
}

// The result is dereferenced directly, so the path must be one that content_url accepts.
std::string content(const std::string& api_root, const std::string& path) {
  return *backend::content_url(api_root, kOwner, kSpace, path);
}

struct Scenario {
  std::string name;
  // The bytes one run moves. For a folder this is the sum of the files as written, which can be
  // slightly under the size asked for.
  std::uint64_t bytes = 0;
  std::vector<Measured> kavro, curl;  // run i of each came one after the other
  std::string load_before, load_after;
};

// A scenario with a failed run has no throughput: it is named as failed and no ratio is
// printed.
bool print(const Scenario& s) {
  using kavro::bench::spread_of;
  using kavro::bench::spread_text;
  const double mib = static_cast<double>(s.bytes) / (1024.0 * 1024.0);
  fmt::print("{}: {:.1f} MiB, {} runs each in turns, load {} -> {}\n", s.name, mib, s.kavro.size(), s.load_before,
             s.load_after);
  // Both sides are checked before any figure is worked out, since a failed run may have stopped
  // early and would look fast.
  for (const auto* side : {&s.kavro, &s.curl}) {
    for (std::size_t i = 0; i < side->size(); ++i) {
      const Measured& m = (*side)[i];
      if (m.status != 0) {
        fmt::print("  {} FAILED (exit {}) in run {}: no figures\n", side == &s.kavro ? "kavro" : "curl", m.status,
                   i + 1);
        return false;
      }
    }
  }
  // Times and rates are summed up by their spread, but the peak is the highest of all the runs, so
  // one run over the memory limit is enough to miss the target.
  auto figures = [&](const char* who, const std::vector<Measured>& runs) {
    std::vector<double> wall, rate, cpu, service;
    long peak = 0;
    for (const Measured& m : runs) {
      wall.push_back(m.seconds);
      rate.push_back(mib / m.seconds);
      cpu.push_back(m.cpu);
      service.push_back(m.double_cpu);
      peak = std::max(peak, m.peak_kib);
    }
    fmt::print("  {:<6} wall s {:<20} MiB/s {:<22} cpu s {:<20} double cpu s {:<20} peak {:.1f} MiB\n", who,
               spread_text(spread_of(wall)), spread_text(spread_of(rate), 1, 0), spread_text(spread_of(cpu)),
               spread_text(spread_of(service)), peak / 1024.0);
    return std::pair{spread_of(wall).median, peak};
  };
  const auto [kavro_wall, kavro_peak] = figures("kavro", s.kavro);
  const auto [curl_wall, curl_peak] = figures("curl", s.curl);
  (void)curl_peak;
  // Each turn's pair, too: how far one comparison alone could mislead.
  std::vector<double> turns;
  // Both sides move the same bytes, so the ratio of throughputs is the ratio of times turned over:
  // curl at 0.8 s against kavro at 1.0 s gives 80%.
  for (std::size_t i = 0; i < s.kavro.size(); ++i) turns.push_back(s.curl[i].seconds / s.kavro[i].seconds);
  const double share = curl_wall / kavro_wall;
  // The peak is in KiB, so 32 * 1024 stands for 32 MiB. The verdict changes the printed word
  // alone: a missed target still returns true, and false is kept for failed runs.
  const bool ok = share >= 0.8 && kavro_peak <= 32 * 1024;
  fmt::print("  share of curl's throughput {:.0f}% (turn by turn {}%): {}\n", share * 100,
             spread_text(spread_of(turns), 100, 0), ok ? "ok" : "MISSED");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself again for each kavro run. This comes before the sizes are parsed
  // and before any service is started, and the order of the arguments must match the list built in
  // kavro_run.
  if (argc >= 7 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], argv[4], argv[5], argv[6]);
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t total_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  // strtoul gives 0 for text that is not a number, so that ends here too, before the division by
  // the file count.
  if (files == 0 || total_mib == 0) {
    std::fprintf(stderr, "usage: bench_spaces_transfer [FILES [MIB]] (both at least 1)\n");
    return 2;
  }
  const std::size_t total = total_mib * 1024 * 1024;
  const int runs = kavro::bench::runs_from_environment(5);
  // The service is on loopback, and a proxy would distort the figures or break the requests. The
  // children inherit this environment, so it is cleared before any of them starts.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }

  kavro::testing::TempDir dir("spaces-bench");
  const fs::path folder = dir / "folder";
  fs::create_directories(folder);
  // The division rounds down: 100 MiB over 1,000 files gives 104,857 bytes each, 600 bytes short
  // in all.
  for (std::size_t i = 0; i < files; ++i) write_data(folder / fmt::format("f{:04}.txt", i), total / files, i);
  write_data(dir / "one.bin", total, 7);

  kavro::test::ServiceDouble service;
  // Taken straight after the service starts, while it is still the newest child. Any process
  // forked in between would be measured in its place.
  const pid_t service_pid = kavro::bench::newest_child();
  const std::string root = service.url;
  const std::string token = service.token;
  // Sets up one empty space, the one that kOwner and kSpace name.
  kavro::test::loopback_http(service.port, "PUT", "/__double/state/spaces",
                             R"({"spaces":{"bench/box":{"permissions":"rwd","root":{"type":"dir","children":{}}}}})");
  // The log alone: a reset would also put the spaces back as the fixtures have them, and
  // every transfer after it would answer 404.
  auto clear_log = [&] { kavro::test::loopback_http(service.port, "DELETE", "/__double/log"); };
  // The real path of the running program, so starting it again does not depend on argv[0] or the
  // current directory.
  const std::string self = fs::canonical("/proc/self/exe").string();
  auto kavro_run = [&](const std::string& mode, const fs::path& local, const std::string& remote) {
    clear_log();
    return run_measured({self, "--child", mode, root, token, local.string(), remote}, service_pid);
  };
  auto curl_run = [&](const std::vector<std::string>& blocks) {
    clear_log();
    // Written before run_measured starts its clock, so making the config is not charged to curl.
    const fs::path config = dir / "curl.cfg";
    curl_config(config, token, blocks);
    return run_measured({"curl", "--config", config.string()}, service_pid);
  };
  // Each run starts from the same state: what the run before it wrote is gone.
  auto fresh = [](const fs::path& path, bool folder) {
    // remove_all accepts a path that does not exist, as on the first run.
    fs::remove_all(path);
    if (folder) fs::create_directories(path);
  };

  std::vector<Scenario> results;
  // Alternates the two sides and reads the machine's load before and after. The scenarios run as
  // they are called, and the downloads need what the uploads left on the service.
  auto turns = [&](Scenario s, const std::function<Measured()>& ours, const std::function<Measured()>& theirs) {
    s.load_before = kavro::bench::load_text();
    for (int i = 0; i < runs; ++i) {
      s.kavro.push_back(ours());
      s.curl.push_back(theirs());
    }
    s.load_after = kavro::bench::load_text();
    results.push_back(std::move(s));
  };
  {
    // The folder itself is requested first, by a PUT with an empty body, and then each file. curl
    // writes under up2 and kavro under up, so neither overwrites the other's files.
    std::vector<std::string> blocks{fmt::format("url = {}\nrequest = PUT\nheader = \"Accept: application/json\"\n"
                                                "data = \"\"\noutput = /dev/null\n",
                                                config_text(content(root, "up2/")))};
    for (std::size_t i = 0; i < files; ++i) {
      const std::string name = fmt::format("f{:04}.txt", i);
      blocks.push_back(fmt::format("url = {}\nupload-file = {}\nheader = \"Accept: application/json\"\n"
                                   "header = \"Content-Type: text/plain; charset=utf-8\"\noutput = /dev/null\n",
                                   config_text(content(root, "up2/" + name)), config_text((folder / name).string())));
    }
    turns(Scenario{"upload folder", total / files * files}, [&] { return kavro_run("upload", folder, "up"); },
          [&] { return curl_run(blocks); });
  }
  {
    const fs::path into = dir / "down";
    // Both sides read the folder up that kavro's upload left. curl asks for the folder's listing
    // first and throws it away, then fetches each file.
    std::vector<std::string> blocks{fmt::format("url = {}\nheader = \"Accept: application/json\"\noutput = /dev/null\n",
                                                config_text(content(root, "up")))};
    for (std::size_t i = 0; i < files; ++i) {
      const std::string name = fmt::format("f{:04}.txt", i);
      blocks.push_back(fmt::format("url = {}\nheader = \"Accept: application/octet-stream\"\noutput = {}\n",
                                   config_text(content(root, "up/" + name)), config_text((dir / "down2" / name).string())));
    }
    turns(Scenario{"download folder", total / files * files},
          [&] {
            fresh(into, false);
            return kavro_run("download", into, "up/");
          },
          [&] {
            // curl does not create missing directories for its output here, so the folder is made
            // again after being removed.
            fresh(dir / "down2", true);
            return curl_run(blocks);
          });
  }
  {
    const std::vector<std::string> blocks{
        fmt::format("url = {}\nupload-file = {}\nheader = \"Accept: application/json\"\n"
                    "header = \"Content-Type: application/octet-stream\"\noutput = /dev/null\n",
                    config_text(content(root, "two.bin")), config_text((dir / "one.bin").string()))};
    turns(Scenario{"upload file", total}, [&] { return kavro_run("upload", dir / "one.bin", "one.bin"); },
          [&] { return curl_run(blocks); });
  }
  {
    // Both sides fetch one.bin, which kavro uploaded in the scenario before, and each writes to a
    // file of its own.
    const std::vector<std::string> blocks{fmt::format("url = {}\nheader = \"Accept: application/octet-stream\"\noutput = {}\n",
                                                      config_text(content(root, "one.bin")),
                                                      config_text((dir / "two.out").string()))};
    turns(Scenario{"download file", total},
          [&] {
            fresh(dir / "one.out", false);
            return kavro_run("download", dir / "one.out", "one.bin");
          },
          [&] {
            fresh(dir / "two.out", false);
            return curl_run(blocks);
          });
  }

  bool all_ok = true;
  // print comes first in the expression so that it runs for every scenario. With all_ok in front,
  // one failure would silence the rest.
  for (const Scenario& s : results) all_ok = print(s) && all_ok;
  fmt::print("figures: median (lowest-highest run); targets: share of curl's throughput >= 80%, kavro peak RSS <= 32 MiB\n");
  return all_ok ? 0 : 1;
}
